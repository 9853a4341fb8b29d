/*
 * A worker thread fills blocks from the sources and hands them to the consumer through two queues:
 * free_ to run, full_ to next, and recycle back to free_. The mutex guards both queues and stop_,
 * and one condition variable announces every change to them. The consumer must recycle blocks, or
 * the worker stalls once the pool is used up. After a block with `last` set nothing more is
 * queued, so a further next would wait forever.
 */
#include "extractor/read_ahead.h"

#include "platform/file_handle.h"

namespace halvex {

ReadAhead::ReadAhead(std::vector<std::filesystem::path> sources) : sources_(std::move(sources)) {
    for (std::size_t i = 0; i < kBlocks; ++i) free_.push_back(std::make_unique<StreamBlock>());
    // Started last, since run uses the pool and the other members at once.
    thread_ = std::thread([this] { run(); });
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

std::unique_ptr<StreamBlock> ReadAhead::next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !full_.empty(); });
    std::unique_ptr<StreamBlock> block = std::move(full_.front());
    full_.pop_front();
    return block;
}

void ReadAhead::recycle(std::unique_ptr<StreamBlock> block) {
    {
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(block));
    }
    // Both sides wait on the same condition variable, so all waiters are woken and test their own
    // predicate.
    changed_.notify_all();
}

std::unique_ptr<StreamBlock> ReadAhead::take_free() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stop_ || !free_.empty(); });
    if (stop_) return nullptr;
    std::unique_ptr<StreamBlock> block = std::move(free_.back());
    free_.pop_back();
    return block;
}

bool ReadAhead::stopping() {
    std::lock_guard lock(mutex_);
    return stop_;
}

void ReadAhead::run() {
    std::uint64_t offset = 0;
    std::size_t next_source = 0;
    FileHandle file;
    bool done = false;
    while (!done) {
        std::unique_ptr<StreamBlock> block = take_free();
        if (!block) return;
        block->begin = offset;
        block->size = 0;
        // A recycled block still carries the markers of its previous use.
        block->markers.clear();
        // A block may span sources: with 600 KiB and 1 MiB, the first holds 600 + 424 KiB, the
        // second the remaining 600 KiB. When the data ends exactly at a block's end, an empty
        // block follows to carry `last`.
        while (block->size < StreamBlock::kCapacity) {
            const std::uint64_t at = offset + block->size;
            if (!file.is_open()) {
                if (next_source >= sources_.size()) {
                    done = true;
                    break;
                }
                const std::size_t index = next_source++;
                const Result<std::uint64_t> size = file_size_of(sources_[index]);
                block->markers.push_back({StreamMarker::Kind::kSourceStart, at, index, size ? *size : 0, {}});
                Result<FileHandle> opened = FileHandle::open_read(sources_[index]);
                if (!opened) {
                    block->markers.push_back({StreamMarker::Kind::kError, at, index, 0, opened.error()});
                    done = true;
                    break;
                }
                file = std::move(*opened);
            }
            Result<std::size_t> n =
                file.read_some({block->data.get() + block->size, StreamBlock::kCapacity - block->size});
            if (!n) {
                // next_source already points past the open source, hence the minus one.
                block->markers.push_back({StreamMarker::Kind::kError, at, next_source - 1, 0, n.error()});
                done = true;
                break;
            }
            if (*n == 0) {
                file = FileHandle();
                continue;
            }
            block->size += *n;
            if (stopping()) return;
        }
        // After an error the bytes read before it are still delivered, along with its marker.
        block->last = done;
        offset += block->size;
        {
            std::lock_guard lock(mutex_);
            full_.push_back(std::move(block));
        }
        changed_.notify_all();
    }
}

}  // namespace halvex
