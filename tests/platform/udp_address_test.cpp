// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/udp_address.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

// Checks the address parser from both sides: accepted texts are compared field by field, refused
// ones by the message they give. Both tests are tables, so a new form or mistake needs only a new
// row. An ASSERT that fails ends the whole test, leaving the later rows unchecked.
TEST(UdpAddress, ReadsEveryPartOfTheForm) {
    struct Case {
        const char* text;
        const char* group;
        std::uint16_t port;
        const char* source;  // "" for none
        const char* interface;
    };
    const Case cases[] = {
        {"udp://239.1.2.3:5000", "239.1.2.3", 5000, "", ""},
        {"rtp://239.1.2.3:1234", "239.1.2.3", 1234, "", ""},
        {"udp://10.0.0.9@232.0.0.1:65535?interface=eth0", "232.0.0.1", 65535, "10.0.0.9", "eth0"},
        {"udp://0.0.0.0:1", "0.0.0.0", 1, "", ""},
        {"udp://127.0.0.1:5004", "127.0.0.1", 5004, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Result<UdpAddress> a = UdpAddress::parse(c.text);
        // Has to stop here on failure, as the lines below dereference the result.
        ASSERT_TRUE(a) << a.error();
        EXPECT_EQ(ipv4_text(a->group), c.group);
        EXPECT_EQ(a->port, c.port);
        // The source is optional, so an absent one is turned into "" to match the table.
        EXPECT_EQ(a->source ? ipv4_text(*a->source) : "", c.source);
        EXPECT_EQ(a->interface, c.interface);
        // The text is kept as it was given, scheme and options included.
        EXPECT_EQ(a->text, c.text);
    }
}

// Each mistake is named, and every text shows the form.
TEST(UdpAddress, SaysWhatIsWrong) {
    // Only a telling fragment of each message is listed. 70000 must be refused rather than cut to
    // 16 bits, where it would become 4464, and 50x must not pass as 50. The two rows with an empty
    // source show that the suggested address keeps the scheme that was typed.
    const std::pair<const char*, const char*> cases[] = {
        {"udp://239.1.2.3", "no port"},
        {"udp://239.1.2.3:0", "the port must be a number from 1 to 65535"},
        {"udp://239.1.2.3:70000", "the port must be a number from 1 to 65535"},
        {"udp://239.1.2.3:50x", "the port must be a number from 1 to 65535"},
        {"udp://tv.example:5000", "\"tv.example\" is not an IPv4 address"},
        {"udp://1.2.3@239.1.2.3:5000", "the source \"1.2.3\" is not an IPv4 address"},
        {"udp://239.1.2.3:5000?ttl=3", "the only option is interface=NAME"},
        {"udp://10.0.0.1@192.168.1.5:5000", "is given only with a multicast group"},
        {"udp://192.168.1.5:5000?interface=eth0", "is a unicast address"},
        {"udp://@239.1.2.3:1234", "leave it out: udp://239.1.2.3:1234"},
        {"rtp://@239.1.2.3:1234", "leave it out: rtp://239.1.2.3:1234"},
        {"udp://255.255.255.255:5000", "broadcasts are not received"},
    };
    for (const auto& [text, what] : cases) {
        SCOPED_TRACE(text);
        const Result<UdpAddress> a = UdpAddress::parse(text);
        ASSERT_FALSE(a);
        EXPECT_NE(a.error().find(what), std::string::npos) << a.error();
        EXPECT_NE(a.error().find("udp://[SOURCE@]GROUP:PORT[?interface=NAME]"), std::string::npos);
    }
}

}  // namespace
}  // namespace halvex
