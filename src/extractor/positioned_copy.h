#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "extractor/byte_ranges.h"
#include "extractor/copy_writer.h"
#include "extractor/first_output_error.h"
#include "extractor/repair_file.h"

namespace halvex {

// A copy that helps rebuild a file across the copies of a carousel (repair): its bytes go
// to the offsets where they belong, and only where they agree with the bytes already held.
//
// Until the first gap, offsets are certain. After a gap the copy goes on at the offset that
// assumes the lost packets carried as much as the packet before them; those bytes count
// only if the copy ends exactly at its declared size and the next record begins right
// where it ended (end gives kWaiting, then next_record_began answers), and never where they
// disagree with held bytes (the rest of the copy is then ignored). Certain bytes that
// disagree with held ones are a newer version of the file: it starts over from them.
class PositionedCopy final : public CopyWriter {
  public:
    // `file`: the file being rebuilt, open for this copy (RepairFile::open_copy); null for a
    // copy that is only counted. The store keeps the file while the copy is in use.
    PositionedCopy(std::string display_name, RepairFile* file, std::span<std::uint8_t> buffer,
                   std::uint64_t declared_size, FirstOutputError& errors);

    // The copy goes on at the offset after the held-back bytes and the assumed lost ones.
    bool gap(const StreamGap& gap, std::uint64_t held_back) override;
    // Writes out the buffer and closes the part file (an error is recorded and leaves the
    // file incomplete).
    CopyEnd end(std::uint64_t stream_offset) override;
    // Confirms the bytes at assumed offsets when the next record began where the copy
    // ended.
    bool next_record_began(std::uint64_t stream_offset) override;

  private:
    void store_run(const Run& run) override;

    RepairFile* file_;
    std::uint64_t declared_size_;
    FirstOutputError& errors_;
    bool assumed_ = false;        // a gap came: offsets from there on are assumed
    ByteRanges assumed_ranges_;   // bytes written at assumed offsets, not held yet
    std::uint64_t ended_at_ = 0;  // the stream offset after the body, once ended
};

}  // namespace halvex
