// SPDX-License-Identifier: GPL-3.0-or-later
#include "broadcast/name_encoding.h"

#include <unicode/ucnv.h>

#include <memory>

namespace halvex {

// Maps option words to encodings and turns UTF-8 names into the bytes of a name field. Parsing
// accepts exact, lower-case spellings only. encode_name copies UTF-8 unchanged and sends the other
// encodings through convert, which uses ICU and writes no byte order mark, so encode_name puts the
// mark in front itself.
Result<NameEncoding> parse_name_encoding(std::string_view text) {
    if (text == "utf8") return NameEncoding::kUtf8;
    if (text == "utf8-bom") return NameEncoding::kUtf8Bom;
    if (text == "utf16le") return NameEncoding::kUtf16Le;
    if (text == "utf16be") return NameEncoding::kUtf16Be;
    if (text == "windows-1256") return NameEncoding::kWindows1256;
    return Error{"unknown name encoding: " + std::string(text)};
}

namespace {

Result<std::string> convert(std::string_view utf8, const char* to) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(to, &status),
                                                                 ucnv_close);
    if (U_FAILURE(status)) return Error{std::string("no converter for ") + to};
    // Stop at characters the target cannot represent instead of writing a substitute.
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                          &status);
    UErrorCode open_utf8 = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> from(ucnv_open("UTF-8", &open_utf8),
                                                            ucnv_close);
    if (U_FAILURE(open_utf8)) return Error{"no UTF-8 converter"};
    // Four bytes per input byte is more than these targets need, as ASCII doubles in UTF-16; the
    // extra 16 keep the buffer non-empty for an empty name.
    std::string out(utf8.size() * 4 + 16, '\0');
    char* target = out.data();
    const char* source = utf8.data();
    // ICU uses its own pivot buffer when the pivot pointers are null, which it allows only with
    // flush set. It does nothing if status already holds a failure, so the check below also covers
    // setting the callback.
    ucnv_convertEx(converter.get(), from.get(), &target, out.data() + out.size(), &source,
                   utf8.data() + utf8.size(), nullptr, nullptr, nullptr, nullptr, true, true,
                   &status);
    if (U_FAILURE(status)) return Error{std::string("cannot encode the name in ") + to};
    out.resize(static_cast<std::size_t>(target - out.data()));
    return out;
}

}  // namespace

Result<std::string> encode_name(std::string_view name, NameEncoding encoding) {
    switch (encoding) {
        case NameEncoding::kUtf8:
            return std::string(name);
        case NameEncoding::kUtf8Bom:
            return "\xEF\xBB\xBF" + std::string(name);
        // "A" becomes FF FE 41 00; the mark counts towards the field's length.
        case NameEncoding::kUtf16Le: {
            Result<std::string> body = convert(name, "UTF-16LE");
            if (!body) return body;
            return "\xFF\xFE" + *body;
        }
        case NameEncoding::kUtf16Be: {
            Result<std::string> body = convert(name, "UTF-16BE");
            if (!body) return body;
            return "\xFE\xFF" + *body;
        }
        case NameEncoding::kWindows1256:
            return convert(name, "windows-1256");
    }
    // Reached only by a value outside the enumerators, since each case returns.
    return Error{"unknown name encoding"};
}

}  // namespace halvex
