// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/record_parser.h"

#include <algorithm>
#include <cstring>

#include "platform/utf8.h"

namespace halvex {

namespace {

std::uint64_t read_le64(const std::uint8_t* p) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

struct HeaderFields {
    std::uint64_t name_len = 0;
    std::uint64_t payload_size = 0;
};

// The 18-byte record header: 2 bytes not interpreted, then name_len and payload_size.
HeaderFields read_header(const std::uint8_t* header) {
    return {read_le64(header + 2), read_le64(header + 10)};
}

// Why a header is implausible, or nothing when it is valid. name_len is tested first.
std::optional<std::string> header_rejection(const HeaderFields& h) {
    if (h.name_len < 1 || h.name_len > kMaxNameLen) {
        return "name_len out of range (" + std::to_string(h.name_len) + ")";
    }
    if (h.payload_size > kMaxPayloadSize) {
        return "payload_size too large (" + std::to_string(h.payload_size) + " bytes)";
    }
    return std::nullopt;
}

bool is_magic(const std::uint8_t* bytes) {
    return std::memcmp(bytes, kRecordMagic.data(), kRecordMagic.size()) == 0;
}

// Where a name field is cut because the next record began inside it: at the first full
// record magic in it, else before a 5-, 4- or 3-byte start of the magic at its very end
// (the rest of that magic came after the field). Shorter tails are too likely in real names.
std::optional<std::size_t> damaged_name_cut(std::span<const std::uint8_t> name) {
    const auto found =
        std::search(name.begin(), name.end(), kRecordMagic.begin(), kRecordMagic.end());
    if (found != name.end()) return static_cast<std::size_t>(found - name.begin());
    for (std::size_t n = std::min<std::size_t>(5, name.size()); n >= 3; --n) {
        if (std::equal(kRecordMagic.begin(), kRecordMagic.begin() + static_cast<std::ptrdiff_t>(n),
                       name.end() - static_cast<std::ptrdiff_t>(n))) {
            return name.size() - n;
        }
    }
    return std::nullopt;
}

}  // namespace

RecordParser::RecordParser(std::filesystem::path output_dir, PartFileOpener opener,
                           ExtractionOptions options, PartFileRenamer rename)
    : store_(std::move(output_dir), std::move(opener), options, std::move(rename)) {}

void RecordParser::feed(std::span<const std::uint8_t> bytes, EventList& events) {
    consume(bytes, events);
}

// The one state machine. Each state takes as many bytes as it can use and changes state as
// soon as it has what it needs, so that is_searching() is exact between calls. Bytes that
// must be parsed again (the tail of a cut name, the look-ahead after a false magic) are
// re-fed by calling this same loop on them before the rest of the input.
void RecordParser::consume(std::span<const std::uint8_t> in, EventList& events) {
    // An output error ends the run: nothing after it is parsed.
    while (!in.empty() && !store_.fatal_error()) {
        switch (state_) {
            case State::kSearching: {
                bool found = false;
                in = in.subspan(scanner_.scan(in, found));
                if (found) {
                    ++counters_.magics_found;
                    header_started_ = false;
                    magic_slot_fill_ = 0;
                    header_fill_ = 0;
                    state_ = State::kHeader;
                }
                break;
            }
            case State::kHeader:
                in = take_header(in, events);
                break;
            case State::kFilename:
                in = take_name(in, events);
                break;
            case State::kBody:
                in = take_body(in, events);
                break;
            case State::kBodyMagicCheck:
                in = take_look_ahead(in, events);
                break;
        }
    }
}

std::span<const std::uint8_t> RecordParser::take_header(std::span<const std::uint8_t> in,
                                                        EventList& events) {
    if (!header_started_) {
        const std::size_t n = std::min(kMagicSize - magic_slot_fill_, in.size());
        std::memcpy(magic_slot_.data() + magic_slot_fill_, in.data(), n);
        magic_slot_fill_ += n;
        in = in.subspan(n);
        if (magic_slot_fill_ < kMagicSize) return in;
        header_started_ = true;
        // A doubled magic is dropped; anything else is the start of the header.
        if (!is_magic(magic_slot_.data())) {
            std::memcpy(header_.data(), magic_slot_.data(), kMagicSize);
            header_fill_ = kMagicSize;
        }
    }
    const std::size_t n = std::min(kHeaderSize - header_fill_, in.size());
    std::memcpy(header_.data() + header_fill_, in.data(), n);
    header_fill_ += n;
    in = in.subspan(n);
    if (header_fill_ < kHeaderSize) return in;

    const HeaderFields h = read_header(header_.data());
    if (std::optional<std::string> reason = header_rejection(h)) {
        ++counters_.rejected_headers;
        events.push_back(event::HeaderRejected{h.name_len, h.payload_size, std::move(*reason)});
        // The rejected bytes are not searched again.
        enter_searching();
        return in;
    }
    start_name(h.name_len, h.payload_size);
    return in;
}

void RecordParser::start_name(std::uint64_t name_len, std::uint64_t payload_size) {
    name_.assign(static_cast<std::size_t>(name_len), 0);
    name_fill_ = 0;
    declared_size_ = payload_size;
    state_ = State::kFilename;
}

std::span<const std::uint8_t> RecordParser::take_name(std::span<const std::uint8_t> in,
                                                      EventList& events) {
    const std::size_t n = std::min(name_.size() - name_fill_, in.size());
    std::memcpy(name_.data() + name_fill_, in.data(), n);
    name_fill_ += n;
    in = in.subspan(n);
    if (name_fill_ < name_.size()) return in;

    if (const std::optional<std::size_t> cut = damaged_name_cut(name_)) {
        ++counters_.damaged_names;
        const std::span<const std::uint8_t> name(name_);
        events.push_back(event::DamagedName{name_.size(), utf8_lossy(name.first(*cut))});
        // The record is abandoned; the next one began at the cut.
        const std::vector<std::uint8_t> tail(name_.begin() + static_cast<std::ptrdiff_t>(*cut),
                                             name_.end());
        enter_searching();
        consume(tail, events);
        return in;
    }

    const BeginResult begun = store_.begin_file(name_, declared_size_, events);
    if (begun.outcome == BeginOutcome::kDropped) {
        enter_searching();
        return in;
    }
    events.push_back(event::FileStarted{begun.display_name, declared_size_});
    if (declared_size_ == 0) {
        store_.finalize_file(events);
        enter_searching();
        return in;
    }
    held_magic_ = 0;
    state_ = State::kBody;
    return in;
}

// Body bytes go to the store in runs between possible magic starts; only a 0xCA
// within the declared size starts matching the record magic, whose bytes are held back
// until it is clear whether they are file data.
std::span<const std::uint8_t> RecordParser::take_body(std::span<const std::uint8_t> in,
                                                      EventList& events) {
    const std::uint64_t received = store_.position();
    if (received + held_magic_ >= declared_size_) {
        write_held_magic();
        end_body(in, events);
        return in;
    }
    if (held_magic_ == 0) {
        const std::size_t limit =
            static_cast<std::size_t>(std::min<std::uint64_t>(declared_size_ - received, in.size()));
        // The run ends at the first 0xCA that may begin a record magic. A 0xCA whose next
        // bytes, within the body and this input, break the magic is plain data: holding it
        // and writing it back would give the same bytes, so it stays in the run.
        const std::uint8_t* data = in.data();
        std::size_t run = 0;
        bool hit = false;
        while (run < limit) {
            const std::size_t at = run + find_magic_candidate({data + run, limit - run});
            if (at == limit) {
                run = limit;
                break;
            }
            std::size_t matched = 1;
            while (matched < kMagicSize && at + matched < limit &&
                   data[at + matched] == kRecordMagic[matched]) {
                ++matched;
            }
            if (matched < kMagicSize && at + matched < limit) {
                run = at + matched;  // the byte that broke the magic is looked at again
                continue;
            }
            run = at;
            hit = true;
            break;
        }
        if (run > 0) {
            store_.write_body(in.first(run));
            in = in.subspan(run);
            if (store_.position() >= declared_size_) {
                end_body(in, events);
                return in;
            }
            if (store_.finish_if_complete(events)) {
                enter_searching();
                return in;
            }
        }
        if (hit) {
            held_magic_ = 1;
            in = in.subspan(1);
            finish_body_if_held_magic_ends_it(events);
        }
        return in;
    }
    if (in.front() == kRecordMagic[held_magic_]) {
        ++held_magic_;
        in = in.subspan(1);
        if (held_magic_ == kMagicSize) {
            magic_body_offset_ = received;
            look_ahead_fill_ = 0;
            state_ = State::kBodyMagicCheck;
        } else {
            finish_body_if_held_magic_ends_it(events);
        }
        return in;
    }
    // Not a magic: the held bytes were file data. The same byte is looked at again.
    write_held_magic();
    if (store_.finish_if_complete(events)) enter_searching();
    return in;
}

// A body that reached its declared size is followed by the next record's magic, or by the
// 0xFF stuffing after a carousel's last record. Anything else there tells that the body ran
// on into bytes that are not its own: packets the counter could not show were lost.
void RecordParser::end_body(std::span<const std::uint8_t> next, EventList& events) {
    const std::size_t n = std::min(next.size(), kMagicSize);
    const bool magic = std::equal(next.begin(), next.begin() + n, kRecordMagic.begin());
    const bool stuffing =
        std::all_of(next.begin(), next.begin() + n, [](std::uint8_t b) { return b == 0xFF; });
    if (!magic && !stuffing) store_.ran_past();
    store_.finalize_file(events);
    enter_searching();
}

// A body whose last bytes are the start of a record magic is complete now: waiting for the
// next byte would let a continuity error in the next packet mark a whole file truncated.
// (A full magic at the end of the body still goes through the look-ahead check.)
void RecordParser::finish_body_if_held_magic_ends_it(EventList& events) {
    if (store_.position() + held_magic_ < declared_size_) return;
    write_held_magic();
    store_.finalize_file(events);
    enter_searching();
}

void RecordParser::write_held_magic() {
    if (held_magic_ > 0) store_.write_body(std::span(kRecordMagic).first(held_magic_));
    held_magic_ = 0;
}

// A record magic inside the body is followed by either a valid header (a new record: the
// stream lost the rest of this file) or anything else (the magic was file data).
std::span<const std::uint8_t> RecordParser::take_look_ahead(std::span<const std::uint8_t> in,
                                                            EventList& events) {
    for (;;) {
        const std::size_t needed = look_ahead_fill_ < kMagicSize  ? kMagicSize
                                   : is_magic(look_ahead_.data()) ? kMagicSize + kHeaderSize
                                                                  : kHeaderSize;
        if (look_ahead_fill_ == needed) break;
        if (in.empty()) return in;
        const std::size_t n = std::min(needed - look_ahead_fill_, in.size());
        std::memcpy(look_ahead_.data() + look_ahead_fill_, in.data(), n);
        look_ahead_fill_ += n;
        in = in.subspan(n);
    }
    const std::size_t header_at = look_ahead_fill_ == kHeaderSize ? 0 : kMagicSize;
    const HeaderFields h = read_header(look_ahead_.data() + header_at);

    if (!header_rejection(h)) {
        held_magic_ = 0;  // the magic belongs to the new record, not to the file
        ++counters_.resync_count;
        events.push_back(event::Resynced{store_.display_name(), store_.position(), declared_size_});
        // The body ended where the magic of the new record began.
        store_.cut_short();
        store_.finalize_file(events);
        store_.clear_record_flags();
        ++counters_.magics_found;
        look_ahead_fill_ = 0;
        start_name(h.name_len, h.payload_size);
        return in;
    }

    ++counters_.false_positive_magics;
    events.push_back(event::FalsePositiveMagic{store_.display_name(), magic_body_offset_});
    held_magic_ = 0;
    state_ = State::kBody;
    std::array<std::uint8_t, kMagicSize + kHeaderSize> again;
    const std::size_t again_size = look_ahead_fill_;
    std::memcpy(again.data(), look_ahead_.data(), again_size);
    look_ahead_fill_ = 0;
    store_.write_body(kRecordMagic);
    // The look-ahead comes after the magic in the stream.
    if (store_.finish_if_complete(events)) enter_searching();
    consume(std::span(again).first(again_size), events);
    return in;
}

void RecordParser::enter_searching() {
    state_ = State::kSearching;
    scanner_.reset();
    header_started_ = false;
    store_.clear_record_flags();
}

void RecordParser::note_gap(const StreamGap& gap, EventList& events) {
    switch (state_) {
        case State::kSearching:
            return;
        case State::kHeader:
        case State::kFilename:
            // Whether what follows may still be this record's header or name is the store's
            // choice.
            if (!store_.gap_before_body()) enter_searching();
            return;
        case State::kBody:
        case State::kBodyMagicCheck: {
            // The start of a record magic held back, with its look-ahead.
            const std::uint64_t held =
                state_ == State::kBody ? held_magic_ : kMagicSize + look_ahead_fill_;
            if (!store_.note_gap_in_body(gap, held)) return;
            // Whether a held magic began a new record is unknown: its bytes and the
            // look-ahead were left out, at their places.
            held_magic_ = 0;
            look_ahead_fill_ = 0;
            state_ = State::kBody;
            // The body ended inside the gap: the bytes after it are not this file's.
            if (store_.position() > declared_size_) {
                store_.finalize_file(events);
                enter_searching();
            }
            return;
        }
    }
}

FinishSummary RecordParser::finish() {
    EventList not_reported;
    if (state_ == State::kBody) {
        write_held_magic();
        store_.finalize_file(not_reported);
        enter_searching();
    } else if (state_ == State::kBodyMagicCheck) {
        held_magic_ = 0;  // neither the held magic nor the look-ahead is written
        look_ahead_fill_ = 0;
        store_.finalize_file(not_reported);
        enter_searching();
    }
    store_.settle_incomplete_files(not_reported);

    FinishSummary summary;
    switch (state_) {
        case State::kHeader:
            summary.end_state = header_started_ ? EndState::kMidHeader : EndState::kMidMagic2;
            break;
        case State::kFilename:
            summary.end_state = EndState::kMidFilename;
            break;
        default:
            summary.end_state = EndState::kClean;
            break;
    }
    summary.finished_files = store_.take_finished_files();
    summary.counters = counters_;
    summary.counters += store_.counters();
    summary.fatal_error = store_.take_fatal_error();
    return summary;
}

}  // namespace halvex
