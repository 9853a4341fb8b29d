// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>

namespace halvex {

// How a session's input ended, each with the text that events and the report carry: the
// parser's state when the input ran out, or "cancelled" when the user stopped the run.
// Adding a state is adding its line here; every switch over EndState then asks for it.
#define HALVEX_END_STATES(X)        \
    X(kClean, "clean")              \
    X(kMidMagic2, "mid-magic2")     \
    X(kMidHeader, "mid-header")     \
    X(kMidFilename, "mid-filename") \
    X(kCancelled, "cancelled")

enum class EndState {
#define HALVEX_END_STATE_ENUMERATOR(state, text) state,
    HALVEX_END_STATES(HALVEX_END_STATE_ENUMERATOR)
#undef HALVEX_END_STATE_ENUMERATOR
};

// The texts, indexed by EndState.
inline constexpr std::string_view kEndStateTexts[] = {
#define HALVEX_END_STATE_TEXT(state, text) text,
    HALVEX_END_STATES(HALVEX_END_STATE_TEXT)
#undef HALVEX_END_STATE_TEXT
};

// The state's text, e.g. "mid-header".
constexpr std::string_view end_state_text(EndState state) {
    return kEndStateTexts[static_cast<std::size_t>(state)];
}

// The state whose text is `text`; nullopt for any other text.
constexpr std::optional<EndState> parse_end_state(std::string_view text) {
    for (std::size_t i = 0; i < std::size(kEndStateTexts); ++i) {
        if (kEndStateTexts[i] == text) return static_cast<EndState>(i);
    }
    return std::nullopt;
}

}  // namespace halvex
