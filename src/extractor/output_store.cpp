// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/output_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <system_error>

#include "extractor/positioned_copy.h"
#include "extractor/record_name.h"
#include "extractor/sequential_copy.h"
#include "platform/file_handle.h"
#include "platform/os_error.h"

namespace halvex {

namespace {

// Tried variants of one conflicting component before the record is given up. Each variant
// in the way is an entry some earlier record or the user made, so a real recording never
// comes near this; it only bounds the work a hostile one can cause.
constexpr unsigned kMaxVariants = 1000;

enum class EntryKind { kMissing, kDirectory, kRegular, kOther };

// What the directory entry at `path` itself is (a symbolic link is kOther). ENOTDIR can
// only come from an output folder that is not a folder: creating it reports the error.
Result<EntryKind> entry_kind(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return EntryKind::kMissing;
        return Error{last_os_error_text()};
    }
    if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
    if (S_ISREG(st.st_mode)) return EntryKind::kRegular;
    return EntryKind::kOther;
}

// The size of the regular file at `path`, or nothing when there is none (or it cannot be read).
std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// A component that names an entry directly inside its folder: joined to a folder, the path
// stays inside that folder, whatever the folder is.
bool is_plain_component(std::string_view component) {
    return !component.empty() && component != "." && component != ".." &&
           component.find('/') == std::string_view::npos &&
           component.find('\0') == std::string_view::npos;
}

// `component` with " (n)" before its extension (the text from the last "." when that "."
// is not the first character), the stem cut at a UTF-8 character boundary when the
// result would be longer than kMaxComponentBytes.
std::string variant_name(std::string_view component, unsigned n) {
    const std::string suffix = " (" + std::to_string(n) + ")";
    std::string_view stem = component;
    std::string_view extension;
    const std::size_t dot = component.rfind('.');
    if (dot != std::string_view::npos && dot > 0 &&
        component.size() - dot + suffix.size() < kMaxComponentBytes) {
        stem = component.substr(0, dot);
        extension = component.substr(dot);
    }
    const std::size_t budget = kMaxComponentBytes - suffix.size() - extension.size();
    if (stem.size() > budget) {
        std::size_t cut = budget;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem = stem.substr(0, cut);
    }
    std::string out(stem);
    out += suffix;
    out += extension;
    return out;
}

std::string join_components(const std::vector<std::string>& components) {
    std::string out;
    for (const std::string& c : components) {
        if (!out.empty()) out += '/';
        out += c;
    }
    return out;
}

}  // namespace

struct OutputStore::Placement {
    std::string display_name;
    std::filesystem::path final_path;
};

OutputStore::OutputStore(std::filesystem::path output_dir, PartFileOpener opener,
                         ExtractionOptions options, PartFileRenamer rename)
    : output_dir_(std::move(output_dir)),
      opener_(std::move(opener)),
      rename_(std::move(rename)),
      repair_(options.repair),
      errors_(output_dir_) {}

OutputStore::~OutputStore() = default;

// Walks the record's path from the output folder, replacing each component that is taken
// by an entry of the wrong kind by its first free variant.
std::optional<OutputStore::Placement> OutputStore::place(std::vector<std::string> components,
                                                         const std::string& display) {
    std::filesystem::path dir = output_dir_;
    std::string prefix;  // display name of `dir`, with a trailing "/"
    for (std::size_t i = 0; i < components.size(); ++i) {
        const bool is_file = i + 1 == components.size();
        for (unsigned n = 1;; ++n) {
            if (n > kMaxVariants) return std::nullopt;
            std::string candidate = n == 1 ? components[i] : variant_name(components[i], n);
            const Result<bool> usable = slot_usable(dir, prefix, candidate, is_file);
            if (!usable) {
                errors_.record(is_file ? "create output file" : "create output directory", display,
                               usable.cause());
                return std::nullopt;
            }
            if (*usable) {
                components[i] = std::move(candidate);
                break;
            }
        }
        dir /= components[i];
        prefix += components[i] + '/';
    }
    prefix.pop_back();
    return Placement{std::move(prefix), std::move(dir)};
}

