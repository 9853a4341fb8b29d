// SPDX-License-Identifier: GPL-3.0-or-later
#include "wifi_share/zip_layout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace halvex {
namespace {

constexpr std::uint64_t k4G = 0x100000000ULL;

std::uint64_t le(const std::string& bytes, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

std::vector<ZipMember> members_of(const std::vector<std::uint64_t>& sizes) {
    std::vector<ZipMember> members;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        members.push_back({"f" + std::to_string(i) + ".bin", sizes[i]});
    }
    return members;
}

// Every part the layout announces has the length of the bytes written for it, parts follow
// each other without gap, and place_of finds each part at its first and last byte.
TEST(ZipLayout, PartsFillTheArchiveExactly) {
    const std::vector<std::vector<std::uint64_t>> cases = {
        {},
        {0},
        {5, 0, 1000},
        {k4G - 2},          // the largest size without ZIP64
        {k4G - 1},          // the marker value itself needs ZIP64
        {5 * k4G / 4, 10},  // a 5 GiB member, then one that starts past 4 GiB
        std::vector<std::uint64_t>(65534, 1),
        std::vector<std::uint64_t>(65535, 1),  // the member count needs ZIP64
    };
    for (const auto& sizes : cases) {
        const ZipLayout layout(members_of(sizes));
        std::uint64_t at = 0;
        const auto expect_part = [&](ZipPart part, std::size_t member, std::uint64_t length) {
            for (const std::uint64_t offset : {at, at + length - 1}) {
                const ZipLayout::Place place = layout.place_of(offset);
                ASSERT_EQ(place.part, part) << sizes.size() << " members, offset " << offset;
                ASSERT_EQ(place.begin, at);
                ASSERT_EQ(place.length, length);
                if (part != ZipPart::End) {
                    ASSERT_EQ(place.member, member);
                }
            }
            at += length;
        };
        for (std::size_t i = 0; i < layout.count(); ++i) {
            ASSERT_EQ(layout.local_header_offset(i), at);
            expect_part(ZipPart::LocalHeader, i, layout.local_header(i).size());
            ASSERT_EQ(layout.data_offset(i), at);
            if (sizes[i] > 0) expect_part(ZipPart::Data, i, sizes[i]);
            ASSERT_EQ(layout.descriptor_offset(i), at);
            expect_part(ZipPart::Descriptor, i, layout.descriptor(i, 0).size());
        }
        ASSERT_EQ(layout.central_directory_offset(), at);
        for (std::size_t i = 0; i < layout.count(); ++i) {
            ASSERT_EQ(layout.central_entry_offset(i), at);
            expect_part(ZipPart::CentralEntry, i, layout.central_entry(i, 0).size());
        }
        ASSERT_EQ(layout.end_records_offset(), at);
        expect_part(ZipPart::End, 0, layout.end_records().size());
        EXPECT_EQ(layout.size(), at);
    }
}

TEST(ZipLayout, HeadersCarryTheUtf8FlagTheSizesAndTheCrcWhereDue) {
    std::vector<ZipMember> members = {{"پوشه/گزارش ۱.txt", 1234, 0x6a21, 0x5a8e}};
    const ZipLayout layout(std::move(members));
    const std::string local = layout.local_header(0);
    EXPECT_EQ(le(local, 0, 4), 0x04034b50u);
    EXPECT_EQ(le(local, 6, 2), 0x0808u);  // data descriptor, UTF-8 name
    EXPECT_EQ(le(local, 8, 2), 0u);       // stored
    EXPECT_EQ(le(local, 10, 2), 0x6a21u);
    EXPECT_EQ(le(local, 12, 2), 0x5a8eu);
    EXPECT_EQ(le(local, 14, 4), 0u);  // the CRC comes after the data
    EXPECT_EQ(le(local, 18, 4), 1234u);
    EXPECT_EQ(le(local, 22, 4), 1234u);
    EXPECT_EQ(local.substr(30), "پوشه/گزارش ۱.txt");

    const std::string descriptor = layout.descriptor(0, 0xdeadbeef);
    EXPECT_EQ(descriptor.size(), 16u);
    EXPECT_EQ(le(descriptor, 0, 4), 0x08074b50u);
    EXPECT_EQ(le(descriptor, 4, 4), 0xdeadbeefu);
    EXPECT_EQ(le(descriptor, 8, 4), 1234u);

    const std::string central = layout.central_entry(0, 0xdeadbeef);
    EXPECT_EQ(le(central, 0, 4), 0x02014b50u);
    EXPECT_EQ(le(central, 8, 2), 0x0808u);
    EXPECT_EQ(le(central, 16, 4), 0xdeadbeefu);
    EXPECT_EQ(le(central, 38, 4) >> 16, 0100644u);  // a regular file, rw-r--r--
    EXPECT_EQ(le(central, 42, 4), 0u);

    const std::string end = layout.end_records();
    EXPECT_EQ(end.size(), 22u);
    EXPECT_EQ(le(end, 0, 4), 0x06054b50u);
    EXPECT_EQ(le(end, 10, 2), 1u);
    EXPECT_EQ(le(end, 12, 4), central.size());
    EXPECT_EQ(le(end, 16, 4), layout.central_directory_offset());
}

TEST(ZipLayout, Zip64FieldsAppearWhereAValueDoesNotFit) {
    const ZipLayout layout(members_of({5 * k4G / 4, 10}));
    // The 5 GiB member: markers in the 32-bit fields, the sizes in its ZIP64 field.
    const std::string local = layout.local_header(0);
    EXPECT_EQ(le(local, 4, 2), 45u);
    EXPECT_EQ(le(local, 18, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le(local, 28, 2), 20u);
    const std::size_t extra = 30 + layout.member(0).name.size();
    EXPECT_EQ(le(local, extra, 2), 1u);
    EXPECT_EQ(le(local, extra + 2, 2), 16u);
    EXPECT_EQ(le(local, extra + 4, 8), 5 * k4G / 4);
    const std::string descriptor = layout.descriptor(0, 7);
    EXPECT_EQ(descriptor.size(), 24u);
    EXPECT_EQ(le(descriptor, 8, 8), 5 * k4G / 4);
    EXPECT_EQ(le(descriptor, 16, 8), 5 * k4G / 4);

    // The small member after it: plain sizes, but its offset needs the ZIP64 field.
    EXPECT_EQ(layout.local_header(1).size(), 30 + layout.member(1).name.size());
    EXPECT_EQ(layout.descriptor(1, 7).size(), 16u);
    const std::string central = layout.central_entry(1, 7);
    EXPECT_EQ(le(central, 24, 4), 10u);
    EXPECT_EQ(le(central, 42, 4), 0xFFFFFFFFu);
    const std::size_t central_extra = 46 + layout.member(1).name.size();
    EXPECT_EQ(le(central, central_extra, 2), 1u);
    EXPECT_EQ(le(central, central_extra + 2, 2), 8u);
    EXPECT_EQ(le(central, central_extra + 4, 8), layout.local_header_offset(1));

    // The central directory starts past 4 GiB: ZIP64 end record and locator, then the end
    // record with a marker for its offset.
    const std::string end = layout.end_records();
    ASSERT_EQ(end.size(), 56u + 20u + 22u);
    EXPECT_EQ(le(end, 0, 4), 0x06064b50u);
    EXPECT_EQ(le(end, 32, 8), 2u);
    EXPECT_EQ(le(end, 48, 8), layout.central_directory_offset());
    EXPECT_EQ(le(end, 56, 4), 0x07064b50u);
    EXPECT_EQ(le(end, 64, 8), layout.end_records_offset());
    EXPECT_EQ(le(end, 76, 4), 0x06054b50u);
    EXPECT_EQ(le(end, 76 + 16, 4), 0xFFFFFFFFu);

    // 65,535 members: the count needs the ZIP64 end record; one fewer does not.
    EXPECT_EQ(ZipLayout(members_of(std::vector<std::uint64_t>(65535, 0))).end_records().size(),
              98u);
    EXPECT_EQ(ZipLayout(members_of(std::vector<std::uint64_t>(65534, 0))).end_records().size(),
              22u);
}

TEST(DosTimeOf, ConvertsLocalTimeWithinTheFormatsRange) {
    setenv("TZ", "UTC", 1);
    tzset();
    const struct {
        std::int64_t unix_seconds;
        std::uint16_t time, date;
    } cases[] = {
        {0, 0, (1 << 5) | 1},                      // 1970: before the format's first day
        {315532800, 0, (1 << 5) | 1},              // 1980-01-01 00:00:00
        {946684803, 1, (20 << 9) | (1 << 5) | 1},  // 2000-01-01 00:00:03, two-second steps
        {1781460245, (18 << 11) | (4 << 5) | 2, (46 << 9) | (6 << 5) | 14},  // 2026-06-14 18:04:05
        {4354819200, (23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31},  // 2108: the last
    };
    for (const auto& c : cases) {
        std::uint16_t time = 1, date = 1;
        dos_time_of(c.unix_seconds, time, date);
        EXPECT_EQ(time, c.time) << c.unix_seconds;
        EXPECT_EQ(date, c.date) << c.unix_seconds;
    }
}

}  // namespace
}  // namespace halvex
