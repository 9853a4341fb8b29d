// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/end_state.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

// The texts are what events and reports carry; other texts, including those of older
// versions, are no state.
TEST(EndState, TextsAndParsing) {
    const std::pair<EndState, std::string_view> states[] = {
        {EndState::kClean, "clean"},          {EndState::kMidMagic2, "mid-magic2"},
        {EndState::kMidHeader, "mid-header"}, {EndState::kMidFilename, "mid-filename"},
        {EndState::kCancelled, "cancelled"},
    };
    EXPECT_EQ(std::size(states), std::size(kEndStateTexts));
    for (const auto& [state, text] : states) {
        EXPECT_EQ(end_state_text(state), text);
        EXPECT_EQ(parse_end_state(text), state);
    }
    for (const std::string_view other : {"", "mid-body", "mid-magic", "Clean", "clean "})
        EXPECT_EQ(parse_end_state(other), std::nullopt) << other;
}

}  // namespace
}  // namespace halvex