// A folder must be free or a real folder: a symbolic link is in the way like a file, so
// nothing is ever written through one. A file name and its part file name must each be
// free or a regular file, and the part file name must not be a file finished in this run
// (a broadcast file may be named like another one's part file).
Result<bool> OutputStore::slot_usable(const std::filesystem::path& dir, const std::string& prefix,
                                      const std::string& name, bool is_file) const {
    const Result<EntryKind> kind = entry_kind(dir / name);
    if (!kind) return kind.cause();
    // In repair mode a file's part file stays until the end of the run, and its own name is
    // still free: neither may become another record's file, part file or folder.
    const auto repairing = [&](const std::string& display) {
        const auto it = repairs_.find(display);
        return it != repairs_.end() && !it->second->completed();
    };
    if (!is_file) {
        return (*kind == EntryKind::kMissing || *kind == EntryKind::kDirectory) &&
               !repairing(prefix + name);
    }
    if (*kind != EntryKind::kMissing && *kind != EntryKind::kRegular) return false;
    const std::string part_name = name + std::string(kPartSuffix);
    if (repairing(prefix + part_name)) return false;
    if (name.ends_with(kPartSuffix) &&
        repairing(prefix + name.substr(0, name.size() - kPartSuffix.size()))) {
        return false;
    }
    const Result<EntryKind> part = entry_kind(dir / part_name);
    if (!part) return part.cause();
    if (*part == EntryKind::kMissing) return true;
    return *part == EntryKind::kRegular && finished_entry(prefix + part_name) == nullptr;
}

BeginResult OutputStore::begin_file(std::span<const std::uint8_t> raw_name,
                                    std::uint64_t declared_size, EventList& events) {
    assert(copy_ == nullptr);
    const bool damaged = std::exchange(coming_damaged_, false);
    std::vector<std::string> components = sanitise_name(decode_name(raw_name), unnamed_counter_);
    for (const std::string& c : components) {
        if (!is_plain_component(c)) return {};
    }
    if (components.empty()) return {};
    const std::string sanitised = join_components(components);
    std::optional<Placement> placement = place(std::move(components), sanitised);
    if (!placement) return {};

    display_name_ = std::move(placement->display_name);
    final_path_ = std::move(placement->final_path);
    part_path_ = final_path_;
    part_path_ += kPartSuffix;
    declared_size_ = declared_size;

    const ExtractedFile* entry = finished_entry(display_name_);
    if (repair_) {
        // In repair mode a repeat of a complete file is compared with it.
        const RepairFile* file = rebuilt_file(events);
        skipping_ = file->completed() && file->whole();
    } else {
        skipping_ = entry != nullptr && !entry->truncated;
    }
    if (skipping_) {
        ++counters_.skipped_repeats;
        events.push_back(
            event::SkippedRepeat{display_name_, entry != nullptr ? entry->size : declared_size_});
    } else {
        std::error_code ec;
        std::filesystem::create_directories(final_path_.parent_path(), ec);
        if (ec) {
            errors_.record("create output directory", display_name_,
                           os_error(ec.value(), "create_directories", final_path_.parent_path()));
            return {};
        }
    }
    copy_ = begin_copy(damaged);
    if (copy_ == nullptr) return {};
    return {skipping_ ? BeginOutcome::kSkippingRepeat : BeginOutcome::kWriting, display_name_};
}

