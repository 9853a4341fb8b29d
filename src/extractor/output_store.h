#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "extractor/byte_ranges.h"
#include "extractor/extraction_event.h"
#include "extractor/repair_file.h"
#include "extractor/session_counters.h"
#include "platform/result.h"

namespace halvex {

// Appended to an output file's name while its body is being received.
inline constexpr std::string_view kPartSuffix = ".halvex-part";

// Each output file is written through one buffer of this size.
inline constexpr std::size_t kWriteBufferSize = 4 * 1024 * 1024;

// A part file open for writing. The store buffers on its own, so every call is one large
// block. This is the store's file seam: tests put a failing file in its place.
class PartFile {
  public:
    virtual ~PartFile() = default;
    // Writes all of `bytes` at the end of the file.
    virtual Result<void> write(std::span<const std::uint8_t> bytes) = 0;
    // Commits the written bytes to disk (fsync).
    virtual Result<void> sync() = 0;
    // Closes the file and reports the error the system gives.
    virtual Result<void> close() = 0;
};

// Creates the part file at `path`, truncating a regular file of that name; fails (instead of
// following it) when `path` is a symbolic link. Fails with the system's error text.
using PartFileOpener =
    std::function<Result<std::unique_ptr<PartFile>>(const std::filesystem::path& path)>;

// The opener of real files.
Result<std::unique_ptr<PartFile>> open_part_file(const std::filesystem::path& path);

// The text of an output error, which ends a run: "Could not " + `operation` + " for " +
// the display name in double quotation marks + ": " + the system's text + " — check free
// disk space and permissions".
std::string output_error_text(std::string_view operation, std::string_view display_name,
                              std::string_view system_text);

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
// begin_file → write_body* → finalize_file (directly or through finish_if_complete).
//
// In repair mode a file is rebuilt across the copies of a carousel: a copy's bytes go to
// the offsets where they belong, and the store keeps the ranges each file holds until the
// file is whole. After a gap in the stream (skip_lost) the offsets of the copy are only
// assumed; its bytes count once the copy ends exactly at its declared size and the next
// record begins right there (confirm_pending), and are forgotten otherwise. Files still
// incomplete at the end of the run are settled by settle_incomplete_files.
class OutputStore {
  public:
    explicit OutputStore(std::filesystem::path output_dir, PartFileOpener opener = open_part_file,
                         bool repair = false);
    ~OutputStore();
    OutputStore(const OutputStore&) = delete;
    OutputStore& operator=(const OutputStore&) = delete;

    // Starts a record with its raw name field (1..1023 bytes) and declared body size. Decodes
    // and sanitises the name; a complete file of that display name in this session makes the
    // record a skipped repeat ("skippedRepeat" appended to `events`, nothing on disk touched);
    // otherwise creates the folders and the part file. Creation errors are recorded as
    // output errors and drop the record. No file may be open.
    BeginResult begin_file(std::span<const std::uint8_t> raw_name, std::uint64_t declared_size,
                           EventList& events);

    // Repair mode: `bytes` body bytes were lost before the next ones (an assumption, until
    // the copy is confirmed).
    void skip_lost(std::uint64_t bytes);
    // Repair mode: whether the last copy waits for the start of the next record to confirm
    // its bytes, and the answer to it. Confirming may complete the file.
    bool has_pending() const { return pending_file_ != nullptr; }
    void confirm_pending(EventList& events);
    void discard_pending();
    // Repair mode, at the end of the run: writes each file still incomplete at its declared
    // size with zero bytes in its holes, keeps or promotes it and lists it in
    // finished_files with its missing ranges.
    void settle_incomplete_files(EventList& events);
    bool repairing() const { return repair_; }

    // Appends a run of body bytes to the open record. Every byte is counted in received();
    // it is stored only while the part file is writable. A write error is recorded, marks
    // the file damaged and closes it; the rest of the body is only counted.
    // Inline: every payload of a body comes here, and a skipped repeat's only counts.
    void write_body(std::span<const std::uint8_t> bytes) {
        if (!repair_ && !writer_) {
            received_ += bytes.size();
            return;
        }
        store_body(bytes);
    }

    // Finalises the open record when received() has reached the declared size.
    // Returns whether it did.
    bool finish_if_complete(EventList& events) {
        if (!open_ || received_ < declared_size_) return false;
        finalize_file(events);
        return true;
    }

