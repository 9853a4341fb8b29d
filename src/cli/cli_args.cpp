// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli_args.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace halvex::cli {

// Walks a command line argument by argument and checks the numbers found in it. option() consumes
// a match and keeps the text after "=" for value(), and positional() takes what no option() call
// matched, so callers try their options first and call value() right after a match. With
// "--idle=5" value() yields "5", while "--idles" does not match "--idle".
bool ArgReader::option(std::string_view name) {
    if (!more()) return false;
    const std::string& arg = args_[index_];
    if (arg == name) {
        inline_value_.reset();
    } else if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
               arg[name.size()] == '=') {
        inline_value_ = arg.substr(name.size() + 1);
    } else {
        return false;
    }
    current_ = std::string(name);
    ++index_;
    return true;
}

Result<std::string> ArgReader::value() {
    // The exchange empties inline_value_, so one inline value is handed out once.
    if (inline_value_) return *std::exchange(inline_value_, std::nullopt);
    if (!more()) return Error{current_ + " needs a value"};
    return next();
}

Result<void> ArgReader::positional(std::vector<std::string>& out) {
    // peek() indexes without a check, so the caller must have seen more() return true.
    if (peek() == "--") {
        next();
        while (more()) out.push_back(next());
        return {};
    }
    if (peek().size() > 1 && peek().front() == '-') return Error{"unknown option " + peek()};
    out.push_back(next());
    return {};
}

Result<std::uint64_t> parse_number(std::string_view text, bool allow_suffix) {
    std::uint64_t multiplier = 1;
    if (allow_suffix && !text.empty()) {
        switch (text.back()) {
            case 'K':
            case 'k':
                multiplier = 1ULL << 10;
                break;
            case 'M':
            case 'm':
                multiplier = 1ULL << 20;
                break;
            case 'G':
            case 'g':
                multiplier = 1ULL << 30;
                break;
            default:
                break;
        }
        if (multiplier != 1) text.remove_suffix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // A lone "K" is empty by now and fails here, as do trailing characters and values beyond 64
    // bits.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return Error{"not a number: " + std::string(text)};
    }
    // Dividing first avoids a wrapped product: with G the largest value accepted is 17179869183.
    if (value > UINT64_MAX / multiplier) return Error{"number too large: " + std::string(text)};
    return value * multiplier;
}

Result<double> parse_fraction(std::string_view text) {
    const std::string s(text);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (s.empty() || end != s.c_str() + s.size() || !(v >= 0 && v <= 1)) {
        return Error{"not a probability between 0 and 1: " + s};
    }
    return v;
}

int usage_error(std::string_view command, std::string_view message) {
    std::fprintf(stderr, "halvex %.*s: %.*s\nTry 'halvex %.*s --help'.\n",
                 static_cast<int>(command.size()), command.data(), static_cast<int>(message.size()),
                 message.data(), static_cast<int>(command.size()), command.data());
    return kExitUsage;
}

}  // namespace halvex::cli