// The copy of the store's kind for the open record. A repeat's copy has no part file: it
// only counts, with the offsets of its kind (they differ after a gap, and with them where
// the record ends). Null after an output error.
std::unique_ptr<CopyWriter> OutputStore::begin_copy(bool damaged) {
    // A body no larger than the buffer fills it at most once, whatever its size, so a
    // small file needs no more than its own size (small recordings, fuzzing).
    const std::size_t needed = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(declared_size_, kMinWriteBufferSize, kWriteBufferSize));
    // A repeat in repair mode is compared through the buffer, in large blocks, as written.
    const bool buffered = !skipping_ || repair_;
    if (buffered && buffer_size_ < needed) {
        buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(needed);
        buffer_size_ = needed;
    }
    const std::span<std::uint8_t> buffer =
        buffered ? std::span(buffer_.get(), buffer_size_) : std::span<std::uint8_t>{};
    if (repair_) {
        RepairFile& file = *repairs_.at(display_name_);
        if (Result<void> opened = file.open_copy(); !opened) {
            // A complete file that cannot be opened again (removed meanwhile) is not
            // compared: its repeat is only counted.
            if (skipping_) {
                return PositionedCopy::counting_rest(display_name_, 0, declared_size_, errors_);
            }
            errors_.record("create output file", display_name_, opened.cause());
            return nullptr;
        }
        return std::make_unique<PositionedCopy>(display_name_, &file, buffer, declared_size_,
                                                errors_);
    }
    std::unique_ptr<PartFile> file;
    if (!skipping_) {
        Result<std::unique_ptr<PartFile>> created = opener_(part_path_, PartOpen::kCreate);
        if (!created) {
            errors_.record("create output file", display_name_, created.cause());
            return nullptr;
        }
        file = std::move(*created);
    }
    return std::make_unique<SequentialCopy>(display_name_, std::move(file), buffer, declared_size_,
                                            damaged, errors_);
}

// The file the open record's copy helps rebuild (or is compared with, when it is whole).
RepairFile* OutputStore::rebuilt_file(EventList& events) {
    auto it = repairs_.find(display_name_);
    if (it != repairs_.end() && it->second->declared_size() != declared_size_) {
        // Another file under the same name: the one rebuilt so far is settled as it is.
        if (!it->second->whole()) settle_repair(*it->second, events);
        repairs_.erase(it);
        it = repairs_.end();
    }
    if (it == repairs_.end()) {
        // A file an earlier run left incomplete goes on from where that run left it; one it
        // completed (the declared size, no state beside it) is compared with this copy.
        std::optional<RepairState> state = load_repair_state(final_path_, declared_size_);
        std::unique_ptr<RepairFile> file;
        if (state) {
            file = std::make_unique<RepairFile>(display_name_, final_path_, part_path_,
                                                std::move(*state), opener_);
        } else if (const Result<EntryKind> beside = entry_kind(repair_state_path(final_path_));
                   declared_size_ > 0 && regular_file_size(final_path_) == declared_size_ &&
                   beside && *beside == EntryKind::kMissing) {
            // (A state that does not fit the file tells of an incomplete one: not taken.)
            file = RepairFile::completed_earlier(display_name_, final_path_, part_path_,
                                                 declared_size_, opener_);
        } else {
            file = std::make_unique<RepairFile>(display_name_, final_path_, part_path_,
                                                declared_size_, opener_);
        }
        it = repairs_.emplace(display_name_, std::move(file)).first;
        repair_order_.push_back(display_name_);
    }
    return it->second.get();
}

bool OutputStore::gap_before_body() {
    if (repair_) return false;
    coming_damaged_ = true;
    return true;
}

void OutputStore::finalize_file(EventList& events) {
    assert(copy_ != nullptr);
    std::unique_ptr<CopyWriter> copy = std::move(copy_);
    const CopyEnd end = copy->end();
    const auto rebuilt = repair_ ? repairs_.find(display_name_) : repairs_.end();
    if (rebuilt != repairs_.end()) report_corrected(*rebuilt->second, events);
    if (skipping_ && rebuilt != repairs_.end()) {
        end_repeat(*rebuilt->second, events);
    } else if (skipping_) {
        const std::uint64_t size = regular_file_size(final_path_).value_or(0);
        events.push_back(event::FileCompleted{display_name_, size, declared_size_, false});
    } else {
        switch (end) {
            case CopyEnd::kReceivedComplete:
            case CopyEnd::kReceivedTruncated:
                complete_received(copy->position(), end == CopyEnd::kReceivedTruncated, events);
                break;
            case CopyEnd::kWhole:
                complete_repair(*repairs_.at(display_name_), events);
                break;
            case CopyEnd::kIncomplete:
                break;
        }
    }
    skipping_ = false;
    display_name_.clear();
    declared_size_ = 0;
}

