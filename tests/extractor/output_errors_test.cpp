// SPDX-License-Identifier: GPL-3.0-or-later
// Output errors in both modes, through the store's file seam: every operation on a part
// file, and the rename into place, failing in turn. Each ends the run as an output error
// does (the first error, worded by output_error_text, fails the run), and nothing is ever
// reported complete that is not on disk as the broadcast file.

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "broadcast/broadcast_record.h"
#include "extractor/record_parser.h"
#include "extractor/store_fakes.h"
#include "platform/os_error.h"
#include "support/test_support.h"

namespace halvex {
namespace {

using test::as_bytes;
using test::output_error;
using test::random_bytes;
using test::read_file;
using test::SeamOp;
using test::TempDir;

// A piece of the stream: payload bytes, or a gap of one lost packet.
using Piece = std::variant<std::string, StreamGap>;

struct Outcome {
    EventList reported;  // what the session sends before "failed" or "finished"
    std::optional<Error> error;
    std::vector<ExtractedFile> finished;  // when the run finished
};

// Drives the parser as the session does: the output error is taken after every piece, and
// ends the run; otherwise the run is finished.
Outcome run_as_session(RecordParser& parser, const std::vector<Piece>& pieces) {
    Outcome r;
    for (const Piece& piece : pieces) {
        if (const auto* bytes = std::get_if<std::string>(&piece)) {
            parser.feed(as_bytes(*bytes), r.reported);
        } else {
            parser.note_gap(std::get<StreamGap>(piece), r.reported);
        }
        r.error = parser.take_fatal_error();
        if (r.error) return r;
    }
    FinishSummary summary = parser.finish();
    r.error = std::move(summary.fatal_error);
    if (!r.error) r.finished = std::move(summary.finished_files);
    return r;
}

TEST(OutputErrors, EveryFailureOfTheFileSeamEndsTheRunInBothModes) {
    // Two copies of "a": the first loses a packet (repair mode keeps what follows the gap
    // until held bytes place it), the second is whole (repair mode compares the bytes held,
    // writes the rest and completes the file). Then "b" loses a packet and the stream ends
    // (repair mode settles it at the declared size, with zero bytes after the gap).
    const std::string a = random_bytes(3000, 1);
    const std::string b = random_bytes(2000, 2);
    const std::string a_record = record_bytes("a", a);
    const std::string b_record = record_bytes("b", b);
    const std::size_t a_body = a_record.size() - a.size();
    const std::size_t b_body = b_record.size() - b.size();
    const StreamGap packet{1};
    const std::vector<Piece> pieces = {
        a_record.substr(0, a_body + 1000), packet, a_record.substr(a_body + 1184) + "x", a_record,
        b_record.substr(0, b_body + 500),  packet, b_record.substr(b_body + 684),
    };
    const std::vector<ExtractedFile> finished[2] = {
        {{"a", 3000, false}, {"b", 1816, true}},
        // Repair mode: each file's one block came whole from one copy at most.
        {{"a", 3000, false, {}, {}, 1}, {"b", 2000, true, {{500, 2000}}, 500, 1}},
    };

    struct Case {
        const char* what;
        std::optional<SeamOp> failing;
        // The output error in each mode (plain, repair), as operation and file; none where
        // the mode does not use the operation, or where it is best-effort (sync).
        std::optional<std::pair<const char*, const char*>> error[2];
    };
    const std::pair<const char*, const char*> create_a{"create output file", "a"};
    const std::pair<const char*, const char*> write_a{"write output file", "a"};
    const std::pair<const char*, const char*> flush_a{"flush output file", "a"};
    const std::pair<const char*, const char*> finalize_a{"finalize output file", "a"};
    const std::pair<const char*, const char*> finalize_b{"finalize output file", "b"};
    const Case cases[] = {
        {"nothing fails", std::nullopt, {std::nullopt, std::nullopt}},
        {"create", SeamOp::kCreate, {create_a, create_a}},
        {"reopen", SeamOp::kReopen, {std::nullopt, create_a}},  // the second copy of "a"
        {"write", SeamOp::kWrite, {flush_a, write_a}},
        {"read back", SeamOp::kRead, {std::nullopt, write_a}},  // comparing the bytes held
        {"size", SeamOp::kSize, {std::nullopt, finalize_b}},
        {"resize", SeamOp::kResize, {std::nullopt, finalize_b}},
        // Only bytes placed for certain are written, so "b" has no hole inside what was
        // written; zeroing is for an older version's bytes (see the repair tests).
        {"zero", SeamOp::kZero, {std::nullopt, std::nullopt}},
        {"sync", SeamOp::kSync, {std::nullopt, std::nullopt}},  // best-effort: ignored
        {"close", SeamOp::kClose, {flush_a, write_a}},
        {"rename", SeamOp::kRename, {finalize_a, finalize_a}},
    };
    for (const Case& c : cases) {
        for (const bool repair : {false, true}) {
            SCOPED_TRACE(std::string(repair ? "repair mode, " : "plain mode, ") + c.what);
            TempDir dir;
            const std::filesystem::path out = dir / "out";
            const SeamOp op = c.failing.value_or(SeamOp::kSync);
            Outcome r;
            {
                RecordParser parser(
                    out, c.failing ? test::part_files_failing(op) : test::unsynced_part_files(),
                    ExtractionOptions{.repair = repair},
                    test::renames_failing(c.failing ? op : SeamOp::kSync));
                r = run_as_session(parser, pieces);
            }
            const auto& expected = c.error[repair];
            EXPECT_EQ(r.error ? std::optional(r.error->message) : std::nullopt,
                      expected ? std::optional(output_error(expected->first, expected->second, EIO))
                               : std::nullopt);
            // The cause travels with the text: its errno, and the output file it concerns.
            if (r.error && expected) {
                EXPECT_EQ(error_code(*r.error), "EIO");
                EXPECT_EQ(r.error->path, out / expected->second);
            }
            if (!expected) {
                EXPECT_EQ(r.finished, finished[repair]);
            }

            // Every file reported is on disk at the size last reported; a complete one is
            // the broadcast file.
            const auto source = [&](const std::string& name) { return name == "a" ? a : b; };
            std::map<std::string, event::FileCompleted> last_reported;
            for (const ExtractionEvent& e : r.reported) {
                if (const auto* completed = std::get_if<event::FileCompleted>(&e)) {
                    last_reported.insert_or_assign(completed->name, *completed);
                }
            }
            for (const auto& [name, completed] : last_reported) {
                SCOPED_TRACE(name);
                ASSERT_TRUE(std::filesystem::is_regular_file(out / name));
                const std::string on_disk = read_file(out / name);
                EXPECT_EQ(on_disk.size(), completed.size);
                if (!completed.truncated) {
                    EXPECT_EQ(on_disk, source(name));
                }
            }
            for (const ExtractedFile& f : r.finished) {
                SCOPED_TRACE(f.name);
                ASSERT_TRUE(std::filesystem::is_regular_file(out / f.name));
                const std::string on_disk = read_file(out / f.name);
                EXPECT_EQ(on_disk.size(), f.size);
                if (!f.truncated) {
                    EXPECT_EQ(on_disk, source(f.name));
                }
            }
        }
    }
}

}  // namespace
}  // namespace halvex
