#include "extractor/output_store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "extractor/record_name.h"
#include "platform/file_handle.h"
#include "platform/os_error.h"

namespace halvex {

namespace {

// Tried variants of one conflicting component before the record is given up. Each variant
// in the way is an entry some earlier record or the user made, so a real recording never
// comes near this; it only bounds the work a hostile one can cause.
constexpr unsigned kMaxVariants = 1000;

class SystemPartFile final : public PartFile {
  public:
    explicit SystemPartFile(FileHandle file) : file_(std::move(file)) {}
    Result<void> write(std::span<const std::uint8_t> bytes) override {
        return file_.write_all(bytes);
    }
    Result<void> sync() override { return file_.sync(); }
    Result<void> close() override { return file_.close(); }

  private:
    FileHandle file_;
};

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

Result<std::unique_ptr<PartFile>> open_part_file(const std::filesystem::path& path) {
    Result<FileHandle> file = FileHandle::open_write(path, O_CREAT | O_TRUNC | O_NOFOLLOW);
    if (!file) return Error{file.error()};
    return std::unique_ptr<PartFile>(std::make_unique<SystemPartFile>(std::move(*file)));
}

struct OutputStore::Placement {
    std::string display_name;
    std::filesystem::path final_path;
};

OutputStore::OutputStore(std::filesystem::path output_dir, PartFileOpener opener, bool repair)
    : output_dir_(std::move(output_dir)), opener_(std::move(opener)), repair_(repair) {}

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
                record_error(is_file ? "create output file" : "create output directory", display,
                             usable.error());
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
    if (!kind) return Error{kind.error()};
    // In repair mode a file's part file stays until the end of the run, and its own name is
    // still free: neither may become another record's file, part file or folder.
    const auto repairing = [&](const std::string& display) { return repairs_.contains(display); };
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
    if (!part) return Error{part.error()};
    if (*part == EntryKind::kMissing) return true;
    return *part == EntryKind::kRegular && finished_entry(prefix + part_name) == nullptr;
}

BeginResult OutputStore::begin_file(std::span<const std::uint8_t> raw_name,
                                    std::uint64_t declared_size, EventList& events) {
    assert(!open_);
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
    received_ = 0;

    if (const ExtractedFile* entry = finished_entry(display_name_);
        entry != nullptr && !entry->truncated) {
        open_ = true;
        skipping_ = true;
        ++counters_.skipped_repeats;
        events.push_back(event::SkippedRepeat{display_name_, entry->size});
        return {BeginOutcome::kSkippingRepeat, display_name_};
    }

    std::error_code ec;
    std::filesystem::create_directories(final_path_.parent_path(), ec);
    if (ec) {
        record_error("create output directory", display_name_, os_error_text(ec.value()));
        return {};
    }
    if (repair_) {
        begin_repair_copy(declared_size, events);
        if (copy_ == nullptr) return {};
        open_ = true;
        return {BeginOutcome::kWriting, display_name_};
    }
    Result<std::unique_ptr<PartFile>> file = opener_(part_path_);
    if (!file) {
        record_error("create output file", display_name_, file.error());
        return {};
    }
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kWriteBufferSize);
    buffered_ = 0;
    writer_ = std::move(*file);
    open_ = true;
    return {BeginOutcome::kWriting, display_name_};
}

// One run of the file is buffered: the bytes from buffer_offset_ on, without a gap.
void OutputStore::store_body(std::span<const std::uint8_t> bytes) {
    const auto storing = [this] {
        return repair_ ? copy_ != nullptr && !copy_rejected_ : writer_ != nullptr;
    };
    while (!bytes.empty() && storing()) {
        if (buffered_ == 0) buffer_offset_ = received_;
        const std::size_t take = std::min(kWriteBufferSize - buffered_, bytes.size());
        std::memcpy(buffer_.get() + buffered_, bytes.data(), take);
        buffered_ += take;
        received_ += take;
        bytes = bytes.subspan(take);
        if (buffered_ == kWriteBufferSize) flush_body_buffer();
    }
    received_ += bytes.size();  // bytes that are not stored still count
}

void OutputStore::flush_body_buffer() {
    if (repair_) {
        flush_repair_buffer();
        return;
    }
    Result<void> written = writer_->write({buffer_.get(), buffered_});
    buffered_ = 0;
    if (!written) {
        record_error("write output file", display_name_, written.error());
        damaged_ = true;
        (void)writer_->close();
        writer_.reset();
    }
}

