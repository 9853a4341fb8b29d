// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/record_name.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <memory>
#include <optional>
#include <utility>

#include "platform/utf8.h"

namespace halvex {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string_view as_chars(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The code point starting at `s[i]` of valid UTF-8 text; advances `i` past it.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    i += length;
    return c;
}

// Offset of the last code point of non-empty valid UTF-8 text.
std::size_t last_code_point_start(std::string_view s) {
    std::size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

bool is_white_space(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

// Valid UTF-8 text without the characters of the Unicode White_Space property at its ends.
std::string_view trim_white_space(std::string_view s) {
    while (!s.empty()) {
        std::size_t end = 0;
        if (!is_white_space(next_code_point(s, end))) break;
        s.remove_prefix(end);
    }
    while (!s.empty()) {
        const std::size_t start = last_code_point_start(s);
        std::size_t end = start;
        if (!is_white_space(next_code_point(s, end))) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

std::string_view remove_trailing_dots_and_spaces(std::string_view s) {
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
    return s;
}

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// `bytes` decoded with the ICU converter `encoding` as UTF-8 text; malformed input
// becomes U+FFFD (ICU's default substitution).
std::string decode_with(const char* encoding, std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(encoding, &status));
    // The converters used here are part of ICU's built-in data; should one be missing
    // anyway, every byte counts as malformed.
    std::string out;
    if (U_FAILURE(status)) {
        for (std::size_t i = 0; i < bytes.size(); ++i) out.append(kReplacement);
        return out;
    }
    // One UTF-16 unit per byte at most (windows-1256), plus one for a cut-off last unit.
    std::u16string units(bytes.size() + 1, u'\0');
    const std::int32_t unit_count =
        ucnv_toUChars(converter.get(), units.data(), static_cast<std::int32_t>(units.size()),
                      bytes.data(), static_cast<std::int32_t>(bytes.size()), &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) {
        for (std::size_t i = 0; i < bytes.size(); ++i) out.append(kReplacement);
        return out;
    }
    status = U_ZERO_ERROR;
    out.resize(static_cast<std::size_t>(unit_count) * 3);
    std::int32_t length = 0;
    u_strToUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &length, units.data(),
                       unit_count, 0xFFFD, nullptr, &status);
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// Candidate (b) of a piece that is not valid UTF-8: the encoding its byte-order mark
// names, the mark removed, or windows-1256 (WHATWG definition, which ICU's
// "windows-1256" table matches) when it has none.
std::string decode_by_mark(std::string_view piece) {
    if (piece.starts_with(kUtf8Mark)) return utf8_lossy(piece.substr(kUtf8Mark.size()));
    if (piece.starts_with(kUtf16LeMark)) return decode_with("UTF-16LE", piece.substr(2));
    if (piece.starts_with(kUtf16BeMark)) return decode_with("UTF-16BE", piece.substr(2));
    return decode_with("windows-1256", piece);
}

// The best-scoring candidate so far; on equal scores the later candidate wins.
class BestCandidate {
  public:
    void offer(std::string text) {
        const std::int32_t score = name_score(text);
        if (!text_ || score >= score_) {
            text_ = std::move(text);
            score_ = score;
        }
    }
    bool empty() const { return !text_; }
    std::string take() { return std::move(*text_); }

  private:
    std::optional<std::string> text_;
    std::int32_t score_ = 0;
};

bool is_device_name(std::string_view component) {
    const std::string_view stem = component.substr(0, component.find('.'));
    if (stem.size() != 3 && stem.size() != 4) return false;
    // ASCII upper-casing is enough: no other character upper-cases to the letters of
    // these names.
    std::string upper(stem);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
    return (upper.starts_with("COM") || upper.starts_with("LPT")) && upper.size() == 4 &&
           upper[3] >= '1' && upper[3] <= '9';
}

bool is_forbidden_in_names(unsigned char c) {
    switch (c) {
        case '\\':
        case '/':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|':
            return true;
        default:
            return c < 0x20;
    }
}

// One piece between separators as a component, or empty when the piece is dropped.
std::string sanitise_component(std::string_view piece) {
    std::string replaced(piece);
    // Bytes of multi-byte UTF-8 sequences are all >= 0x80, so byte-wise replacement only
    // touches the ASCII characters meant.
    for (char& c : replaced) {
        if (is_forbidden_in_names(static_cast<unsigned char>(c))) c = '_';
    }
    const std::string_view kept = remove_trailing_dots_and_spaces(trim_white_space(replaced));
    if (kept.empty() || kept == "." || kept == "..") return {};
    std::string component = is_device_name(kept) ? "_" + std::string(kept) : std::string(kept);
    if (component.size() > kMaxComponentBytes) component = shorten_component(component);
    return component;
}

}  // namespace

std::int32_t name_score(std::string_view text) {
    std::int32_t score = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = next_code_point(text, i);
        if ((c >= 0x0600 && c <= 0x06FF) || (c >= 0xFB50 && c <= 0xFDFF)) {
            score += 10;
        } else if (c >= 0x20 && c <= 0x7E) {
            score += 1;
        } else if (c == 0xFFFD || c < 0x20) {
            score -= 20;
        }
    }
    return score;
}

std::string decode_name(std::span<const std::uint8_t> raw) {
    const std::string_view field = as_chars(raw);

    if (field.size() > 3 && field.starts_with(kUtf16LeMark)) {
        std::string_view units = field.substr(2);
        units.remove_suffix(units.size() % 2);  // a last odd byte is ignored
        std::string text = decode_with("UTF-16LE", units);
        while (!text.empty() && text.back() == '\0') text.pop_back();
        return std::string(trim_white_space(text));
    }

    // Names padded or cut by 0x00 bytes: the pieces between them are the candidates.
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0; start < field.size();) {
        std::size_t end = field.find('\0', start);
        if (end == std::string_view::npos) end = field.size();
        if (end > start) pieces.push_back(field.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.empty()) pieces.push_back(field);

    BestCandidate best;
    for (std::string_view piece : pieces) {
        if (!is_valid_utf8(piece)) continue;
        // A byte-order mark says how the piece is encoded; it is not part of the name.
        if (piece.starts_with(kUtf8Mark)) piece.remove_prefix(kUtf8Mark.size());
        best.offer(std::string(trim_white_space(piece)));
    }
    if (!best.empty()) return best.take();

    for (std::string_view piece : pieces) {
        best.offer(utf8_lossy(piece));
        best.offer(decode_by_mark(piece));
    }
    return best.take();
}

std::vector<std::string> sanitise_name(std::string_view text, std::uint64_t& unnamed_counter) {
    std::string repaired;
    if (!is_valid_utf8(text)) {
        repaired = utf8_lossy(text);
        text = repaired;
    }
    std::vector<std::string> components;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find_first_of("/\\", start);
        const std::string_view piece = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        std::string component = sanitise_component(piece);
        if (!component.empty()) components.push_back(std::move(component));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (components.empty()) components.push_back("unnamed_" + std::to_string(++unnamed_counter));
    return components;
}

std::string shorten_component(std::string_view component) {
    if (component.size() <= kMaxComponentBytes) return std::string(component);
    std::string_view extension;
    const std::size_t dot = component.rfind('.');
    if (dot != std::string_view::npos && dot > 0 &&
        component.size() - dot <= kMaxKeptExtensionBytes) {
        extension = component.substr(dot);
    }
    std::string_view stem = component.substr(0, component.size() - extension.size());
    // stem[cut] is the first byte left out; back up until it starts a character.
    std::size_t cut = kMaxComponentBytes - extension.size();
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem = stem.substr(0, cut);
    if (extension.empty()) {
        // The cut end is the component's end now: clean it like any component's end.
        for (std::size_t before = 0; before != stem.size();) {
            before = stem.size();
            stem = remove_trailing_dots_and_spaces(trim_white_space(stem));
        }
        if (stem.empty()) return "_";
    }
    return std::string(stem) + std::string(extension);
}

}  // namespace halvex
