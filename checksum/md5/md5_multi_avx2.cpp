// 8 MD5 lanes in 256-bit registers (AVX2), or 16 as two sets of 8 digested
// side by side.  Compiled with -mavx2; called only where the processor and
// the operating system offer it.
#include <immintrin.h>

#include "md5_multi_paths.h"
#include "md5_multi_rounds.h"

namespace {

struct Avx2 {
    using Reg = __m256i;
    static constexpr std::size_t LANES = 8;

    static LUMO_MD5_LANES_INLINE Reg load(const std::uint32_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }

    // The lanes not in `lanes` keep the words they have.
    static LUMO_MD5_LANES_INLINE void store_lanes(std::uint32_t* p, Reg v, std::uint32_t lanes) {
        const Reg bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
        const Reg keep = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(lanes)), bits), bits);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_blendv_epi8(load(p), v, keep));
    }

    static LUMO_MD5_LANES_INLINE Reg add(Reg x, Reg y) { return _mm256_add_epi32(x, y); }

    static LUMO_MD5_LANES_INLINE Reg constant(std::uint32_t k) { return _mm256_set1_epi32(static_cast<int>(k)); }

    // x as it stands: the compiler may not regroup additions across this.
    static LUMO_MD5_LANES_INLINE void settle(Reg& x) { asm("" : "+x"(x)); }

    // a plus the round function of b, c, d, with as few operations after b
    // (the word the step before has just made) as the form allows:
    //   F = ((c ^ d) & b) ^ d                      two after b
    //   G = (c & ~d) + (b & d), the disjoint halves
    //       added to a one at a time                one after b
    //   H = (c ^ d) ^ b                            one after b
    //   I = ((d ^ ~0) | b) ^ c                     two after b
    template <int R>
    static LUMO_MD5_LANES_INLINE Reg add_round(Reg a, Reg b, Reg c, Reg d) {
        if constexpr (R == 0) {
            return _mm256_add_epi32(a, _mm256_xor_si256(_mm256_and_si256(_mm256_xor_si256(c, d), b), d));
        } else if constexpr (R == 1) {
            Reg part = _mm256_add_epi32(a, _mm256_andnot_si256(d, c));
            settle(part);
            return _mm256_add_epi32(part, _mm256_and_si256(d, b));
        } else if constexpr (R == 2) {
            return _mm256_add_epi32(a, _mm256_xor_si256(_mm256_xor_si256(c, d), b));
        } else {
            const Reg not_d = _mm256_xor_si256(d, _mm256_set1_epi32(-1));
            return _mm256_add_epi32(a, _mm256_xor_si256(_mm256_or_si256(not_d, b), c));
        }
    }

    template <int S>
    static LUMO_MD5_LANES_INLINE Reg rotl(Reg x) {
        return _mm256_or_si256(_mm256_slli_epi32(x, S), _mm256_srli_epi32(x, 32 - S));
    }

    // The blocks of 8 lanes, word by word: m[j] holds word j of every lane.
    // Each half h of a block (words 8h .. 8h + 7) is an 8 x 8 transpose: r[i]
    // holds lane i's eight words in two 128-bit halves of four.  The 32-bit
    // and 64-bit unpacks make, in every half q, u[4g + w] = words 4q + w of
    // lanes 4g .. 4g + 3; the half permutes put half q of u[w] and u[4 + w]
    // together as word 4q + w of all eight lanes.
    static LUMO_MD5_LANES_INLINE void load_block(const unsigned char* const* p, Reg m[16]) {
        for (int h = 0; h < 2; ++h) {
            Reg r[8];
            for (int i = 0; i < 8; ++i) r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[i] + 32 * h));
            Reg t[8];
            for (int i = 0; i < 8; i += 2) {
                t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
                t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
            }
            Reg u[8];
            for (int i = 0; i < 8; i += 4) {
                u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
                u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
                u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
                u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
            }
            for (int w = 0; w < 4; ++w) {
                m[8 * h + w] = _mm256_permute2x128_si256(u[w], u[4 + w], 0x20);      // half 0 of each
                m[8 * h + 4 + w] = _mm256_permute2x128_si256(u[w], u[4 + w], 0x31);  // half 1 of each
            }
        }
    }
};

}  // namespace

void md5_lanes_run_avx2(Md5Lanes* group, const unsigned char* const data[MD5_LANES], std::size_t count) {
    const unsigned char* p[MD5_LANES];
    std::size_t step[MD5_LANES];
    const std::uint32_t mask = md5_rounds::lanes_of(data, p, step);
    if (mask == 0 || count == 0) return;
    const std::uint32_t low = mask & 0xFFu;
    const std::uint32_t high = mask >> 8;
    if (low != 0 && high != 0) {
        md5_rounds::run<Avx2, 2>(group, 0, p, step, mask, count);
    } else if (low != 0) {
        md5_rounds::run<Avx2, 1>(group, 0, p, step, low, count);
    } else {
        md5_rounds::run<Avx2, 1>(group, 8, p, step, high, count);
    }
    md5_rounds::count_blocks(group, mask, count);
}
