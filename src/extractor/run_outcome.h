// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>

namespace halvex {

// What a finished run amounts to, decided once by the session and carried by the
// "finished" event, so that the application's page and the command line (its exit status
// too) tell the same story:
//   complete      every file was rebuilt whole
//   incomplete    at least one file is incomplete
//   noFiles       the recordings hold a transport stream, but no broadcast file was found
//   notRecording  a source holds bytes, but no transport stream (no packet sync)
//   empty         a source holds no byte at all
//   cancelled     the user stopped the run
// Adding an outcome is adding its line here; every switch over RunOutcome then asks for it.
#define HALVEX_RUN_OUTCOMES(X)       \
    X(kComplete, "complete")         \
    X(kIncomplete, "incomplete")     \
    X(kNoFiles, "noFiles")           \
    X(kNotRecording, "notRecording") \
    X(kEmpty, "empty")               \
    X(kCancelled, "cancelled")

enum class RunOutcome {
#define HALVEX_RUN_OUTCOME_ENUMERATOR(outcome, text) outcome,
    HALVEX_RUN_OUTCOMES(HALVEX_RUN_OUTCOME_ENUMERATOR)
#undef HALVEX_RUN_OUTCOME_ENUMERATOR
};

// The texts, indexed by RunOutcome.
inline constexpr std::string_view kRunOutcomeTexts[] = {
#define HALVEX_RUN_OUTCOME_TEXT(outcome, text) text,
    HALVEX_RUN_OUTCOMES(HALVEX_RUN_OUTCOME_TEXT)
#undef HALVEX_RUN_OUTCOME_TEXT
};

constexpr std::string_view run_outcome_text(RunOutcome outcome) {
    return kRunOutcomeTexts[static_cast<std::size_t>(outcome)];
}

// The outcome whose text is `text`; nullopt for any other text.
constexpr std::optional<RunOutcome> parse_run_outcome(std::string_view text) {
    for (std::size_t i = 0; i < std::size(kRunOutcomeTexts); ++i) {
        if (kRunOutcomeTexts[i] == text) return static_cast<RunOutcome>(i);
    }
    return std::nullopt;
}

// The outcome of a run, the first that applies: cancelled; a source without a transport
// stream (even when the other sources gave files, the user chose something that is no
// recording); an empty source; no files; a file incomplete; else complete.
constexpr RunOutcome decide_run_outcome(bool cancelled, bool a_source_is_no_recording,
                                        bool a_source_is_empty, std::size_t files,
                                        std::size_t incomplete_files) {
    if (cancelled) return RunOutcome::kCancelled;
    if (a_source_is_no_recording) return RunOutcome::kNotRecording;
    if (a_source_is_empty) return RunOutcome::kEmpty;
    if (files == 0) return RunOutcome::kNoFiles;
    if (incomplete_files > 0) return RunOutcome::kIncomplete;
    return RunOutcome::kComplete;
}

}  // namespace halvex