void OutputStore::complete_received(std::uint64_t received, bool truncated, EventList& events) {
    const std::optional<Settled> settled =
        keep_or_promote(display_name_, final_path_, part_path_, received, truncated, events);
    if (!settled) return;
    update_finished(display_name_, settled->size, settled->truncated);
    events.push_back(
        event::FileCompleted{display_name_, settled->size, declared_size_, settled->truncated});
}

// Keeps the file already in the folder when the new result is truncated and the old one is
// at least as long as what the new one received; otherwise renames the new one over it.
// Nothing when the rename failed (an output error): the file is not in its place.
std::optional<OutputStore::Settled> OutputStore::keep_or_promote(
    const std::string& name, const std::filesystem::path& final_path,
    const std::filesystem::path& part_path, std::uint64_t received, bool truncated,
    EventList& events) {
    const std::optional<std::uint64_t> existing = regular_file_size(final_path);
    if (existing && truncated && *existing >= received) {
        std::error_code ignored;
        std::filesystem::remove(part_path, ignored);
        const ExtractedFile* entry = finished_entry(name);
        // A file left by an earlier session is assumed incomplete.
        return Settled{*existing, entry == nullptr || entry->truncated, true};
    }
    // The rename replaces an existing file atomically.
    if (Result<void> renamed = rename_(part_path, final_path); !renamed) {
        errors_.record("finalize output file", name, renamed.cause());
        return std::nullopt;
    }
    if (existing) {
        // What an earlier run kept to go on with the file it replaced is of no use now.
        remove_repair_state(final_path);
        ++counters_.promotions;
        events.push_back(event::Promoted{name, *existing, received, truncated});
    }
    const Result<std::uint64_t> now = file_size_of(final_path);
    return Settled{now ? *now : received, truncated, false};
}

void OutputStore::report_corrected(RepairFile& file, EventList& events) {
    std::vector<ByteRange> corrected = file.take_corrected();
    if (corrected.empty()) return;
    file.commit();
    events.push_back(event::FileCorrected{file.display_name(), std::move(corrected)});
}

void OutputStore::complete_early(EventList& events) {
    const std::uint64_t at = copy_->position();
    if (copy_->end() == CopyEnd::kWhole) {
        RepairFile& file = *repairs_.at(display_name_);
        report_corrected(file, events);
        complete_repair(file, events);
    }
    copy_ = PositionedCopy::counting_rest(display_name_, at, declared_size_, errors_);
}

// A repeat of a complete file has ended: it confirmed it, or corrected it, or left some of
// its blocks disputed (the file is then incomplete until a majority settles them), or began
// a newer version (the complete one stays in the folder until that one is whole).
void OutputStore::end_repeat(RepairFile& file, EventList& events) {
    if (file.whole()) {
        complete_repair(file, events);
        return;
    }
    const std::string& name = file.display_name();
    const std::uint64_t size = regular_file_size(final_path_).value_or(0);
    const bool disputed = !file.disputed().empty();
    if (disputed) update_finished(name, size, true, {}, std::nullopt, &file);
    events.push_back(
        event::FileCompleted{name, size, declared_size_, disputed,
                             disputed ? std::optional(file.confirmations()) : std::nullopt});
}

void OutputStore::complete_repair(RepairFile& file, EventList& events) {
    const std::string name = file.display_name();
    if (file.completed()) {
        const std::uint64_t size = regular_file_size(file.final_path()).value_or(0);
        if (!file.vouched()) {
            // Found whole in the folder, and not yet carried whole by this run's copies:
            // kept as it is, and, as any file an earlier run left, not taken as complete.
            update_finished(name, size, true, {}, std::nullopt, nullptr);
            events.push_back(
                event::FileCompleted{name, size, file.declared_size(), true, std::nullopt});
            return;
        }
        // Compared again: its confirmations, and any correction, are news.
        update_finished(name, size, false, {}, std::nullopt, &file);
        events.push_back(
            event::FileCompleted{name, size, file.declared_size(), false, file.confirmations()});
        return;
    }
    file.commit();
    std::optional<Settled> settled;
    if (file.in_place()) {
        remove_repair_state(file.final_path());
        settled = Settled{file.declared_size(), false, false};
    } else {
        settled = keep_or_promote(name, file.final_path(), file.part_path(), file.declared_size(),
                                  false, events);
    }
    if (settled) {
        // How much this run added is news only for a file an earlier run began.
        update_finished(name, settled->size, false, {},
                        file.resumed() ? std::optional(file.added()) : std::nullopt, &file);
        events.push_back(event::FileCompleted{name, settled->size, file.declared_size(), false,
                                              file.confirmations()});
        if (file.copies() > 1) {
            events.push_back(event::FileRepaired{name, settled->size, file.copies()});
        }
        // Kept, in its place, for its repeats to be compared with.
        file.mark_completed();
    } else {
        repairs_.erase(name);
    }
}

