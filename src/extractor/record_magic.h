#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace halvex {

// The six bytes that open every broadcast record.
inline constexpr std::array<std::uint8_t, 6> kRecordMagic = {0xCA, 0xFE, 0xC0, 0xDE, 0xF0, 0x0D};

// Finds record magics in a byte stream that arrives in pieces: equivalent to pushing every
// byte into a six-byte sliding window and testing the window, but it skips to the next
// 0xCA with memchr. The magic has no prefix that is also a suffix, so after a mismatch the
// match can only restart at the mismatching byte itself.
class MagicScanner {
public:
    // Consumes bytes up to and including the first completed magic. Returns the number of
    // bytes consumed and sets `found` when a magic completed at the last consumed byte.
    std::size_t scan(std::span<const std::uint8_t> bytes, bool& found) {
        found = false;
        std::size_t i = 0;
        const std::size_t n = bytes.size();
        while (i < n) {
            if (matched_ == 0) {
                const void* hit = std::memchr(bytes.data() + i, kRecordMagic[0], n - i);
                if (hit == nullptr) return n;
                i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes.data());
            }
            const std::uint8_t b = bytes[i++];
            if (b == kRecordMagic[matched_]) {
                if (++matched_ == kRecordMagic.size()) {
                    matched_ = 0;
                    found = true;
                    return i;
                }
            } else {
                matched_ = (b == kRecordMagic[0]) ? 1 : 0;
            }
        }
        return n;
    }

    // Counts the magics completed within `bytes`.
    std::uint64_t count(std::span<const std::uint8_t> bytes) {
        std::uint64_t total = 0;
        while (!bytes.empty()) {
            bool found;
            bytes = bytes.subspan(scan(bytes, found));
            total += found;
        }
        return total;
    }

    void reset() { matched_ = 0; }
    // Bytes of a possible magic seen at the end of the input so far (0 to 5).
    std::size_t partial() const { return matched_; }

private:
    std::size_t matched_ = 0;
};

}  // namespace halvex
