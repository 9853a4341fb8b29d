// SPDX-License-Identifier: GPL-3.0-or-later
#include "broadcast/broadcast_record.h"

#include "extractor/record_magic.h"

namespace halvex {

namespace {

// Builds a record in one string: record_bytes takes record_header's output and appends the body,
// and the header stores both lengths through put_le64, lowest byte first, so 0x0102 becomes 02 01
// and six zero bytes.
void put_le64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_magic(std::string& out) {
    out.append(kRecordMagic.begin(), kRecordMagic.end());
}

}  // namespace

std::string record_header(std::string_view name_field, std::uint64_t body_size, bool double_magic) {
    std::string out;
    // The 18 covers the two unused bytes and two 8-byte lengths; room for a second magic is
    // reserved even when one is written.
    out.reserve(2 * kRecordMagic.size() + 18 + name_field.size());
    put_magic(out);
    if (double_magic) put_magic(out);
    out.append(2, '\0');
    put_le64(out, name_field.size());
    put_le64(out, body_size);
    out.append(name_field);
    return out;
}

std::string record_bytes(std::string_view name_field, std::string_view body, bool double_magic) {
    std::string out = record_header(name_field, body.size(), double_magic);
    out.append(body);
    return out;
}

}  // namespace halvex