void OutputStore::finalize_file(EventList& events) {
    assert(open_);
    if (repair_ && !skipping_) {
        end_repair_copy(events);
        end_record();
        return;
    }
    if (writer_) {
        Result<void> flushed =
            buffered_ > 0 ? writer_->write({buffer_.get(), buffered_}) : Result<void>{};
        buffered_ = 0;
        if (flushed) {
            (void)writer_->sync();  // committing to disk is best-effort
            flushed = writer_->close();
        } else {
            (void)writer_->close();
        }
        writer_.reset();
        if (!flushed) {
            record_error("flush output file", display_name_, flushed.error());
            damaged_ = true;
        }
    }

    std::uint64_t size = 0;
    bool truncated = false;
    if (skipping_) {
        size = regular_file_size(final_path_).value_or(0);
    } else {
        const Settled settled = keep_or_promote(display_name_, final_path_, part_path_, received_,
                                                received_ < declared_size_ || damaged_, events);
        size = settled.size;
        truncated = settled.truncated;
        update_finished(display_name_, size, truncated);
    }
    events.push_back(event::FileCompleted{display_name_, size, declared_size_, truncated});
    end_record();
}

// Keeps the file already in the folder when the new result is truncated and the old one is
// at least as long as what the new one received; otherwise renames the new one over it.
OutputStore::Settled OutputStore::keep_or_promote(const std::string& name,
                                                  const std::filesystem::path& final_path,
                                                  const std::filesystem::path& part_path,
                                                  std::uint64_t received, bool truncated,
                                                  EventList& events) {
    const std::optional<std::uint64_t> existing = regular_file_size(final_path);
    if (existing && truncated && *existing >= received) {
        std::error_code ignored;
        std::filesystem::remove(part_path, ignored);
        const ExtractedFile* entry = finished_entry(name);
        // A file left by an earlier session is assumed incomplete.
        return {*existing, entry == nullptr || entry->truncated, true};
    }
    if (existing) {
        ++counters_.promotions;
        events.push_back(event::Promoted{name, *existing, received, truncated});
    }
    // rename(2) replaces an existing file atomically.
    if (std::rename(part_path.c_str(), final_path.c_str()) != 0) {
        record_error("finalize output file", name, last_os_error_text());
    }
    const Result<std::uint64_t> now = file_size_of(final_path);
    return {now ? *now : received, truncated, false};
}

void OutputStore::begin_repair_copy(std::uint64_t declared_size, EventList& events) {
    discard_pending();  // the parser answers before the next record begins
    auto it = repairs_.find(display_name_);
    if (it != repairs_.end() && it->second->declared_size() != declared_size) {
        // Another file under the same name: the one rebuilt so far is settled as it is.
        settle_repair(*it->second, events);
        repairs_.erase(it);
        it = repairs_.end();
    }
    if (it == repairs_.end()) {
        auto file =
            std::make_unique<RepairFile>(display_name_, final_path_, part_path_, declared_size);
        it = repairs_.emplace(display_name_, std::move(file)).first;
        repair_order_.push_back(display_name_);
    }
    if (Result<void> opened = it->second->open_copy(); !opened) {
        record_error("create output file", display_name_, opened.error());
        return;
    }
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kWriteBufferSize);
    buffered_ = 0;
    copy_ = it->second.get();
    copy_assumed_ = false;
    copy_rejected_ = false;
    copy_assumed_ranges_.clear();
}

void OutputStore::skip_lost(std::uint64_t bytes) {
    assert(repair_ && open_);
    flush_repair_buffer();
    received_ += bytes;
    copy_assumed_ = true;
}

void OutputStore::flush_repair_buffer() {
    const std::span<const std::uint8_t> run(buffer_.get(), buffered_);
    buffered_ = 0;
    if (run.empty() || copy_ == nullptr || copy_rejected_) return;
    Result<bool> agreed =
        copy_->put(buffer_offset_, run, copy_assumed_ ? &copy_assumed_ranges_ : nullptr);
    if (agreed && !*agreed) {
        if (copy_assumed_) {
            // The assumed offsets are wrong: nothing more of this copy counts.
            copy_rejected_ = true;
            copy_assumed_ranges_.clear();
            return;
        }
        // Certain bytes that differ: the broadcast changed the file. This copy's earlier
        // runs, all certain, are on disk already, written or found equal.
        copy_->hold_only_prefix(buffer_offset_);
        agreed = copy_->put(buffer_offset_, run, nullptr);
    }
    if (!agreed) {
        record_error("write output file", display_name_, agreed.error());
        copy_rejected_ = true;
    }
}

