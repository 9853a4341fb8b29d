// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace halvex::cli {

// Exit statuses shared by every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
// `halvex extract`: a run that finished, by its outcome (complete is kExitOk).
inline constexpr int kExitIncomplete = 3;
inline constexpr int kExitNoFiles = 4;
inline constexpr int kExitNotRecording = 5;
inline constexpr int kExitCancelled = 130;  // as a shell reports a command stopped by Ctrl-C

// A small getopt-style reader: "--name value", "--name=value", flags, and positionals.
class ArgReader {
  public:
    explicit ArgReader(std::vector<std::string> args) : args_(std::move(args)) {}

    // True while arguments remain; `next` then yields the next one.
    bool more() const { return index_ < args_.size(); }
    const std::string& peek() const { return args_[index_]; }
    std::string next() { return args_[index_++]; }

    // When the current argument is `--name` or `--name=...`, consumes it and returns true.
    bool option(std::string_view name);
    // The value of the option just matched (inline or the following argument).
    Result<std::string> value();
    // Takes the current argument, which is no known option, as a positional one into `out`
    // (after "--", all the rest). Fails with "unknown option ..." for anything else that
    // starts with "-" ("-" alone is positional).
    Result<void> positional(std::vector<std::string>& out);

  private:
    std::vector<std::string> args_;
    std::size_t index_ = 0;
    std::optional<std::string> inline_value_;
    std::string current_;
};

// Parses an unsigned decimal or 0x-prefixed hexadecimal number, with an optional K, M or G
// suffix (powers of 1024) when `allow_suffix`.
Result<std::uint64_t> parse_number(std::string_view text, bool allow_suffix = false);
Result<double> parse_fraction(std::string_view text);

// Prints "halvex: <message>" and a hint to stderr; returns kExitUsage.
int usage_error(std::string_view command, std::string_view message);

}  // namespace halvex::cli