    // Ends the open record: flushes and fsyncs the part file, then keeps the existing file
    // (when the new copy is truncated and not longer) or renames the part file over it
    // ("promoted" when it replaces one), updates finished_files and appends "fileCompleted".
    void finalize_file(EventList& events);

    // Marks the open or the coming file as truncated whatever arrives (a continuity error).
    void mark_damaged() { damaged_ = true; }
    // Forgets the per-record flags (damaged, skipping); the parser is back to searching.
    void clear_record_flags();

    bool has_open_file() const { return open_; }
    // The open record's display name, body bytes received so far (in repair mode: the
    // offset of the next byte) and declared size.
    const std::string& display_name() const { return display_name_; }
    std::uint64_t received() const { return received_; }
    std::uint64_t declared_size() const { return declared_size_; }

    // Every file finalised in this session, one entry per display name, in the order the
    // names were first finalised, with the latest size and truncated flag.
    const std::vector<ExtractedFile>& finished_files() const { return finished_; }
    std::vector<ExtractedFile> take_finished_files();
    // skipped_repeats and promotions; the other counters stay 0.
    const SessionCounters& counters() const { return counters_; }
    std::uint64_t unnamed_counter() const { return unnamed_counter_; }

    // The first output error of the session, as output_error_text words it. Later errors
    // never replace it, even after it was taken.
    const std::optional<std::string>& fatal_error() const { return fatal_error_; }
    std::optional<std::string> take_fatal_error();

  private:
    struct Placement;
    std::optional<Placement> place(std::vector<std::string> components, const std::string& display);
    Result<bool> slot_usable(const std::filesystem::path& dir, const std::string& prefix,
                             const std::string& name, bool is_file) const;
    void record_error(std::string_view operation, const std::string& name,
                      const std::string& system_text);
    void update_finished(const std::string& name, std::uint64_t size, bool truncated,
                         std::vector<ByteRange> missing = {});
    struct Settled {
        std::uint64_t size = 0;
        bool truncated = false;
        bool kept_existing = false;
    };
    Settled keep_or_promote(const std::string& name, const std::filesystem::path& final_path,
                            const std::filesystem::path& part_path, std::uint64_t received,
                            bool truncated, EventList& events);
    void begin_repair_copy(std::uint64_t declared_size, EventList& events);
    void store_body(std::span<const std::uint8_t> bytes);
    void flush_body_buffer();
    void flush_repair_buffer();
    void end_repair_copy(EventList& events);
    void complete_repair(RepairFile& file, EventList& events);
    void settle_repair(RepairFile& file, EventList& events);
    const ExtractedFile* finished_entry(const std::string& name) const;
    void end_record();

    std::filesystem::path output_dir_;
    PartFileOpener opener_;

    // The open record.
    bool open_ = false;
    bool skipping_ = false;
    bool damaged_ = false;
    std::string display_name_;
    std::filesystem::path final_path_;
    std::filesystem::path part_path_;
    std::uint64_t declared_size_ = 0;
    std::uint64_t received_ = 0;
    std::unique_ptr<PartFile> writer_;
    // Allocated with the first file and reused by every later one.
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t buffered_ = 0;

    // Repair mode: the files being rebuilt by display name, in the order they began; the
    // open record's copy; and the last copy while it waits for confirmation.
    bool repair_ = false;
    std::unordered_map<std::string, std::unique_ptr<RepairFile>> repairs_;
    std::vector<std::string> repair_order_;
    RepairFile* copy_ = nullptr;
    bool copy_assumed_ = false;   // a gap came: offsets from there on are assumed
    bool copy_rejected_ = false;  // assumed bytes disagreed with held ones
    ByteRanges copy_assumed_ranges_;
    std::uint64_t buffer_offset_ = 0;  // the file offset of the buffer's first byte
    RepairFile* pending_file_ = nullptr;
    ByteRanges pending_;

    std::vector<ExtractedFile> finished_;
    std::unordered_map<std::string, std::size_t> finished_index_;
    std::uint64_t unnamed_counter_ = 0;
    SessionCounters counters_;
    std::optional<std::string> fatal_error_;
    bool error_recorded_ = false;
};

}  // namespace halvex
