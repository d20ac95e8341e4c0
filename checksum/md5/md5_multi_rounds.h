// The MD5 compression function over vector registers, written once for
// every register width: `Ops` (defined by each path's file) gives the
// register type, its loads, the additions, the round functions and the
// rotates.  Read only by the path files, each compiled for its own
// instructions; everything here has internal linkage, so each file keeps
// its own copy, and includes nothing beyond these headers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "md5_multi.h"

#define LUMO_MD5_LANES_INLINE __attribute__((always_inline)) inline

namespace {
namespace md5_rounds {

// The 64 steps: the additive constant, the rotate and the message word.
constexpr std::uint32_t K[64] = {
    0xd76aa478u, 0xe8c7b756u, 0x242070dbu, 0xc1bdceeeu, 0xf57c0fafu, 0x4787c62au, 0xa8304613u, 0xfd469501u,
    0x698098d8u, 0x8b44f7afu, 0xffff5bb1u, 0x895cd7beu, 0x6b901122u, 0xfd987193u, 0xa679438eu, 0x49b40821u,
    0xf61e2562u, 0xc040b340u, 0x265e5a51u, 0xe9b6c7aau, 0xd62f105du, 0x02441453u, 0xd8a1e681u, 0xe7d3fbc8u,
    0x21e1cde6u, 0xc33707d6u, 0xf4d50d87u, 0x455a14edu, 0xa9e3e905u, 0xfcefa3f8u, 0x676f02d9u, 0x8d2a4c8au,
    0xfffa3942u, 0x8771f681u, 0x6d9d6122u, 0xfde5380cu, 0xa4beea44u, 0x4bdecfa9u, 0xf6bb4b60u, 0xbebfbc70u,
    0x289b7ec6u, 0xeaa127fau, 0xd4ef3085u, 0x04881d05u, 0xd9d4d039u, 0xe6db99e5u, 0x1fa27cf8u, 0xc4ac5665u,
    0xf4292244u, 0x432aff97u, 0xab9423a7u, 0xfc93a039u, 0x655b59c3u, 0x8f0ccc92u, 0xffeff47du, 0x85845dd1u,
    0x6fa87e4fu, 0xfe2ce6e0u, 0xa3014314u, 0x4e0811a1u, 0xf7537e82u, 0xbd3af235u, 0x2ad7d2bbu, 0xeb86d391u,
};

constexpr int ROTATE[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Round r reads word (FIRST[r] + STRIDE[r] * i) mod 16 at its step i.
constexpr int FIRST[4] = {0, 1, 5, 0};
constexpr int STRIDE[4] = {1, 5, 3, 7};

// Step I on the four words s of one set of lanes.  The word it replaces
// moves back one place each step: a, d, c, b, a, ...; the newest word (b of
// the step) follows it, then c and d.  Everything but the round function's
// use of b and what comes after can start while the step before runs: the
// sum a + x + k is made first and settled (Ops::settle), since the
// compiler would otherwise regroup the additions and put the message word
// and the constant after the round function, on the path from one step to
// the next.
template <class Ops, int I>
LUMO_MD5_LANES_INLINE void step(typename Ops::Reg* s, const typename Ops::Reg* m) {
    constexpr int round = I / 16;
    constexpr int t = (4 - I % 4) % 4;
    constexpr int word = (FIRST[round] + STRIDE[round] * (I % 16)) % 16;
    typename Ops::Reg& a = s[t];
    const typename Ops::Reg b = s[(t + 1) % 4];
    const typename Ops::Reg c = s[(t + 2) % 4];
    const typename Ops::Reg d = s[(t + 3) % 4];
    a = Ops::add(a, Ops::add(m[word], Ops::constant(K[I])));
    Ops::settle(a);
    a = Ops::template add_round<round>(a, b, c, d);
    a = Ops::add(Ops::template rotl<ROTATE[round][I % 4]>(a), b);
}

// Steps I to 63 on G sets of lanes, the sets' steps taken in turn, so that
// the processor runs G independent chains at once.
template <class Ops, int G, int I>
LUMO_MD5_LANES_INLINE void steps(typename Ops::Reg (&s)[G][4], const typename Ops::Reg (&m)[G][16]) {
    step<Ops, I>(s[0], m[0]);
    if constexpr (G > 1) step<Ops, I>(s[1], m[1]);
    if constexpr (I + 1 < 64) steps<Ops, G, I + 1>(s, m);
}

// Lanes first .. first + G * Ops::LANES - 1 of the group, `count` blocks:
// p[i] is where lane i's next block is, and it moves on by step[i] bytes a
// block (64, or 0 for a lane that reads a block of zeros in place of data).
// Only the lanes of `mask` (bit i for lane first + i) get their new state.
template <class Ops, int G>
void run(Md5Lanes* group, std::size_t first, const unsigned char** p, const std::size_t* step,
         std::uint32_t mask, std::size_t count) {
    using Reg = typename Ops::Reg;
    constexpr std::size_t L = Ops::LANES;
    std::uint32_t* const words[4] = {group->a + first, group->b + first, group->c + first, group->d + first};

    Reg s[G][4];
    for (int g = 0; g < G; ++g) {
        for (int w = 0; w < 4; ++w) s[g][w] = Ops::load(words[w] + g * L);
    }
    Reg start[G][4];
    for (std::size_t n = 0; n < count; ++n) {
        Reg m[G][16];
        for (int g = 0; g < G; ++g) {
            Ops::load_block(p + first + g * L, m[g]);
            for (int w = 0; w < 4; ++w) start[g][w] = s[g][w];
        }
        for (std::size_t i = first; i < first + G * L; ++i) p[i] += step[i];
        steps<Ops, G, 0>(s, m);
        for (int g = 0; g < G; ++g) {
            for (int w = 0; w < 4; ++w) s[g][w] = Ops::add(s[g][w], start[g][w]);
        }
    }

    for (int g = 0; g < G; ++g) {
        const std::uint32_t lanes = (mask >> (g * L)) & ((std::uint32_t{1} << L) - 1);
        for (int w = 0; w < 4; ++w) Ops::store_lanes(words[w] + g * L, s[g][w], lanes);
    }
}

// A block of zeros that the lanes without data read in place of one.
const unsigned char ZERO_BLOCK[MD5_BLOCK_SIZE] = {};

// Where each lane reads and how far it moves a block: the lanes given data
// read it, the others read ZERO_BLOCK and stay.  Returns the lanes given
// data, bit i for lane i.
inline std::uint32_t lanes_of(const unsigned char* const data[MD5_LANES], const unsigned char** p,
                              std::size_t* step) {
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < MD5_LANES; ++i) {
        if (data[i] != nullptr) {
            mask |= std::uint32_t{1} << i;
            p[i] = data[i];
            step[i] = MD5_BLOCK_SIZE;
        } else {
            p[i] = ZERO_BLOCK;
            step[i] = 0;
        }
    }
    return mask;
}

// The byte counts of the lanes of `mask` after `count` blocks.
inline void count_blocks(Md5Lanes* group, std::uint32_t mask, std::size_t count) {
    for (std::size_t i = 0; i < MD5_LANES; ++i) {
        if (mask & (std::uint32_t{1} << i)) group->count[i] += std::uint64_t{count} * MD5_BLOCK_SIZE;
    }
}

}  // namespace md5_rounds
}  // namespace
