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

// The register after `length` zero bytes, in a few steps whatever the
// length.
std::uint32_t crc32_shift(std::uint32_t crc, std::uint64_t length);

// Runs digested apart, joined: the register after A then B, from the
// register after A and `piece` = crc32_update_block(0, B, |B|), the register
// of B alone started at 0.
inline std::uint32_t crc32_join(std::uint32_t crc_a, std::uint32_t piece, std::uint64_t length) {
    return crc32_shift(crc_a, length) ^ piece;
}

// The result of a register: its bitwise complement.
inline std::uint32_t crc32_finish(std::uint32_t crc) { return ~crc; }

// The paths behind crc32_update_block, for tests and benchmarks.  Each
// gives the register that crc32_update gives byte by byte.
//   crc32_update_table: portable, tables of 256 entries, several bytes a step.
//   crc32_update_clmul: carry-less multiply folding on 128-bit registers
//     (x86-64 with PCLMULQDQ and SSE4.1), runs of 64 bytes and more.
//   crc32_update_clmul256: the same on 256-bit registers (AVX2 and
//     VPCLMULQDQ), runs of 256 bytes and more.
//   crc32_update_clmul512: the same on 512-bit registers (AVX-512F/VL and
//     VPCLMULQDQ), runs of 256 bytes and more.
// Each may be called on any processor: where its instructions are not built
// or not available (the *_available queries), and on runs shorter than it
// takes, it does the work on the next narrower path, down to the table.
// crc32_update_block takes the widest path available.  The processor is
// examined once, on the first call.
std::uint32_t crc32_update_table(std::uint32_t crc, const void* bytes, std::size_t length);
std::uint32_t crc32_update_clmul(std::uint32_t crc, const void* bytes, std::size_t length);
std::uint32_t crc32_update_clmul256(std::uint32_t crc, const void* bytes, std::size_t length);
std::uint32_t crc32_update_clmul512(std::uint32_t crc, const void* bytes, std::size_t length);
bool crc32_clmul_available();
bool crc32_clmul256_available();
bool crc32_clmul512_available();
