// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/extraction_event.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/os_error.h"

namespace halvex {
namespace {

// The compact form of every variant: its tag first, then its fields in order.
TEST(ExtractionEvent, CompactJsonOfEveryVariant) {
    // The counters from `total_packets` to `damaged_names` all get different values, so two of
    // them swapped in the output would fail the comparison. The order of these assignments doesn't
    // matter; the order of the keys in the expected text does.
    event::Finished finished;
    // The second name holds quotes, which have to come out escaped as `\"` for the JSON to stay
    // valid.
    finished.files = {{"a/b.txt", 3, false}, {"c \"d\".bin", 7, true}};
    finished.total_bytes_read = 1000;
    finished.elapsed_ms = 12;
    finished.total_packets = 5;
    finished.matched_pid_packets = 4;
    finished.magics_found = 3;
    finished.rejected_headers = 1;
    finished.resync_count = 2;
    finished.false_positive_magics = 6;
    finished.skipped_repeats = 7;
    finished.promotions = 8;
    finished.cc_discontinuities = 9;
    finished.duplicate_packets_skipped = 10;
    finished.transport_errors = 12;
    finished.source_joins = 13;
    finished.damaged_names = 11;
    finished.end_state = EndState::kClean;
    finished.outcome = RunOutcome::kNotRecording;
    finished.not_recordings = {"/r/notes.ts"};
    // `idle_stop_ms` and `earlier_incomplete` keep their defaults and are still expected in the
    // output, as 0 and []: empty fields are written, not left out.
    finished.empty_sources = {"/r/empty.ts"};

    // The raw strings need the delimiter `j` because texts such as "(0)" followed by a quote would
    // end a plain raw string. The damaged name uses an ordinary literal instead, since its
    // `\xEF\xBF\xBD` must become the three UTF-8 bytes of U+FFFD, which are expected unescaped.
    // The default `Finished` reads "complete" although it has no files: `to_json` writes the
    // stored outcome and doesn't work it out. For failures, the code is the errno name or the last
    // field of the `Error`, and it is empty when only a message is given.
    const std::pair<ExtractionEvent, std::string> cases[] = {
        {event::Started{2048, 2, 6530},
         R"j({"type":"started","total_bytes":2048,"source_count":2,"pid":6530})j"},
        {event::SourceOpened{"/r/a.ts", 1, 2, 188},
         R"j({"type":"sourceOpened","path":"/r/a.ts","index":1,"total":2,"size":188})j"},
        {event::FileStarted{"x", 5}, R"j({"type":"fileStarted","name":"x","expected_size":5})j"},
        {event::FileCompleted{"x", 4, 5, true},
         R"j({"type":"fileCompleted","name":"x","size":4,"expected_size":5,"truncated":true})j"},
        {event::HeaderRejected{0, 9, "name_len out of range (0)"},
         R"j({"type":"headerRejected","name_len":0,"payload_size":9,"reason":"name_len out of range (0)"})j"},
        {event::SkippedRepeat{"x", 5}, R"j({"type":"skippedRepeat","name":"x","kept_size":5})j"},
        {event::Promoted{"x", 3, 5, false},
         R"j({"type":"promoted","name":"x","previous_size":3,"new_size":5,"new_truncated":false})j"},
        {event::Resynced{"x", 3, 5},
         R"j({"type":"resynced","dropped_name":"x","kept_bytes":3,"declared_bytes":5})j"},
        {event::FalsePositiveMagic{"x", 17},
         R"j({"type":"falsePositiveMagic","in_file":"x","body_offset":17})j"},
        {event::DamagedName{10, "ab\xEF\xBF\xBD"},
         "{\"type\":\"damagedName\",\"declared_len\":10,\"salvaged\":\"ab\xEF\xBF\xBD\"}"},
        {event::Progress{500, 0, 2.5, 0},
         R"j({"type":"progress","bytes_read":500,"total_bytes":0,"mbps":2.5,"percent":0})j"},
        {finished,
         R"j({"type":"finished","files":[{"name":"a/b.txt","size":3,"truncated":false},)j"
         R"j({"name":"c \"d\".bin","size":7,"truncated":true}],"total_bytes_read":1000,"elapsed_ms":12,)j"
         R"j("total_packets":5,"matched_pid_packets":4,"magics_found":3,"rejected_headers":1,"resync_count":2,)j"
         R"j("false_positive_magics":6,"skipped_repeats":7,"promotions":8,"cc_discontinuities":9,)j"
         R"j("duplicate_packets_skipped":10,"transport_errors":12,"source_joins":13,)j"
         R"j("damaged_names":11,"end_state":"clean","empty_sources":["/r/empty.ts"],)j"
         R"j("idle_stop_ms":0,"earlier_incomplete":[],)j"
         R"j("outcome":"notRecording","not_recordings":["/r/notes.ts"]})j"},
        {event::Finished{},
         R"j({"type":"finished","files":[],"total_bytes_read":0,"elapsed_ms":0,)j"
         R"j("total_packets":0,"matched_pid_packets":0,"magics_found":0,"rejected_headers":0,)j"
         R"j("resync_count":0,"false_positive_magics":0,"skipped_repeats":0,"promotions":0,)j"
         R"j("cc_discontinuities":0,"duplicate_packets_skipped":0,"transport_errors":0,)j"
         R"j("source_joins":0,"damaged_names":0,"end_state":"clean",)j"
         R"j("empty_sources":[],"idle_stop_ms":0,"earlier_incomplete":[],)j"
         R"j("outcome":"complete","not_recordings":[]})j"},
        {event::Failed{"No such file or directory (os error 2)"},
         R"j({"type":"failed","message":"No such file or directory (os error 2)","code":"","path":"","needed_bytes":0})j"},
        {failed_event(os_error(ENOSPC, "write", "/out/a b.bin")),
         R"j({"type":"failed","message":"No space left on device (os error 28)","code":"ENOSPC",)j"
         R"j("path":"/out/a b.bin","needed_bytes":0})j"},
        {failed_event(Error{"No source files provided", 0, {}, {}, "NO_SOURCES"}),
         R"j({"type":"failed","message":"No source files provided","code":"NO_SOURCES","path":"","needed_bytes":0})j"},
    };
    // The texts are compared byte for byte, so key order, spacing and number format count too: 2.5
    // stays "2.5" and a zero percentage is "0", not "0.0". A new, renamed or moved field needs a
    // change in the expected text.
    for (const auto& [e, json] : cases) EXPECT_EQ(to_json(e), json);
}

