// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/copy_writer.h"

#include <algorithm>
#include <cstring>

namespace halvex {

// Gathers body bytes in the store's buffer and hands them to store_run in blocks, through flush
// and take_run.
void CopyWriter::buffer_bytes(std::span<const std::uint8_t> bytes) {
    // store_run may call stop_storing during a flush, so storing_ is tested again before each
    // block.
    while (!bytes.empty() && storing_) {
        if (buffered_ == 0) buffer_offset_ = position_;
        const std::size_t take = std::min(buffer_.size() - buffered_, bytes.size());
        std::memcpy(buffer_.data() + buffered_, bytes.data(), take);
        buffered_ += take;
        position_ += take;
        bytes = bytes.subspan(take);
        if (buffered_ == buffer_.size()) flush();
    }
    position_ += bytes.size();  // bytes that are not stored still count
}

CopyWriter::Run CopyWriter::take_run() {
    const Run run{buffer_offset_, {buffer_.data(), buffered_}};
    // Only the count is reset, so the run's span still shows the bytes.
    buffered_ = 0;
    return run;
}

void CopyWriter::flush() {
    if (buffered_ > 0) store_run(take_run());
}

}  // namespace halvex