void OutputStore::end_repair_copy(EventList& events) {
    if (copy_ == nullptr) return;
    flush_repair_buffer();
    RepairFile& file = *std::exchange(copy_, nullptr);
    if (Result<void> closed = file.close_copy(); !closed) {
        record_error("write output file", display_name_, closed.error());
        return;
    }
    if (copy_assumed_) {
        // Assumed offsets hold only when the copy ended exactly at its declared size; the
        // next record must then begin right there.
        if (!copy_rejected_ && received_ == declared_size_ && !copy_assumed_ranges_.empty()) {
            pending_file_ = &file;
            pending_ = std::move(copy_assumed_ranges_);
            return;
        }
        copy_assumed_ranges_.clear();
    }
    // The certain bytes before a gap may be the last ones the file needed.
    if (file.whole()) complete_repair(file, events);
}

void OutputStore::confirm_pending(EventList& events) {
    RepairFile* file = std::exchange(pending_file_, nullptr);
    if (file == nullptr) return;
    file->hold(pending_);
    pending_.clear();
    if (file->whole()) complete_repair(*file, events);
}

void OutputStore::discard_pending() {
    pending_file_ = nullptr;
    pending_.clear();
}

void OutputStore::complete_repair(RepairFile& file, EventList& events) {
    const std::string name = file.display_name();
    file.commit();
    const Settled settled = keep_or_promote(name, file.final_path(), file.part_path(),
                                            file.declared_size(), false, events);
    update_finished(name, settled.size, false);
    events.push_back(event::FileCompleted{name, settled.size, file.declared_size(), false});
    if (file.copies() > 1) {
        events.push_back(event::FileRepaired{name, settled.size, file.copies()});
    }
    repairs_.erase(name);
}

void OutputStore::settle_repair(RepairFile& file, EventList& events) {
    const std::string& name = file.display_name();
    if (Result<void> settled = file.settle(); !settled) {
        record_error("finalize output file", name, settled.error());
        return;
    }
    const Settled settled = keep_or_promote(name, file.final_path(), file.part_path(),
                                            file.held().total(), true, events);
    // The missing ranges describe the result only when it replaced what was there.
    update_finished(name, settled.size, settled.truncated,
                    settled.kept_existing ? std::vector<ByteRange>{} : file.missing());
    events.push_back(
        event::FileCompleted{name, settled.size, file.declared_size(), settled.truncated});
}

void OutputStore::settle_incomplete_files(EventList& events) {
    discard_pending();
    // A name comes twice when another file of that name replaced the first one.
    for (const std::string& name : repair_order_) {
        const auto it = repairs_.find(name);
        if (it == repairs_.end()) continue;
        settle_repair(*it->second, events);
        repairs_.erase(it);
    }
    repairs_.clear();
    repair_order_.clear();
}

void OutputStore::clear_record_flags() {
    damaged_ = false;
    skipping_ = false;
}

std::vector<ExtractedFile> OutputStore::take_finished_files() {
    finished_index_.clear();
    return std::move(finished_);
}

std::string output_error_text(std::string_view operation, std::string_view display_name,
                              std::string_view system_text) {
    std::string text = "Could not ";
    text += operation;
    text += " for \"";
    text += display_name;
    text += "\": ";
    text += system_text;
    text += " \u2014 check free disk space and permissions";
    return text;
}

std::optional<std::string> OutputStore::take_fatal_error() {
    std::optional<std::string> error = std::move(fatal_error_);
    fatal_error_.reset();
    return error;
}

void OutputStore::record_error(std::string_view operation, const std::string& name,
                               const std::string& system_text) {
    if (error_recorded_) return;
    error_recorded_ = true;
    fatal_error_ = output_error_text(operation, name, system_text);
}

void OutputStore::update_finished(const std::string& name, std::uint64_t size, bool truncated,
                                  std::vector<ByteRange> missing) {
    const auto [it, inserted] = finished_index_.try_emplace(name, finished_.size());
    if (inserted) {
        finished_.push_back({name, size, truncated, std::move(missing)});
    } else {
        finished_[it->second].size = size;
        finished_[it->second].truncated = truncated;
        finished_[it->second].missing = std::move(missing);
    }
}

const ExtractedFile* OutputStore::finished_entry(const std::string& name) const {
    const auto it = finished_index_.find(name);
    return it == finished_index_.end() ? nullptr : &finished_[it->second];
}

void OutputStore::end_record() {
    open_ = false;
    skipping_ = false;
    damaged_ = false;
    received_ = 0;
    declared_size_ = 0;
    display_name_.clear();
    writer_.reset();
    buffered_ = 0;
    copy_ = nullptr;
    copy_assumed_ = false;
    copy_rejected_ = false;
}

}  // namespace halvex
