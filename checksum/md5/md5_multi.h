// Several independent MD5 streams digested side by side: the lanes of a
// group, each with its own chaining words and byte count, take one 64-byte
// block apiece per step, all in lockstep, in the lanes of the processor's
// vector registers (8 lanes of 256-bit AVX2 registers, 16 of 512-bit
// AVX-512F registers).
//
// A stream moves between the scalar engine (md5.h) and a lane whenever its
// bytes fed so far are whole blocks:
//   md5_lanes_put   the stream of an Md5Context into a lane;
//   md5_lanes_blocks  `count` whole blocks for each lane given a pointer,
//                   the lanes given none left as they are;
//   md5_lanes_take  the lane's stream back into an Md5Context, which goes on
//                   with md5_feed and ends with md5_final (the padding is
//                   always the scalar engine's).
// Lanes join and leave between calls in any order; a lane that is not put
// to use is simply never given a pointer.  A stream with p bytes pending (1
// to 63) reaches a block boundary once md5_feed has taken 64 - p more bytes
// of it, and can then be put into a lane.  Everything is a fixed-size
// record; nothing is allocated.  A group and its contexts belong to one
// thread at a time.
//
// This header is read by the files compiled for the vector instructions
// too, so it holds no inline function (an inline function compiled there
// could be the copy the linker keeps for every caller).
#pragma once

#include <cstddef>
#include <cstdint>

#include "md5.h"

constexpr std::size_t MD5_LANES = 16;  // lanes of a group: the widest path's

// A group starts cleared (Md5Lanes group{}): the vector paths load the
// words of every lane, used or not, and keep those of the unused ones.
struct Md5Lanes {
    // The chaining words lane by lane (lane i's first word is a[i]), so that
    // one vector load takes a word of every lane.
    std::uint32_t a[MD5_LANES];
    std::uint32_t b[MD5_LANES];
    std::uint32_t c[MD5_LANES];
    std::uint32_t d[MD5_LANES];
    std::uint64_t count[MD5_LANES];  // bytes compressed in each lane's stream
};

// The stream of `ctx` into lane `lane` (below MD5_LANES).  It moves only
// when its bytes so far fill whole blocks: none pending, or one complete
// block pending (md5_feed keeps a last complete block until more bytes come;
// it is compressed on the way in).  Anything else (1 to 63 bytes pending, a
// lane out of range) returns false and changes nothing.
bool md5_lanes_put(Md5Lanes* group, std::size_t lane, const Md5Context* ctx);

// The stream of lane `lane` as a scalar context with no bytes pending, at
// the place where the lane is; the lane itself is left as it is.  A lane out
// of range returns false and changes nothing.
bool md5_lanes_take(const Md5Lanes* group, std::size_t lane, Md5Context* ctx);

// For every lane i whose data[i] is not null, the `count` 64-byte blocks at
// data[i] (64 * count bytes, no alignment needed) into that lane's stream;
// lanes whose data[i] is null are not touched.  Takes the widest path the
// processor and the operating system offer, chosen once, on the first call.
void md5_lanes_blocks(Md5Lanes* group, const unsigned char* const data[MD5_LANES], std::size_t count);

// The paths behind md5_lanes_blocks, narrowest first.
enum class Md5LanesPath { scalar, avx2, avx512 };

// The path md5_lanes_blocks takes.
Md5LanesPath md5_lanes_path();

// How many streams are worth gathering into a group on that path: 16 on
// either vector path (AVX2 digests two sets of 8 side by side in nearly the
// time of one), 1 on the scalar path, which digests lane after lane.  Up to
// MD5_LANES lanes may be used on any path.
std::size_t md5_lanes_worth_grouping();

// Each path alone, for tests and benchmarks; each gives the stream of the
// scalar engine in every lane.  Any of them may be called on any processor:
// where its instructions are not built or not available (the *_available
// queries), it does the work on the next narrower path.
//   scalar: md5_blocks of md5.h, lane after lane.
//   avx2:   8 lanes in 256-bit registers; with lanes in both halves of the
//           group, the two sets of 8 are digested side by side.
//   avx512: 16 lanes in 512-bit registers, with rotates (vprold) and
//           three-input logic (vpternlogd) of AVX-512F.
void md5_lanes_blocks_scalar(Md5Lanes* group, const unsigned char* const data[MD5_LANES], std::size_t count);
void md5_lanes_blocks_avx2(Md5Lanes* group, const unsigned char* const data[MD5_LANES], std::size_t count);
void md5_lanes_blocks_avx512(Md5Lanes* group, const unsigned char* const data[MD5_LANES], std::size_t count);
bool md5_lanes_avx2_available();
bool md5_lanes_avx512_available();