// What a finished run amounts to, the first rule that applies.
TEST(ExtractionEvent, TheOutcomeOfARun) {
    // The fields stand in the order of the arguments of `decide_run_outcome`, and the rows below
    // fill them by position. Swapping two of the flags here would still compile but change what
    // each row means.
    struct Case {
        bool cancelled, no_recording, empty;
        std::size_t files, incomplete;
        RunOutcome outcome;
    };
    // Cancelled comes before not recording, that before empty, and only then do the counts matter.
    // So a cancelled run with `no_recording` set and one incomplete file is kCancelled, and an
    // empty source gives kEmpty even with three files, one of them incomplete. With no flag set,
    // zero files give kNoFiles, three files kComplete, and three with one incomplete kIncomplete.
    const Case cases[] = {
        {false, false, false, 3, 0, RunOutcome::kComplete},
        {false, false, false, 3, 1, RunOutcome::kIncomplete},
        {false, false, false, 0, 0, RunOutcome::kNoFiles},
        {false, true, false, 0, 0, RunOutcome::kNotRecording},
        {false, true, false, 3, 0, RunOutcome::kNotRecording},
        {false, true, true, 3, 0, RunOutcome::kNotRecording},
        {false, false, true, 0, 0, RunOutcome::kEmpty},
        {false, false, true, 3, 1, RunOutcome::kEmpty},
        {true, true, false, 3, 1, RunOutcome::kCancelled},
        {true, false, true, 0, 0, RunOutcome::kCancelled},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decide_run_outcome(c.cancelled, c.no_recording, c.empty, c.files, c.incomplete),
                  c.outcome);
    }
    // Each text is parsed and turned back, so the two functions have to agree on the spelling. An
    // outcome added later needs its text in this list to be checked.
    for (const std::string_view text :
         {"complete", "incomplete", "noFiles", "notRecording", "empty", "cancelled"}) {
        const std::optional<RunOutcome> parsed = parse_run_outcome(text);
        // Stops the test here if the text is unknown, since the next line reads the optional's
        // value.
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(run_outcome_text(*parsed), text);
    }
    // Matching is case-sensitive: "complete" is an outcome, "Complete" is not.
    EXPECT_FALSE(parse_run_outcome("Complete"));
}

}  // namespace
}  // namespace halvex
