// 16 MD5 lanes in 512-bit registers (AVX-512F): vprold rotates, vpternlogd
// gives each round function in one instruction.  Compiled with -mavx512f;
// called only where the processor and the operating system offer it.
#include <immintrin.h>

#include "md5_multi_paths.h"
#include "md5_multi_rounds.h"

namespace {

// The round functions F, G, H, I of b, c, d as truth tables of vpternlogd
// with the operands in the order d, c, b (standing for 0xF0, 0xCC, 0xAA):
//   F = (b & c) | (~b & d)   0xD8
//   G = (b & d) | (c & ~d)   0xAC
//   H = b ^ c ^ d            0x96
//   I = c ^ (b | ~d)         0x63
// The instruction overwrites its first operand, so the copy it needs is one
// of d, ready long before, rather than of b, the word just made.
constexpr int ROUND_TABLE[4] = {0xD8, 0xAC, 0x96, 0x63};

// The intrinsics that leave a part of their result undefined (the unmasked
// rotates, unpacks and shuffles) draw a false -Wmaybe-uninitialized from
// g++ 12; their zero-masked forms with every lane selected compile to the
// same instructions.
constexpr __mmask16 ALL = 0xFFFF;
constexpr __mmask8 ALL64 = 0xFF;

struct Avx512 {
    using Reg = __m512i;
    static constexpr std::size_t LANES = 16;

    static LUMO_MD5_LANES_INLINE Reg load(const std::uint32_t* p) { return _mm512_loadu_si512(p); }

    static LUMO_MD5_LANES_INLINE void store_lanes(std::uint32_t* p, Reg v, std::uint32_t lanes) {
        _mm512_mask_storeu_epi32(p, static_cast<__mmask16>(lanes), v);
    }

    static LUMO_MD5_LANES_INLINE Reg add(Reg x, Reg y) { return _mm512_add_epi32(x, y); }

    static LUMO_MD5_LANES_INLINE Reg constant(std::uint32_t k) { return _mm512_set1_epi32(static_cast<int>(k)); }

    // x as it stands: the compiler may not regroup additions across this.
    static LUMO_MD5_LANES_INLINE void settle(Reg& x) { asm("" : "+v"(x)); }

    template <int R>
    static LUMO_MD5_LANES_INLINE Reg add_round(Reg a, Reg b, Reg c, Reg d) {
        constexpr int table = ROUND_TABLE[R];  // a plain constant, as the unoptimised form of the intrinsic needs
        return _mm512_add_epi32(a, _mm512_ternarylogic_epi32(d, c, b, table));
    }

    template <int S>
    static LUMO_MD5_LANES_INLINE Reg rotl(Reg x) {
        return _mm512_maskz_rol_epi32(ALL, x, S);
    }

    // The blocks of 16 lanes, word by word: m[j] holds word j of every
    // lane.  r[i] holds lane i's words 0..15 in four 128-bit quarters of
    // four words.  The 32-bit and 64-bit unpacks make, in every quarter q,
    // u[4g + w] = words 4q + w of lanes 4g .. 4g + 3; the two quarter
    // shuffles then gather quarter q of u[w], u[4 + w], u[8 + w], u[12 + w]
    // into m[4q + w].
    static LUMO_MD5_LANES_INLINE void load_block(const unsigned char* const* p, Reg m[16]) {
        Reg r[16];
        for (int i = 0; i < 16; ++i) r[i] = _mm512_loadu_si512(p[i]);
        Reg t[16];
        for (int i = 0; i < 16; i += 2) {
            t[i] = _mm512_maskz_unpacklo_epi32(ALL, r[i], r[i + 1]);
            t[i + 1] = _mm512_maskz_unpackhi_epi32(ALL, r[i], r[i + 1]);
        }
        Reg u[16];
        for (int i = 0; i < 16; i += 4) {
            u[i] = _mm512_maskz_unpacklo_epi64(ALL64, t[i], t[i + 2]);
            u[i + 1] = _mm512_maskz_unpackhi_epi64(ALL64, t[i], t[i + 2]);
            u[i + 2] = _mm512_maskz_unpacklo_epi64(ALL64, t[i + 1], t[i + 3]);
            u[i + 3] = _mm512_maskz_unpackhi_epi64(ALL64, t[i + 1], t[i + 3]);
        }
        for (int w = 0; w < 4; ++w) {
            const Reg v0 = _mm512_maskz_shuffle_i32x4(ALL, u[w], u[4 + w], 0x44);      // quarters 0, 1 of each
            const Reg v1 = _mm512_maskz_shuffle_i32x4(ALL, u[w], u[4 + w], 0xEE);      // quarters 2, 3 of each
            const Reg v2 = _mm512_maskz_shuffle_i32x4(ALL, u[8 + w], u[12 + w], 0x44);
            const Reg v3 = _mm512_maskz_shuffle_i32x4(ALL, u[8 + w], u[12 + w], 0xEE);
            m[w] = _mm512_maskz_shuffle_i32x4(ALL, v0, v2, 0x88);       // quarter 0 of the four
            m[4 + w] = _mm512_maskz_shuffle_i32x4(ALL, v0, v2, 0xDD);   // quarter 1
            m[8 + w] = _mm512_maskz_shuffle_i32x4(ALL, v1, v3, 0x88);   // quarter 2
            m[12 + w] = _mm512_maskz_shuffle_i32x4(ALL, v1, v3, 0xDD);  // quarter 3
        }
    }
};

}  // namespace

void md5_lanes_run_avx512(Md5Lanes* group, const unsigned char* const data[MD5_LANES], std::size_t count) {
    const unsigned char* p[MD5_LANES];
    std::size_t step[MD5_LANES];
    const std::uint32_t mask = md5_rounds::lanes_of(data, p, step);
    if (mask == 0 || count == 0) return;
    md5_rounds::run<Avx512, 1>(group, 0, p, step, mask, count);
    md5_rounds::count_blocks(group, mask, count);
}
