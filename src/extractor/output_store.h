// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "extractor/byte_ranges.h"
#include "extractor/copy_writer.h"
#include "extractor/extraction_event.h"
#include "extractor/extraction_options.h"
#include "extractor/first_output_error.h"
#include "extractor/part_file.h"
#include "extractor/repair_file.h"
#include "extractor/session_counters.h"
#include "platform/result.h"
#include "platform/working_file_names.h"

namespace halvex {

// Each output file is written through one buffer of at most this size (a smaller file,
// through one of its own size, but not under kMinWriteBufferSize).
inline constexpr std::size_t kWriteBufferSize = 4 * 1024 * 1024;
inline constexpr std::size_t kMinWriteBufferSize = 64 * 1024;

// What begin_file did with a record.
enum class BeginOutcome {
    kWriting,         // a part file is open for the body
    kSkippingRepeat,  // the name is already complete in this session: the body is only counted
    kDropped,         // no file: unusable name or an output error (then in fatal_error)
};

struct BeginResult {
    BeginOutcome outcome = BeginOutcome::kDropped;
    std::string display_name;  // empty when dropped
};

// Turns framed broadcast records into files of the output folder: names them safely, skips
// repeats of complete files, writes each body into "<name>.halvex-part" and, at the end of
// the record, keeps the better of the new copy and the one already on disk. Keeps the list
// of finished files, the repeat and promotion counts and the first output error.
//
// Name conflicts are broadcast problems and never stop a run: when a folder of a record's
// path is taken by something that is not a folder (a file "a" and then a record "a/b"), or
// the file name is taken by something that is not a regular file (a folder "a" and then a
// record "a"; a symbolic link or other special entry; a file of this run named like the
// record's part file), that component is replaced by its first free variant
// "stem (2).ext", "stem (3).ext" … (" (N)" before the extension, the stem shortened when
// the component would grow past the longest name we create). The record is then written
// and reported under that name. Real I/O failures (no space, no permission, read-only or
// missing output folder) are output errors.
//
// Used only by the extraction worker, through the record parser. Per record:
// begin_file → write_body* (with note_gap_in_body) → finalize_file (directly or through
// finish_if_complete).
//
// Each record's copy is received by one CopyWriter, chosen when the file begins: a
// SequentialCopy (the best-copy rule) or, in repair mode, a PositionedCopy, which rebuilds a
// file across the copies of a carousel through a RepairFile. The store keeps those files
// until they are whole, or settles them at the end of the run (settle_incomplete_files).
// Both kinds write through the same file seam (the opener's PartFile) and put finished
// files in place through the same renamer.
class OutputStore {
  public:
    explicit OutputStore(std::filesystem::path output_dir, PartFileOpener opener = open_part_file,
                         ExtractionOptions options = {}, PartFileRenamer rename = rename_part_file);
    ~OutputStore();
    OutputStore(const OutputStore&) = delete;
    OutputStore& operator=(const OutputStore&) = delete;

    // Starts a record with its raw name field (1..1023 bytes) and declared body size. Decodes
    // and sanitises the name; a complete file of that display name in this session makes the
    // record a skipped repeat ("skippedRepeat" appended to `events`, nothing on disk touched,
    // the body only counted); otherwise creates the folders and the part file. Creation
    // errors are recorded as output errors and drop the record. No file may be open.
    BeginResult begin_file(std::span<const std::uint8_t> raw_name, std::uint64_t declared_size,
                           EventList& events);

    // Body bytes of the open record, at position(). Every byte is counted; it is stored
    // while the copy can store it (an output error is recorded and ends the storing).
    // Inline: every payload of a body comes here.
    void write_body(std::span<const std::uint8_t> bytes) { copy_->write(bytes); }

    // Finalises the open record when position() has reached the declared size. Returns
    // whether it did. A file rebuilt across copies that is whole before its copy ends is
    // completed at once, and the rest of the record's body is only counted (false then).
    bool finish_if_complete(EventList& events) {
        if (copy_ == nullptr) return false;
        if (copy_->position() < declared_size_) {
            if (copy_->position() >= copy_->whole_at() && copy_->try_whole()) {
                complete_early(events);
            }
            return false;
        }
        finalize_file(events);
        return true;
    }

    // Ends the open record. A copy received on its own is flushed and fsynced, then either the
    // existing file is kept (when the new copy is truncated and not longer) or the part file is
    // renamed over it ("promoted" when it replaces one); finished_files is updated and
    // "fileCompleted" appended. A file rebuilt across copies is completed once it is whole.
    void finalize_file(EventList& events);
    // The open record's body ended before its declared size (another record's header came
    // first), or ran on past it into bytes that are not the next record's. Called before
    // finalize_file.
    void cut_short() {
        if (copy_ != nullptr) copy_->cut_short();
    }
    void ran_past() {
        if (copy_ != nullptr) copy_->ran_past();
    }

