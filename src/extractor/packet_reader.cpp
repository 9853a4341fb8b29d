// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/packet_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/file_handle.h"
#include "platform/utf8.h"

namespace halvex {

namespace {

std::vector<SourceOrigin> files(const std::vector<std::filesystem::path>& paths) {
    std::vector<SourceOrigin> out;
    out.reserve(paths.size());
    for (const std::filesystem::path& path : paths)
        out.push_back({SourceOrigin::Kind::kFile, path});
    return out;
}

}  // namespace

PacketReader::PacketReader(std::vector<std::filesystem::path> sources) : sources_(files(sources)) {}

// The last initialiser reads the member sources_, not the parameter, which has been moved from by
// then; this relies on sources_ being declared before live_.
PacketReader::PacketReader(std::vector<SourceOrigin> sources, std::chrono::milliseconds idle)
    : sources_(std::move(sources)), idle_(idle), live_(any_live(sources_)) {}

PacketReader::~PacketReader() = default;

EventList PacketReader::take_pending_events() {
    return std::exchange(pending_, {});
}

Result<void> PacketReader::open_next_source() {
    // The index moves on before the attempt, so while a source is open it is sources_[next_source_
    // - 1], which refill() uses to name a failing one.
    const std::size_t index = next_source_++;
    const SourceOrigin& source = sources_[index];
    // The event is queued before the attempt, so a source that fails to open is still
    // announced.
    pending_.push_back(
        event::SourceOpened{path_text(source.path), static_cast<std::uint32_t>(index),
                            static_cast<std::uint32_t>(sources_.size()), sizes_[index]});
    Result<std::unique_ptr<InputSource>> opened = open_input_source(source, sizes_[index], idle_);
    if (!opened) return opened.cause();
    current_ = std::move(*opened);
    // The span starts empty where the bytes read so far end, so spans join without gaps. Each
    // successful open adds one and a failed open stops the reader for good, so an index into
    // spans_ is also the index of the source.
    spans_.push_back({read_total_, read_total_, false, 0});
    return {};
}

// The end state and the statistics live in the source object, so they are copied before it is
// destroyed. A source without UDP statistics leaves those of an earlier one in place.
void PacketReader::close_source() {
    input_end_ = current_->end();
    if (std::optional<UdpInputStats> stats = current_->udp_stats()) udp_stats_ = stats;
    current_.reset();
}

std::optional<UdpInputStats> PacketReader::udp_stats() const {
    if (current_) {
        if (std::optional<UdpInputStats> stats = current_->udp_stats()) return stats;
    }
    return udp_stats_;
}

void PacketReader::make_working_buffer() {
    std::uint64_t total = 0;
    sizes_.reserve(sources_.size());
    for (const SourceOrigin& source : sources_) {
        const bool sized = source.kind == SourceOrigin::Kind::kFile ||
                           source.kind == SourceOrigin::Kind::kFollowedFile;
        const Result<std::uint64_t> size =
            sized ? file_size_of(source.path) : Result<std::uint64_t>(Error{});
        // A size that cannot be had is no error here: it becomes 0, and a file that is really
        // unreadable fails when it is opened. Every source gets an entry, since open_next_source()
        // indexes sizes_ by source.
        sizes_.push_back(size ? *size : 0);
        total += sizes_.back();
    }
    // A source that grows meanwhile is still read whole, only in more refills. A live one
    // has no size to go by.
    capacity_ = live_ ? kWorkingBufferSize
                      : static_cast<std::size_t>(std::clamp<std::uint64_t>(
                            total, kStrideSearchLimit, kWorkingBufferSize));
    // The capacity follows the total within its bounds: 10,000 bytes give 65,536, 300,000 give
    // 300,000 and 2,000,000 give 524,288. The memory is left uninitialised, so only bytes below
    // filled_ may be read.
    buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity_);
}

// Moves the unread bytes to the front, then reads until the buffer is full, a live source has
// nothing more for now, or the sources run out. One call can pass through several short sources.
// consumed_ stays as it is, because the bytes moved have not been taken yet.
Result<void> PacketReader::refill() {
    if (!buffer_) make_working_buffer();
    const std::size_t keep = filled_ - position_;
    std::memmove(buffer_.get(), buffer_.get() + position_, keep);
    filled_ = keep;
    position_ = 0;
    while (filled_ < capacity_) {
        if (!current_) {
            if (next_source_ >= sources_.size()) break;
            if (Result<void> opened = open_next_source(); !opened) return opened;
        }
        Result<std::size_t> n = current_->read({buffer_.get() + filled_, capacity_ - filled_});
        if (!n) {
            // A read error names the source it happened in.
            Error error = n.cause();
            if (error.path.empty()) error.path = sources_[next_source_ - 1].path;
            return error;
        }
        if (*n == 0) {
            // A live source has nothing now: go on with what is buffered.
            if (!current_->ended()) break;
            // Set even when the source gave no byte, which is how empty_sources() tells it from
            // one just opened.
            spans_.back().finished = true;
            close_source();
            continue;
        }
        filled_ += *n;
        read_total_ += *n;
        spans_.back().end = read_total_;
    }
    // When the last byte of the last source just fills the buffer, that source is still open here,
    // and only a later refill, which reads nothing from it, finds the end.
    if (!current_ && next_source_ >= sources_.size()) end_of_input_ = true;
    return {};
}

Result<void> PacketReader::wait(const CancelSignal& cancel) {
    if (!current_ || current_->ended()) return {};
    Result<void> waited = current_->wait(cancel);
    if (!waited) {
        error_ = waited.cause();
        return waited;
    }
    return {};
}

