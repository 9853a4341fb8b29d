#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvex {

// Something that happened at a stream offset while reading ahead.
struct StreamMarker {
    enum class Kind { kSourceStart, kError };
    Kind kind = Kind::kSourceStart;
    std::uint64_t offset = 0;  // stream offset at which it happened
    std::size_t source = 0;    // index of the source concerned
    std::uint64_t size = 0;    // kSourceStart: the source's size from the file system, 0 if unknown
    std::string error;         // kError: the system's error text
};

// A block of the stream read ahead: `size` bytes from stream offset `begin`, and the
// markers that fall within [begin, begin + size] in stream order.
struct StreamBlock {
    static constexpr std::size_t kCapacity = 1024 * 1024;

    std::unique_ptr<std::uint8_t[]> data = std::make_unique_for_overwrite<std::uint8_t[]>(kCapacity);
    std::uint64_t begin = 0;
    std::size_t size = 0;
    std::vector<StreamMarker> markers;
    bool last = false;  // nothing follows: all sources read, or an error
};

// Reads the sources in order as one byte stream on a thread of its own, into a fixed pool
// of blocks, so that reading overlaps with the work on the data. Each source is opened
// when the previous one is exhausted and closed at its end; reading stops at the first
// error. The destructor stops the thread (after the read(2) in progress) and joins it.
class ReadAhead {
public:
    static constexpr std::size_t kBlocks = 4;

    explicit ReadAhead(std::vector<std::filesystem::path> sources);
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead();

    // The next block in stream order; waits until it is read.
    std::unique_ptr<StreamBlock> next();
    // Gives a block back to the pool.
    void recycle(std::unique_ptr<StreamBlock> block);

private:
    void run();
    std::unique_ptr<StreamBlock> take_free();
    bool stopping();

    std::vector<std::filesystem::path> sources_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<StreamBlock>> free_;
    std::deque<std::unique_ptr<StreamBlock>> full_;  // in stream order
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace halvex
