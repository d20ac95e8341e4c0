// hex_to_digest and digest_to_hex.
//
// Properties:
//  - any 16 bytes written with capacity 33 give 32 small hexadecimal digits
//    and a NUL, and read back to the same bytes; capital digits read the same;
//  - every capacity from 0 to 40 writes exactly the pairs that fit, a NUL
//    when a byte is left, and nothing beyond the capacity (the output area
//    is a heap block of exactly that size);
//  - an arbitrary text gives the 16 bytes of the nibble rule (0-9, a-f, A-F;
//    any other character and every character missing after the NUL count as
//    0) and is never read past its NUL (the text is a heap block of exactly
//    its length and the NUL).
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_common.h"
#include "md5.h"

namespace {

const char DIGITS[] = "0123456789abcdef";

unsigned nibble(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return 0;
}

void check_text_to_digest(const std::string& text) {
    const std::string c = fuzz::c_text(text);
    std::unique_ptr<char[]> exact(new char[c.size() + 1]);
    std::memcpy(exact.get(), c.c_str(), c.size() + 1);
    unsigned char got[MD5_DIGEST_SIZE];
    hex_to_digest(got, exact.get());
    std::string padded = c.substr(0, 32);
    padded.resize(32, '\0');
    for (std::size_t i = 0; i < MD5_DIGEST_SIZE; ++i) {
        FUZZ_CHECK(got[i] == ((nibble(padded[2 * i]) << 4) | nibble(padded[2 * i + 1])));
    }
}

void check_digest(const unsigned char digest[MD5_DIGEST_SIZE]) {
    char full[MD5_HEX_CAP];
    digest_to_hex(digest, full, sizeof full);
    FUZZ_CHECK(full[32] == '\0');
    for (std::size_t i = 0; i < MD5_DIGEST_SIZE; ++i) {
        FUZZ_CHECK(full[2 * i] == DIGITS[digest[i] >> 4]);
        FUZZ_CHECK(full[2 * i + 1] == DIGITS[digest[i] & 15]);
    }
    unsigned char back[MD5_DIGEST_SIZE];
    hex_to_digest(back, full);
    FUZZ_CHECK(std::memcmp(back, digest, MD5_DIGEST_SIZE) == 0);

    char upper[MD5_HEX_CAP];
    for (std::size_t i = 0; i < MD5_HEX_CAP; ++i) {
        upper[i] = full[i] >= 'a' && full[i] <= 'f' ? static_cast<char>(full[i] - 'a' + 'A') : full[i];
    }
    hex_to_digest(back, upper);
    FUZZ_CHECK(std::memcmp(back, digest, MD5_DIGEST_SIZE) == 0);

    // Whatever follows the 32 digits is not looked at.
    std::string longer = std::string(full) + "zz 1234";
    hex_to_digest(back, longer.c_str());
    FUZZ_CHECK(std::memcmp(back, digest, MD5_DIGEST_SIZE) == 0);

    for (std::size_t capacity = 0; capacity <= 40; ++capacity) {
        std::unique_ptr<char[]> out(new char[capacity + 1]);
        std::memset(out.get(), '#', capacity + 1);
        digest_to_hex(digest, out.get(), capacity);
        std::size_t pairs = capacity / 2 < MD5_DIGEST_SIZE ? capacity / 2 : MD5_DIGEST_SIZE;
        FUZZ_CHECK(std::memcmp(out.get(), full, 2 * pairs) == 0);
        std::size_t used = 2 * pairs;
        if (used < capacity) {
            FUZZ_CHECK(out[used] == '\0');
            ++used;
        }
        for (std::size_t i = used; i <= capacity; ++i) FUZZ_CHECK(out[i] == '#');
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    check_text_to_digest(bytes);
    if (size >= MD5_DIGEST_SIZE) check_digest(data);
    return 0;
}