// Tries each sync byte in turn as the first of five, one stride apart; the earliest offset wins,
// and at the same offset the smallest stride. It indexes from the buffer's start, which holds
// because a refill has set position_ to 0 before the stride is decided.
bool PacketReader::detect_stride() {
    static constexpr std::size_t kStrides[] = {188, 192, 204};
    // Bytes still to come could decide otherwise, unless none can (the input has ended) or
    // the buffer holds all the search looks at.
    const bool final = end_of_input_ || filled_ == capacity_;
    const std::uint8_t* b = buffer_.get();
    const std::size_t limit = std::min(filled_, kStrideSearchLimit);
    for (std::size_t i = 0; i < limit; ++i) {
        if (b[i] != TsPacket::kSyncByte) continue;
        for (std::size_t s : kStrides) {
            // With 760 bytes buffered and a sync byte at 0, stride 188 can be checked (its last
            // place is 752) but 192 cannot (768). Going on to a later offset then could pick a fit
            // that more data would have beaten, so the search stops undecided.
            if (i + 4 * s >= filled_) {
                if (!final) return false;
                continue;
            }
            if (b[i + s] == TsPacket::kSyncByte && b[i + 2 * s] == TsPacket::kSyncByte &&
                b[i + 3 * s] == TsPacket::kSyncByte && b[i + 4 * s] == TsPacket::kSyncByte) {
                stride_ = s;
                stride_known_ = true;
                return true;
            }
        }
    }
    if (!final && filled_ < kStrideSearchLimit) return false;
    stride_ = TsPacket::kSize;
    stride_known_ = true;
    return true;
}

std::uint64_t PacketReader::run_cover(const SourceSpan& span, std::uint64_t begin,
                                      std::uint64_t end) const {
    // The length test is on the whole run, the result only on its part inside the span. At stride
    // 188 a run needs 940 bytes: [500, 1500) passes and covers 500 bytes of a span [1000, 2000).
    if (end - begin < kMinSyncRun * stride_) return 0;
    const std::uint64_t from = std::max(begin, span.begin);
    const std::uint64_t to = std::min(end, span.end);
    return to > from ? to - from : 0;
}

std::vector<std::size_t> PacketReader::sources_without_stream() const {
    std::vector<std::size_t> without;
    for (std::size_t i = 0; i < spans_.size(); ++i) {
        const SourceSpan& span = spans_[i];
        if (!span.finished || consumed_ < span.end) continue;
        // The run still going on counts as far as it has come.
        const std::uint64_t covered =
            span.covered + (locked_ ? run_cover(span, run_start_, consumed_) : 0);
        const std::uint64_t size = span.end - span.begin;
        // At stride 188 a source of 400 bytes must be covered whole, while a longer one needs 940
        // bytes covered.
        if (size > 0 && covered < std::min<std::uint64_t>(size, kMinSyncRun * stride_)) {
            without.push_back(i);
        }
    }
    return without;
}

std::vector<std::size_t> PacketReader::empty_sources() const {
    std::vector<std::size_t> empty;
    for (std::size_t i = 0; i < spans_.size(); ++i) {
        if (spans_[i].finished && spans_[i].end == spans_[i].begin) empty.push_back(i);
    }
    return empty;
}

// Goes through all spans because a run can cross several sources; those it does not touch gain 0.
// Callers pass consumed_ before they advance it past the bytes that broke the run.
void PacketReader::end_sync_run(std::uint64_t end) {
    locked_ = false;
    for (SourceSpan& span : spans_) span.covered += run_cover(span, run_start_, end);
}

PacketReader::Status PacketReader::next_packet_slow(TsPacket& packet) {
    if (failed_) return Status::kError;
    std::size_t skipped = 0;  // bytes without a packet in this call
    for (;;) {
        // Until the stride is decided, every call looks for more bytes that may decide it.
        if (!end_of_input_ && (filled_ - position_ < 2 * stride_ || !stride_known_)) {
            if (Result<void> r = refill(); !r) {
                failed_ = true;
                error_ = r.cause();
                return Status::kError;
            }
        }
        // An empty buffer skips detection, so that an input without any bytes reaches the end
        // branch below.
        if (!stride_known_ && filled_ > 0 && !detect_stride()) return Status::kWait;

        const std::size_t available = filled_ - position_;
        if (available < TsPacket::kSize) {
            if (!end_of_input_) return Status::kWait;
            // Clearing the lock here also keeps a repeated call at the end from counting the run
            // twice.
            if (locked_) end_sync_run(consumed_);
            consumed_ += available;
            position_ = filled_;
            return Status::kEnd;
        }
        const std::uint8_t* at = buffer_.get() + position_;
        if (*at == TsPacket::kSyncByte) {
            if (!locked_) {
                // To regain sync, a sync byte counts only with another one a stride later
                // (or with that place beyond the buffered data).
                if (position_ + stride_ < filled_ && at[stride_] != TsPacket::kSyncByte) {
                    // Moves by one byte only, since the real sync byte may be the very next one.
                    ++position_;
                    ++consumed_;
                    ++skipped;
                    continue;
                }
                locked_ = true;
                run_start_ = consumed_;
            }
            packet = TsPacket(at);
            const std::size_t step = std::min(stride_, available);
            position_ += step;
            consumed_ += step;
            return Status::kPacket;
        }
        if (locked_) end_sync_run(consumed_);
        const void* next = std::memchr(at + 1, TsPacket::kSyncByte, available - 1);
        const std::size_t skip =
            next ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - at)
                 : available;
        position_ += skip;
        consumed_ += skip;
        skipped += skip;
        if (skipped >= kWorkingBufferSize) return Status::kSkipped;
    }
}

}  // namespace halvex
