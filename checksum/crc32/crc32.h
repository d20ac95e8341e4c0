// CRC-32 (ISO 3309, ITU-T V.42, IEEE 802.3): reflected, polynomial
// 0xEDB88320, register starting at all ones, result complemented.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t CRC32_POLYNOMIAL = 0xEDB88320u;
constexpr std::uint32_t CRC32_INITIAL = 0xFFFFFFFFu;

// One byte into the register.
std::uint32_t crc32_update(std::uint32_t crc, unsigned char byte);

// A run of bytes into the register; the fastest path the processor offers.
std::uint32_t crc32_update_block(std::uint32_t crc, const void* bytes, std::size_t length);

// The result of a register: its bitwise complement.
inline std::uint32_t crc32_finish(std::uint32_t crc) { return ~crc; }