    // A gap in the stream while a record's header or name is read. Returns whether the
    // record is still read: a sequential copy goes on, damaged (reported truncated whatever
    // arrives); a positioned one cannot trust what follows the gap to be this record's
    // header or name, and the record is given up.
    bool gap_before_body();
    // A gap in the open record's body; `held_back` body bytes before it are not written yet.
    // Returns whether the copy took them as lost with the gap (see CopyWriter::gap).
    bool note_gap_in_body(const StreamGap& gap, std::uint64_t held_back) {
        return copy_->gap(gap, held_back);
    }
    // Forgets a gap noted for the coming record: the parser gave that record up, or another
    // one begins.
    void clear_record_flags() { coming_damaged_ = false; }

    // At the end of the run: writes each file still being rebuilt at its declared size with zero
    // bytes in its holes, keeps or promotes it and lists it in finished_files with its missing
    // ranges.
    void settle_incomplete_files(EventList& events);

    bool has_open_file() const { return copy_ != nullptr; }
    // The open record's display name, the body offset of its next byte and its declared
    // size.
    const std::string& display_name() const { return display_name_; }
    std::uint64_t position() const { return copy_ ? copy_->position() : 0; }
    std::uint64_t declared_size() const { return declared_size_; }

    // Every file finalised in this session, one entry per display name, in the order the
    // names were first finalised, with the latest size and truncated flag.
    const std::vector<ExtractedFile>& finished_files() const { return finished_; }
    std::vector<ExtractedFile> take_finished_files();
    // skipped_repeats and promotions; the other counters stay 0.
    const SessionCounters& counters() const { return counters_; }
    std::uint64_t unnamed_counter() const { return unnamed_counter_; }

    // The first output error of the session (see FirstOutputError).
    const std::optional<Error>& fatal_error() const { return errors_.error(); }
    std::optional<Error> take_fatal_error() { return errors_.take(); }

  private:
    struct Placement;
    std::optional<Placement> place(std::vector<std::string> components, const std::string& display);
    Result<bool> slot_usable(const std::filesystem::path& dir, const std::string& prefix,
                             const std::string& name, bool is_file) const;
    std::unique_ptr<CopyWriter> begin_copy(bool damaged);
    RepairFile* rebuilt_file(EventList& events);
    void update_finished(const std::string& name, std::uint64_t size, bool truncated,
                         std::vector<ByteRange> missing = {},
                         std::optional<std::uint64_t> added = std::nullopt,
                         const RepairFile* file = nullptr);
    struct Settled {
        std::uint64_t size = 0;
        bool truncated = false;
        bool kept_existing = false;
    };
    std::optional<Settled> keep_or_promote(const std::string& name,
                                           const std::filesystem::path& final_path,
                                           const std::filesystem::path& part_path,
                                           std::uint64_t received, bool truncated,
                                           EventList& events);
    void complete_received(std::uint64_t received, bool truncated, EventList& events);
    void complete_repair(RepairFile& file, EventList& events);
    void end_repeat(RepairFile& file, EventList& events);
    // "fileCorrected" for the ranges of `file` a majority of copies corrected, if any.
    void report_corrected(RepairFile& file, EventList& events);
    void complete_early(EventList& events);
    void settle_repair(RepairFile& file, EventList& events);
    const ExtractedFile* finished_entry(const std::string& name) const;

    std::filesystem::path output_dir_;
    PartFileOpener opener_;
    PartFileRenamer rename_;
    // Which copy a file gets: positioned (repair) or sequential.
    bool repair_ = false;

    // The open record; copy_ is null between records.
    std::unique_ptr<CopyWriter> copy_;
    bool skipping_ = false;
    std::string display_name_;
    std::filesystem::path final_path_;
    std::filesystem::path part_path_;
    std::uint64_t declared_size_ = 0;
    // A gap came while the coming record's header or name was read.
    bool coming_damaged_ = false;
    // Lent to every copy that has a part file; made with the first one, at the size of its
    // file (within kMinWriteBufferSize and kWriteBufferSize), and made again larger for a
    // larger file.
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t buffer_size_ = 0;

    // The files being rebuilt across copies by display name, in the order they began.
    std::unordered_map<std::string, std::unique_ptr<RepairFile>> repairs_;
    std::vector<std::string> repair_order_;

    std::vector<ExtractedFile> finished_;
    std::unordered_map<std::string, std::size_t> finished_index_;
    std::uint64_t unnamed_counter_ = 0;
    SessionCounters counters_;
    FirstOutputError errors_;
};

}  // namespace halvex