void OutputStore::settle_repair(RepairFile& file, EventList& events) {
    const std::string& name = file.display_name();
    if (Result<void> done = file.settle(); !done) {
        errors_.record("finalize output file", name, done.cause());
        return;
    }
    std::optional<Settled> settled;
    if (file.in_place()) {
        settled = Settled{file.declared_size(), true, false};
    } else {
        settled = keep_or_promote(name, file.final_path(), file.part_path(), file.held().total(),
                                  true, events);
    }
    if (!settled) return;
    // The missing ranges describe the result only when it replaced what was there; then it
    // is kept for a later run to go on with (unless a file of this run has the state's
    // name).
    const bool ours = !settled->kept_existing;
    std::optional<std::string> unsaved;
    if (ours) {
        if (finished_entry(name + std::string(kRepairStateSuffix)) != nullptr) {
            unsaved = "a file of this run has the name of its kept state";
        } else if (Result<void> saved = save_repair_state(file.final_path(), file.take_state());
                   !saved) {
            unsaved = "its state could not be kept: " + saved.cause().message;
        }
    }
    update_finished(name, settled->size, settled->truncated,
                    ours ? file.missing() : std::vector<ByteRange>{}, ours ? file.added() : 0,
                    ours ? &file : nullptr);
    finished_[finished_index_.at(name)].cannot_continue = std::move(unsaved);
    events.push_back(
        event::FileCompleted{name, settled->size, file.declared_size(), settled->truncated,
                             ours ? std::optional(file.confirmations()) : std::nullopt});
}

void OutputStore::settle_incomplete_files(EventList& events) {
    // A name comes twice when another file of that name replaced the first one.
    for (const std::string& name : repair_order_) {
        const auto it = repairs_.find(name);
        if (it == repairs_.end()) continue;
        // A file whose first copy could not begin has nothing to settle.
        if (!it->second->whole() && it->second->copies() > 0) settle_repair(*it->second, events);
        repairs_.erase(it);
    }
    repairs_.clear();
    repair_order_.clear();
}

std::vector<ExtractedFile> OutputStore::take_finished_files() {
    finished_index_.clear();
    return std::move(finished_);
}

void OutputStore::update_finished(const std::string& name, std::uint64_t size, bool truncated,
                                  std::vector<ByteRange> missing,
                                  std::optional<std::uint64_t> added, const RepairFile* file) {
    const auto [it, inserted] = finished_index_.try_emplace(name, finished_.size());
    if (inserted) {
        finished_.push_back({name, size, truncated, std::move(missing), added});
    } else {
        ExtractedFile& entry = finished_[it->second];
        entry.size = size;
        entry.truncated = truncated;
        entry.missing = std::move(missing);
        // Bytes added by two files of one name in one run add up.
        if (added) entry.added = entry.added.value_or(0) + *added;
    }
    ExtractedFile& entry = finished_[it->second];
    entry.cannot_continue.reset();
    entry.confirmations = file ? std::optional(file->confirmations()) : std::nullopt;
    entry.disputed = file ? file->disputed() : std::vector<ByteRange>{};
}

const ExtractedFile* OutputStore::finished_entry(const std::string& name) const {
    const auto it = finished_index_.find(name);
    return it == finished_index_.end() ? nullptr : &finished_[it->second];
}

}  // namespace halvex
