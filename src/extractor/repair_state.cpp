// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/repair_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "extractor/repair_file.h"
#include "platform/crc32.h"
#include "platform/file_handle.h"
#include "platform/os_error.h"

namespace halvex {

namespace {

// The last byte is the form's version: 2 adds the disputed blocks; 1 is still read.
constexpr std::array<std::uint8_t, 8> kMagic = {'H', 'L', 'V', 'X', 'R', 'P', 'R', 2};
// The version is the last magic byte, index 7. The seven before it must match exactly, while this
// one may differ between forms.
constexpr std::size_t kVersionAt = kMagic.size() - 1;

// The length test comes first because the two others read eight bytes. Both the decoder and the
// check of what lies at a state's path use this, so a form accepted here is also one that may be
// overwritten or removed.
bool has_magic(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kMagic.size() &&
           std::equal(kMagic.begin(), kMagic.begin() + kVersionAt, bytes.begin()) &&
           (bytes[kVersionAt] == 1 || bytes[kVersionAt] == 2);
}
// Held bytes read for a file's stamp: this many blocks of kSampleBlock bytes, spread over
// the held bytes.
constexpr unsigned kSamples = 8;
constexpr std::uint64_t kSampleBlock = 4096;
// The largest state read back: the unplaced bytes a file may keep, and room for the rest.
constexpr std::uint64_t kMaxStateBytes = kMaxUnplacedBytes + 16 * 1024 * 1024;

// Appends fixed-width integers, lowest byte first, so the form does not depend on the host's byte
// order. Nothing is aligned or tagged: the reader has to ask for the same fields in the same
// order.
class Writer {
  public:
    void u8(std::uint8_t v) { out_.push_back(v); }
    void u32(std::uint32_t v) { put(v, 4); }
    void u64(std::uint64_t v) { put(v, 8); }
    void bytes(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
    std::size_t size() const { return out_.size(); }
    void cut(std::size_t size) { out_.resize(size); }
    std::vector<std::uint8_t> take() { return std::move(out_); }

  private:
    void put(std::uint64_t v, int n) {
        // With n = 4, the value 0x0102 becomes the bytes 02 01 00 00.
        for (int i = 0; i < n; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    std::vector<std::uint8_t> out_;
};

// Reads what Writer wrote; once anything is missing every later read fails too.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
    bool u8(std::uint8_t& v) { return get(v, 1); }
    bool u32(std::uint32_t& v) { return get(v, 4); }
    bool u64(std::uint64_t& v) { return get(v, 8); }
    bool bytes(std::vector<std::uint8_t>& out, std::uint64_t n) {
        // Compared as 64-bit values before any narrowing or allocation, so a damaged length fails
        // here and not in assign.
        if (n > in_.size()) return false;
        out.assign(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
        in_ = in_.subspan(static_cast<std::size_t>(n));
        return true;
    }
    // Whether `count` items of at least `each` bytes can still follow.
    bool room_for(std::uint64_t count, std::uint64_t each) const {
        // Dividing avoids the overflow that count * each could have. With 100 bytes left and 41
        // bytes an item, a count of 2 passes and 3 fails.
        return count <= in_.size() / each;
    }
    bool done() const { return in_.empty(); }

  private:
    template <class T>
    bool get(T& v, int n) {
        // A failed read consumes nothing and leaves v as it was, so callers return at the first
        // failure.
        if (in_.size() < static_cast<std::size_t>(n)) return false;
        std::uint64_t x = 0;
        for (int i = 0; i < n; ++i) x |= std::uint64_t{in_[i]} << (8 * i);
        v = static_cast<T>(x);
        in_ = in_.subspan(static_cast<std::size_t>(n));
        return true;
    }
    std::span<const std::uint8_t> in_;
};

// The chain's runs and the copy's runs are parallel: index i describes the same run in both. A
// run's bytes go in without a length of their own, because the reader takes link.size for it; the
// two must agree for an unplaced run.
void encode_copy(Writer& w, const UnplacedCopy& copy) {
    const OffsetChain& chain = copy.chain();
    w.u64(chain.anchor());
    w.u64(chain.runs().size());
    for (std::size_t i = 0; i < chain.runs().size(); ++i) {
        const OffsetChain::Run& link = chain.runs()[i];
        const UnplacedCopy::Run& run = copy.runs()[i];
        w.u64(link.min_gap);
        w.u64(link.gap);
        w.u64(link.size);
        w.u64(link.bounds.lo);
        w.u64(link.bounds.hi);
        w.u8(run.placed ? 1 : 0);
        if (!run.placed) w.bytes(run.bytes);
    }
}

// Rebuilds one copy from the fields encode_copy wrote. The counts and flags are checked here,
// while the two restore calls can still refuse values that do not fit together or do not fit
// file_size.
std::optional<UnplacedCopy> decode_copy(Reader& r, std::uint64_t file_size) {
    std::uint64_t anchor = 0;
    std::uint64_t count = 0;
    // 41 is the smallest run: five 8-byte fields and the flag. The check bounds count by the input
    // left before the two vectors are sized from it.
    if (!r.u64(anchor) || !r.u64(count) || !r.room_for(count, 41)) return std::nullopt;
    std::vector<OffsetChain::Run> links(static_cast<std::size_t>(count));
    std::vector<UnplacedCopy::Run> runs(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < links.size(); ++i) {
        OffsetChain::Run& link = links[i];
        std::uint8_t placed = 0;
        if (!r.u64(link.min_gap) || !r.u64(link.gap) || !r.u64(link.size) ||
            !r.u64(link.bounds.lo) || !r.u64(link.bounds.hi) || !r.u8(placed) || placed > 1) {
            return std::nullopt;
        }
        runs[i].placed = placed == 1;
        // A placed run has no bytes in the form, so reading any here would shift every later
        // field.
        if (!runs[i].placed && !r.bytes(runs[i].bytes, link.size)) return std::nullopt;
    }
    std::optional<OffsetChain> chain = OffsetChain::restore(anchor, file_size, std::move(links));
    if (!chain) return std::nullopt;
    return UnplacedCopy::restore(std::move(*chain), std::move(runs), file_size);
}

}  // namespace

// Fixed fields and held ranges come first, then the copies with their count, the disputed blocks
// and the checksum. The limit only decides how many copies go in: it is raised when the parts that
// must be kept need more, so the result can be longer than the caller's limit.
std::vector<std::uint8_t> encode_repair_state(const RepairState& state, std::uint64_t limit) {
    Writer w;
    w.bytes(kMagic);
    w.u64(state.declared_size);
    w.u64(state.stamp.size);
    w.u64(static_cast<std::uint64_t>(state.stamp.mtime_sec));
    w.u64(static_cast<std::uint64_t>(state.stamp.mtime_nsec));
    w.u32(state.stamp.sample);
    w.u32(state.copies);
    w.u64(state.held.ranges().size());
    for (const ByteRange& r : state.held.ranges()) {
        w.u64(r.begin);
        w.u64(r.end);
    }
    // The disputed blocks, which the limit leaves room for (each is one block of the file).
    Writer d;
    // Built in a buffer of its own because its size must be known before the copies are chosen,
    // though it follows them in the form.
    d.u64(state.disputes.size());
    for (const BlockVotes::Disputed& disputed : state.disputes) {
        d.u64(disputed.block);
        d.u32(disputed.held);
        d.u32(static_cast<std::uint32_t>(disputed.versions.size()));
        for (const BlockVotes::Version& v : disputed.versions) {
            d.u64(v.digest);
            d.u32(v.votes);
            d.u8(v.part ? 1 : 0);
        }
    }
    const std::vector<std::uint8_t> disputes = d.take();
    // The copies' count, the disputed blocks and the checksum come after the copies.
    const std::size_t after = 8 + disputes.size() + 4;
    // Without them a later run could not tell the file from a complete one.
    limit = std::max<std::uint64_t>(limit, w.size() + after);
    // Each copy goes in while it fits with the checksum after it.
    const std::size_t count_at = w.size();
    // A placeholder, as the number of copies that fit is known only after the loop. It is filled
    // in below.
    w.u64(0);
    std::uint64_t copies = 0;
    for (const UnplacedCopy& copy : state.unplaced) {
        const std::size_t before = w.size();
        encode_copy(w, copy);
        // The size is known only once the copy is encoded, so it is written first and cut off
        // again if too long. With a limit of 1000 and 100 bytes of disputes, the copies may bring
        // w to 896 bytes. The first copy that does not fit ends the loop, even if a later one is
        // smaller.
        if (w.size() + disputes.size() + 4 > limit) {
            w.cut(before);
            break;
        }
        ++copies;
    }
    std::vector<std::uint8_t> out = w.take();
    // Same byte order as Writer. This must come before the checksum, which covers the count.
    for (int i = 0; i < 8; ++i) out[count_at + i] = static_cast<std::uint8_t>(copies >> (8 * i));
    out.insert(out.end(), disputes.begin(), disputes.end());
    const std::uint32_t crc = crc32_update(0, out);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    return out;
}

std::optional<RepairState> decode_repair_state(std::span<const std::uint8_t> bytes) {
    // Twelve bytes, the magic and the checksum, are the least that the slicing below needs.
    if (bytes.size() < kMagic.size() + 4 || !has_magic(bytes)) return std::nullopt;
    const bool has_disputes = bytes[kVersionAt] >= 2;
    const std::span<const std::uint8_t> body = bytes.first(bytes.size() - 4);
    std::uint32_t crc = 0;
    Reader tail(bytes.last(4));
    // Checked over everything before it, magic included, before any field is parsed. The checks
    // that follow still matter, since a matching checksum does not prove that the values make
    // sense.
    if (!tail.u32(crc) || crc != crc32_update(0, body)) return std::nullopt;

    Reader r(body.subspan(kMagic.size()));
    RepairState state;
    std::uint64_t mtime_sec = 0;
    std::uint64_t mtime_nsec = 0;
    std::uint64_t ranges = 0;
    // The order is that of encode_repair_state. A range takes 16 bytes, two 8-byte offsets.
    if (!r.u64(state.declared_size) || !r.u64(state.stamp.size) || !r.u64(mtime_sec) ||
        !r.u64(mtime_nsec) || !r.u32(state.stamp.sample) || !r.u32(state.copies) ||
        !r.u64(ranges) || !r.room_for(ranges, 16)) {
        return std::nullopt;
    }
    state.stamp.mtime_sec = static_cast<std::int64_t>(mtime_sec);
    state.stamp.mtime_nsec = static_cast<std::int64_t>(mtime_nsec);
    // Compared only from the second range on, so that the first may begin at 0. Ranges that merely
    // touch are refused too: after 0 to 10, the next must begin at 11 or later.
    std::uint64_t last_end = 0;
    for (std::uint64_t i = 0; i < ranges; ++i) {
        ByteRange range;
        if (!r.u64(range.begin) || !r.u64(range.end)) return std::nullopt;
        // Sorted, apart and inside the file, as the held ranges are kept.
        if (range.begin >= range.end || (i > 0 && range.begin <= last_end) ||
            range.end > state.declared_size) {
            return std::nullopt;
        }
        last_end = range.end;
        state.held.add(range.begin, range.end);
    }
    std::uint64_t copies = 0;
    // A copy without runs still takes 16 bytes, its anchor and its run count.
    if (!r.u64(copies) || !r.room_for(copies, 16)) return std::nullopt;
    std::uint64_t unplaced = 0;
    for (std::uint64_t i = 0; i < copies; ++i) {
        std::optional<UnplacedCopy> copy = decode_copy(r, state.declared_size);
        if (!copy) return std::nullopt;
        // The bound is on the sum over the copies, so many small ones are refused just like one
        // that is too large.
        unplaced += copy->unplaced_bytes();
        if (unplaced > kMaxUnplacedBytes) return std::nullopt;
        state.unplaced.push_back(std::move(*copy));
    }
    std::uint64_t disputes = 0;
    // In version 1 nothing is read here and the count stays 0, which skips the loop. 16 bytes is a
    // disputed block with no versions: 8 for the block, 4 for held and 4 for the count.
    if (has_disputes && (!r.u64(disputes) || !r.room_for(disputes, 16))) return std::nullopt;
    for (std::uint64_t i = 0; i < disputes; ++i) {
        BlockVotes::Disputed disputed;
        std::uint32_t versions = 0;
        if (!r.u64(disputed.block) || !r.u32(disputed.held) || !r.u32(versions) ||
            versions > kMaxBlockVersions) {
            return std::nullopt;
        }
        for (std::uint32_t k = 0; k < versions; ++k) {
            BlockVotes::Version v;
            std::uint8_t part = 0;
            if (!r.u64(v.digest) || !r.u32(v.votes) || !r.u8(part) || part > 1) return std::nullopt;
            v.part = part == 1;
            disputed.versions.push_back(v);
        }
        state.disputes.push_back(std::move(disputed));
    }
    // Bytes left over mean that the fields were not what the form says, so the whole state is
    // refused.
    if (!r.done()) return std::nullopt;
    return state;
}

std::filesystem::path repair_state_path(const std::filesystem::path& final_path) {
    std::filesystem::path path = final_path;
    // Appends to the name itself, where /= would make a path below it. The state thus lies in the
    // same directory as the file.
    path += kRepairStateSuffix;
    return path;
}

// Size and times come from the open descriptor, so they belong to the very file whose bytes are
// sampled. The result depends on held as well: two stamps can be compared only when taken with the
// same ranges.
Result<FileStamp> stamp_file(const std::filesystem::path& path, const ByteRanges& held) {
    Result<FileHandle> file = FileHandle::open_read(path, O_NOFOLLOW);
    if (!file) return file.cause();
    struct stat st {};
    if (::fstat(file->fd(), &st) != 0) return last_os_error("fstat", path);
    if (!S_ISREG(st.st_mode)) return Error{"not a regular file"};
    FileStamp stamp{static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                    0};
    // A block at every kSamples-th part of the held bytes, counted in held bytes.
    const std::uint64_t total = held.total();
    std::vector<std::uint8_t> block(kSampleBlock);
    std::uint32_t crc = 0;
    // With nothing held the loop does not run and the sample stays 0.
    for (unsigned k = 0; k < kSamples && total > 0; ++k) {
        // Dividing first keeps the product within total. For 16000 held bytes the samples start at
        // 0, 2000, 4000 and so on up to 14000; below 8 bytes they all start at 0.
        std::uint64_t skip = total / kSamples * k;
        for (const ByteRange& range : held.ranges()) {
            // Turns an offset among the held bytes into one in the file. With ranges 0 to 6000 and
            // 10000 to 20000, a skip of 6000 passes the first range, becomes 0 and lands at 10000.
            if (skip >= range.size()) {
                skip -= range.size();
                continue;
            }
            const std::uint64_t at = range.begin + skip;
            // Stops at the range's end, so bytes of a hole never enter the checksum. In the same
            // example, a skip of 4000 reads 2000 bytes, not 4096.
            const std::size_t n = static_cast<std::size_t>(std::min(kSampleBlock, range.end - at));
            Result<std::size_t> got = file->read_at(at, {block.data(), n});
            if (!got) return got.cause();
            // Each block continues the checksum of those before it, and only the bytes really read
            // count.
            crc = crc32_update(crc, {block.data(), *got});
            break;
        }
    }
    stamp.sample = crc;
    return stamp;
}

std::optional<RepairState> read_repair_state(const std::filesystem::path& state_path) {
    Result<FileHandle> file = FileHandle::open_read(state_path, O_NOFOLLOW);
    if (!file) return std::nullopt;
    const Result<std::uint64_t> size = file->size();
    // The size is bounded before it decides an allocation.
    if (!size || *size > kMaxStateBytes) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(*size));
    const Result<std::size_t> got = file->read_at(0, bytes);
    // A short read, as when the file shrinks after its size was taken, counts as no state.
    if (!got || *got != bytes.size()) return std::nullopt;
    return decode_repair_state(bytes);
}

std::optional<RepairState> load_repair_state(const std::filesystem::path& final_path) {
    std::optional<RepairState> state = read_repair_state(repair_state_path(final_path));
    if (!state) return std::nullopt;
    // Stamped with the ranges from the state itself, so the same places are sampled as when it was
    // saved.
    const Result<FileStamp> now = stamp_file(final_path, state->held);
    // The file must also have its full declared length on disk, holes included; a matching stamp
    // alone is not enough.
    if (!now || *now != state->stamp || now->size != state->declared_size) return std::nullopt;
    return state;
}

std::optional<RepairState> load_repair_state(const std::filesystem::path& final_path,
                                             std::uint64_t declared_size) {
    std::optional<RepairState> state = load_repair_state(final_path);
    if (!state || state->declared_size != declared_size) return std::nullopt;
    return state;
}

namespace {

// What is at a state's path: nothing, a state (a regular file that begins with the magic),
// or something else, which is left alone.
enum class StateEntry { kNone, kState, kOther };

// Decides whether a path may be written to or removed. Only a missing entry counts as nothing: a
// link, which O_NOFOLLOW refuses, or a file that cannot be opened is kOther and stays untouched.
StateEntry state_entry(const std::filesystem::path& path) {
    Result<FileHandle> file = FileHandle::open_read(path, O_NOFOLLOW);
    if (!file) return file.cause().code == ENOENT ? StateEntry::kNone : StateEntry::kOther;
    struct stat st {};
    if (::fstat(file->fd(), &st) != 0 || !S_ISREG(st.st_mode)) return StateEntry::kOther;
    std::array<std::uint8_t, kMagic.size()> head{};
    const Result<std::size_t> got = file->read_at(0, head);
    // A file shorter than the magic, even an empty one, is not taken for a state.
    return got && *got == head.size() && has_magic(head) ? StateEntry::kState : StateEntry::kOther;
}

}  // namespace

// Call this once the file at final_path has its last bytes: a later change to its size or time of
// change makes load_repair_state refuse the state. The state is taken by value because its stamp
// is replaced here.
Result<void> save_repair_state(const std::filesystem::path& final_path, RepairState state) {
    const std::filesystem::path path = repair_state_path(final_path);
    if (state_entry(path) == StateEntry::kOther) return Error{"another file is in the way"};
    Result<FileStamp> stamp = stamp_file(final_path, state.held);
    if (!stamp) return stamp.cause();
    state.stamp = *stamp;
    // The runs kept for later copies never take more room than the bytes still missing.
    const std::uint64_t missing = state.declared_size - state.held.overlap(0, state.declared_size) +
                                  state.disputes.size() * kBlockSize;
    const std::vector<std::uint8_t> bytes = encode_repair_state(state, missing);
    // An older state is overwritten in place. If writing stops halfway, the old one is gone and
    // the decoder's checks turn down what is left.
    Result<FileHandle> file = FileHandle::open_write(path, O_CREAT | O_TRUNC | O_NOFOLLOW);
    if (!file) return file.cause();
    if (Result<void> w = file->write_all(bytes); !w) return w;
    (void)file->sync();
    // A write error may show up only at close, so its result is the caller's answer.
    return file->close();
}

void remove_repair_state(const std::filesystem::path& final_path) {
    const std::filesystem::path path = repair_state_path(final_path);
    // The result of unlink is not looked at, so a state that cannot be removed stays without
    // notice.
    if (state_entry(path) == StateEntry::kState) ::unlink(path.c_str());
}

}  // namespace halvex
