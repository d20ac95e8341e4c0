// CRC-32, reflected, polynomial 0xEDB88320: the one-byte table step, a
// slicing table path for runs of bytes, and on x86-64 carry-less multiply
// folding on 128-, 256- or 512-bit registers, the widest the processor and
// the operating system offer, chosen at run time.
#include "crc32.h"

#include <cstring>

#include "byte_order.h"
#include "processor_features.h"

// LUMO_CRC32_TABLE_ONLY builds the table path alone (for comparisons).
#if defined(__GNUC__) && (defined(__x86_64__) || defined(_M_X64)) && !defined(LUMO_CRC32_TABLE_ONLY)
#define LUMO_CRC32_CLMUL 1
#include <immintrin.h>
#endif

namespace {

// ---------------------------------------------------------------------------
// Tables.  t[0] is the classic byte table: entry i is i after eight reflected
// steps.  t[k][i] is the register after byte i followed by k zero bytes, so
// t[k][i] = (t[k-1][i] >> 8) ^ t[0][t[k-1][i] & 0xFF].  A slice of W bytes
// is then one lookup per byte into W different tables, all independent.
//
// Width: 16 bytes a step.  Measured on the build machine (Xeon Skylake-SP,
// 2.0 GHz nominal, g++ 12, -O2 and -O3, 1 MiB buffer in cache, core cycles
// estimated as in bench/micro/engine_bench.cpp): slicing by 16 about 0.9
// cycles per byte, slicing by 8 about 1.27; the 16 KiB of tables still sit
// in the first-level cache.  slice<8> stays, so that CRC32_SLICE_WIDTH alone
// picks the width where the balance differs.
// ---------------------------------------------------------------------------

constexpr std::size_t CRC32_SLICE_WIDTH = 16;
constexpr std::size_t CRC32_TABLE_SIZE = 256;

struct Crc32Tables {
    std::uint32_t t[CRC32_SLICE_WIDTH][CRC32_TABLE_SIZE];
};

constexpr std::uint32_t crc32_reflected_step(std::uint32_t r) {
    return (r >> 1) ^ ((r & 1u) ? CRC32_POLYNOMIAL : 0u);
}

constexpr Crc32Tables make_tables() {
    Crc32Tables tables{};
    for (std::uint32_t i = 0; i < CRC32_TABLE_SIZE; ++i) {
        std::uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit) r = crc32_reflected_step(r);
        tables.t[0][i] = r;
    }
    for (std::size_t k = 1; k < CRC32_SLICE_WIDTH; ++k) {
        for (std::size_t i = 0; i < CRC32_TABLE_SIZE; ++i) {
            const std::uint32_t prev = tables.t[k - 1][i];
            tables.t[k][i] = (prev >> 8) ^ tables.t[0][prev & 0xFFu];
        }
    }
    return tables;
}

constexpr Crc32Tables TABLES = make_tables();

static_assert(TABLES.t[0][1] == 0x77073096u, "byte table entry 1");
static_assert(TABLES.t[0][255] == 0x2D02EF8Du, "byte table entry 255");

using bytes::load_le32;

inline std::uint32_t byte_step(std::uint32_t crc, unsigned char byte) {
    return TABLES.t[0][(crc ^ byte) & 0xFFu] ^ (crc >> 8);
}

// Lookups for the four bytes of `w`, the first of which sits `k` bytes
// before the end of the slice.
inline std::uint32_t slice_word(std::uint32_t w, std::size_t k) {
    return TABLES.t[k][w & 0xFFu] ^ TABLES.t[k - 1][(w >> 8) & 0xFFu] ^
           TABLES.t[k - 2][(w >> 16) & 0xFFu] ^ TABLES.t[k - 3][w >> 24];
}

// One slice of W bytes: the register is added to the first four, and every
// byte is looked up in the table for its distance from the slice's end.  The
// lookups of the later words do not depend on the register, so they are
// combined first and the four that do come last, which keeps the chain from
// one slice to the next down to one load and a few operations.
template <std::size_t W>
inline std::uint32_t slice(std::uint32_t crc, const unsigned char* p);

template <>
[[maybe_unused]] inline std::uint32_t slice<8>(std::uint32_t crc, const unsigned char* p) {
    const std::uint32_t rest = slice_word(load_le32(p + 4), 3);
    return rest ^ slice_word(load_le32(p) ^ crc, 7);
}

template <>
inline std::uint32_t slice<16>(std::uint32_t crc, const unsigned char* p) {
    const std::uint32_t rest = slice_word(load_le32(p + 4), 11) ^ slice_word(load_le32(p + 8), 7) ^
                               slice_word(load_le32(p + 12), 3);
    return rest ^ slice_word(load_le32(p) ^ crc, 15);
}

template <std::size_t W>
std::uint32_t slice_run(std::uint32_t crc, const unsigned char* p, std::size_t length) {
    static_assert(W <= CRC32_SLICE_WIDTH, "tables present");
    for (; length >= W; length -= W, p += W) crc = slice<W>(crc, p);
    for (; length > 0; --length, ++p) crc = byte_step(crc, *p);
    return crc;
}

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, unsigned char byte) {
    return byte_step(crc, byte);
}

std::uint32_t crc32_update_table(std::uint32_t crc, const void* bytes, std::size_t length) {
    return slice_run<CRC32_SLICE_WIDTH>(crc, static_cast<const unsigned char*>(bytes), length);
}

#if defined(LUMO_CRC32_CLMUL)

namespace {

// ---------------------------------------------------------------------------
// Folding with carry-less multiplication.
//
// Bit order.  In the reflected CRC the first message bit carries the highest
// power of x.  A 128-bit register loaded little-endian from 16 message bytes
// thus holds the polynomial sum of bit n times x^(127-n), and a 64-bit lane
// v the sum of v_i x^(63-i).  PCLMULQDQ of two lanes u, v yields the 128-bit
// register of x * u(x) * v(x): the reflected product comes out one place
// short of the register's top.
//
// Folding.  Let R = A x^64 + B be a register (A its low lane, B its high
// lane) that is followed by D more message bits before the register it is
// to be combined with.  R x^D = A x^(64+D) + B x^D, and modulo P this is
//   clmul(A, K1) ^ clmul(B, K2)   with  K1 = x^(D+31) mod P,  K2 = x^(D-33) mod P
// each stored reflected in the low 32 bits of a lane (which, as a lane,
// stands for x^32 times the residue; with the extra x from PCLMULQDQ the
// exponents come to 64 + D and D).  The products span bits 0..94 and 33..127
// of a 128-bit result, so the fold is again one register.
//
// Reflected residues.  x^k mod P, bit i standing for x^(31-i), starts at
// 0x80000000 (x^0); each multiplication by x shifts it right by one and, when
// the x^31 bit falls out, adds x^32 mod P = 0xEDB88320.  That is the plain
// bitwise CRC step, done k times by crc32_xpow below, at compile time.
//
// Main loop: four registers, 64 bytes a round; each register is folded
// over the four that follow it, D = 512.  The four are then merged into one
// (D = 128), single 16-byte blocks are folded in (D = 128), and the last
// register R is reduced to the 32-bit register, which is R x^32 mod P:
//   1. T = clmul(A, x^95 mod P) ^ (B moved to the low lane).  T stands for
//      x^32 (R x^32 mod P) modulo P; its bits 0..95 hold a 96-bit U that is
//      congruent to R x^32.
//   2. U = U1 x^64 + U0 with U1 the low 32 bits of T.  U1 x^64 becomes
//      clmul(U1, (x^63 mod P) in the lane's high half), which lands on the
//      bits of U0, so V = T ^ that product holds in bits 32..95 a W of
//      degree below 64, congruent to R x^32 (bits 0..31 are left over).
//   3. Barrett: W = W1 x^32 + W0.  The quotient q = floor(W1 x^32 / P) is
//      the upper half of W1 * mu, mu = floor(x^64 / P) (33 bits); then
//      W mod P = W0 + ((q P) mod x^32).  Both products are taken by
//      PCLMULQDQ with mu and P stored bit-reversed and placed so that q
//      comes out in bits 31..62 of the low lane and (q P) mod x^32 lines up
//      with W0 in bits 64..95, where the register is read.
// ---------------------------------------------------------------------------

constexpr std::uint32_t crc32_xpow(unsigned k) {
    std::uint32_t r = 0x80000000u;
    for (unsigned i = 0; i < k; ++i) r = crc32_reflected_step(r);
    return r;
}

constexpr std::uint64_t reverse_bits64(std::uint64_t v) {
    std::uint64_t r = 0;
    for (int i = 0; i < 64; ++i) {
        r = (r << 1) | (v & 1u);
        v >>= 1;
    }
    return r;
}

constexpr std::uint32_t reverse_bits32(std::uint32_t v) {
    return static_cast<std::uint32_t>(reverse_bits64(v) >> 32);
}

// P in the usual (not reflected) order, 33 bits: x^32 + ... + 1.
constexpr std::uint64_t CRC32_P_FULL = (std::uint64_t{1} << 32) | reverse_bits32(CRC32_POLYNOMIAL);

// floor(x^64 / P) by long division over GF(2).
constexpr std::uint64_t crc32_barrett_mu() {
    // The dividend x^64 needs 65 bits; the first subtraction is done by
    // hand: x^64 - x^32 P leaves P's lower terms shifted up by 32.
    std::uint64_t rem = (CRC32_P_FULL & 0xFFFFFFFFu) << 32;
    std::uint64_t q = std::uint64_t{1} << 32;
    for (int s = 31; s >= 0; --s) {
        if ((rem >> (32 + s)) & 1u) {
            rem ^= CRC32_P_FULL << s;
            q |= std::uint64_t{1} << s;
        }
    }
    return q;
}

// Fold constants: the pair (K1, K2) for a distance of D bits.
struct FoldPair {
    std::uint64_t lo;  // x^(D+31) mod P, for the register's low lane
    std::uint64_t hi;  // x^(D-33) mod P, for its high lane
};

constexpr FoldPair fold_by(unsigned distance) {
    return FoldPair{crc32_xpow(distance + 31), crc32_xpow(distance - 33)};
}

// 128-bit path: four 16-byte registers, each folded over the four that
// follow it (D = 4 x 128), then merged and later blocks folded in one at a
// time over the next register (D = 128).
constexpr FoldPair K_FOLD4 = fold_by(512);
constexpr FoldPair K_FOLD1 = fold_by(128);
constexpr std::uint64_t K_REDUCE_96 = crc32_xpow(95);
constexpr std::uint64_t K_REDUCE_64 = std::uint64_t{crc32_xpow(63)} << 32;
constexpr std::uint64_t K_MU = reverse_bits64(crc32_barrett_mu());        // mu, lane bits 31..63
constexpr std::uint64_t K_P = reverse_bits64(CRC32_P_FULL << 30);         // x^30 P, lane bits 1..33

static_assert(crc32_barrett_mu() == 0x104D101DFull, "floor(x^64 / P)");

constexpr std::size_t CRC32_CLMUL_MIN = 64;  // shorter runs take the table path

#define LUMO_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

LUMO_CLMUL_TARGET inline __m128i set128(FoldPair k) {
    return _mm_set_epi64x(static_cast<long long>(k.hi), static_cast<long long>(k.lo));
}

LUMO_CLMUL_TARGET inline __m128i fold(__m128i r, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(r, k, 0x00), _mm_clmulepi64_si128(r, k, 0x11));
}

LUMO_CLMUL_TARGET inline __m128i load128(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The end of every folding path: the 16-byte blocks left folded into x one
// at a time, x reduced to the 32-bit register (128 bits to 96 to 64, then
// Barrett to 32; see above), and the last bytes (fewer than 16) stepped in.
LUMO_CLMUL_TARGET inline std::uint32_t clmul_finish(__m128i x, const unsigned char* p, std::size_t length) {
    const __m128i k1 = set128(K_FOLD1);
    for (; length >= 16; length -= 16, p += 16) x = _mm_xor_si128(fold(x, k1), load128(p));

    const __m128i kr = _mm_set_epi64x(static_cast<long long>(K_REDUCE_64), static_cast<long long>(K_REDUCE_96));
    const __m128i kb = _mm_set_epi64x(static_cast<long long>(K_P), static_cast<long long>(K_MU));
    __m128i t = _mm_xor_si128(_mm_clmulepi64_si128(x, kr, 0x00), _mm_srli_si128(x, 8));
    __m128i v = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(t, _mm_set_epi32(0, 0, 0, -1)), kr, 0x10), t);
    __m128i q = _mm_clmulepi64_si128(_mm_srli_epi64(v, 32), kb, 0x00);
    q = _mm_and_si128(q, _mm_set_epi64x(0, 0x7FFFFFFF80000000ll));
    __m128i z = _mm_xor_si128(_mm_clmulepi64_si128(q, kb, 0x10), v);
    std::uint32_t crc = static_cast<std::uint32_t>(_mm_extract_epi32(z, 2));

    for (; length > 0; --length, ++p) crc = byte_step(crc, *p);
    return crc;
}

// length >= CRC32_CLMUL_MIN.
LUMO_CLMUL_TARGET std::uint32_t clmul_run(std::uint32_t crc, const unsigned char* p, std::size_t length) {
    const __m128i k4 = set128(K_FOLD4);
    const __m128i k1 = set128(K_FOLD1);

    // The register enters as the first four message bytes added in.
    __m128i x0 = _mm_xor_si128(load128(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load128(p + 16);
    __m128i x2 = load128(p + 32);
    __m128i x3 = load128(p + 48);
    p += 64;
    length -= 64;

    for (; length >= 64; length -= 64, p += 64) {
        x0 = _mm_xor_si128(fold(x0, k4), load128(p));
        x1 = _mm_xor_si128(fold(x1, k4), load128(p + 16));
        x2 = _mm_xor_si128(fold(x2, k4), load128(p + 32));
        x3 = _mm_xor_si128(fold(x3, k4), load128(p + 48));
    }

    __m128i x = _mm_xor_si128(fold(x0, k1), x1);
    x = _mm_xor_si128(fold(x, k1), x2);
    x = _mm_xor_si128(fold(x, k1), x3);
    return clmul_finish(x, p, length);
}

// ---------------------------------------------------------------------------
// Wide folding with VPCLMULQDQ: the same folds on two (256-bit) or four
// (512-bit) 16-byte lanes of a register at once, each lane with the same
// constant pair.  A round holds REGS registers; each is folded over the REGS
// that follow it.  A fold's result is ready a few cycles (about 4 to 8,
// with the XOR) after it starts, and the multiplier starts one or two a
// cycle, so a round needs some eight to sixteen independent multiplies to
// keep it busy: eight 256-bit registers, four 512-bit ones (on the build
// machine four and eight 512-bit registers measured the same).  After the
// last full round the registers are merged one into the next, the lanes of
// the one left are folded into its last lane, and clmul_finish does the
// rest.
// ---------------------------------------------------------------------------

#define LUMO_CLMUL256_TARGET __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))
#define LUMO_CLMUL512_TARGET __attribute__((target("avx512f,avx512vl,vpclmulqdq,avx2,pclmul,sse4.1")))

constexpr std::size_t CLMUL256_REGS = 8;
constexpr std::size_t CLMUL256_MIN = CLMUL256_REGS * 32;  // one full round: 256 bytes
constexpr FoldPair K_FOLD256_ROUND = fold_by(CLMUL256_REGS * 256);  // 8 registers of 256 bits ahead
constexpr FoldPair K_FOLD256_NEXT = fold_by(256);                    // the next 256-bit register

constexpr std::size_t CLMUL512_REGS = 4;
constexpr std::size_t CLMUL512_MIN = CLMUL512_REGS * 64;  // one full round: 256 bytes
constexpr FoldPair K_FOLD512_ROUND = fold_by(CLMUL512_REGS * 512);  // 4 registers of 512 bits ahead
constexpr FoldPair K_FOLD512_NEXT = fold_by(512);                    // the next 512-bit register
constexpr FoldPair K_FOLD_LANE3 = fold_by(384);                      // a lane three lanes before the last
constexpr FoldPair K_FOLD_LANE2 = fold_by(256);                      // two lanes before the last

LUMO_CLMUL256_TARGET inline __m256i load256(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

LUMO_CLMUL256_TARGET inline __m256i set256(FoldPair k) {
    return _mm256_set_epi64x(static_cast<long long>(k.hi), static_cast<long long>(k.lo),
                             static_cast<long long>(k.hi), static_cast<long long>(k.lo));
}

// r folded over the distance of k, plus next.
LUMO_CLMUL256_TARGET inline __m256i fold_add256(__m256i r, __m256i k, __m256i next) {
    const __m256i a = _mm256_clmulepi64_epi128(r, k, 0x00);
    const __m256i b = _mm256_clmulepi64_epi128(r, k, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(a, b), next);
}

// length >= CLMUL256_MIN.
LUMO_CLMUL256_TARGET std::uint32_t clmul256_run(std::uint32_t crc, const unsigned char* p, std::size_t length) {
    const __m256i k_round = set256(K_FOLD256_ROUND);
    const __m256i k_next = set256(K_FOLD256_NEXT);

    __m256i x[CLMUL256_REGS];
#pragma GCC unroll 8
    for (std::size_t i = 0; i < CLMUL256_REGS; ++i) x[i] = load256(p + 32 * i);
    x[0] = _mm256_xor_si256(x[0], _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
    p += CLMUL256_MIN;
    length -= CLMUL256_MIN;

    for (; length >= CLMUL256_MIN; length -= CLMUL256_MIN, p += CLMUL256_MIN) {
#pragma GCC unroll 8
        for (std::size_t i = 0; i < CLMUL256_REGS; ++i) x[i] = fold_add256(x[i], k_round, load256(p + 32 * i));
    }

    __m256i y = x[0];
#pragma GCC unroll 8
    for (std::size_t i = 1; i < CLMUL256_REGS; ++i) y = fold_add256(y, k_next, x[i]);
    for (; length >= 32; length -= 32, p += 32) y = fold_add256(y, k_next, load256(p));

    const __m128i lane0 = _mm256_castsi256_si128(y);
    const __m128i lane1 = _mm256_extracti128_si256(y, 1);
    return clmul_finish(_mm_xor_si128(fold(lane0, set128(K_FOLD1)), lane1), p, length);
}

LUMO_CLMUL512_TARGET inline __m512i load512(const unsigned char* p) { return _mm512_loadu_si512(p); }

// (The intrinsics that leave a part of their result undefined, such as
// _mm512_broadcast_i32x4 and _mm512_extracti64x4_epi64, draw a false
// -Wuninitialized from g++ 12; the forms here do not.)
LUMO_CLMUL512_TARGET inline __m512i set512(FoldPair k) {
    const long long lo = static_cast<long long>(k.lo);
    const long long hi = static_cast<long long>(k.hi);
    return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

// r folded over the distance of k, plus next (0x96: the three-way XOR).
LUMO_CLMUL512_TARGET inline __m512i fold_add512(__m512i r, __m512i k, __m512i next) {
    const __m512i a = _mm512_clmulepi64_epi128(r, k, 0x00);
    const __m512i b = _mm512_clmulepi64_epi128(r, k, 0x11);
    return _mm512_ternarylogic_epi64(a, b, next, 0x96);
}

// length >= CLMUL512_MIN.
LUMO_CLMUL512_TARGET std::uint32_t clmul512_run(std::uint32_t crc, const unsigned char* p, std::size_t length) {
    const __m512i k_round = set512(K_FOLD512_ROUND);
    const __m512i k_next = set512(K_FOLD512_NEXT);

    __m512i x[CLMUL512_REGS];
#pragma GCC unroll 8
    for (std::size_t i = 0; i < CLMUL512_REGS; ++i) x[i] = load512(p + 64 * i);
    x[0] = _mm512_xor_si512(x[0], _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
    p += CLMUL512_MIN;
    length -= CLMUL512_MIN;

    for (; length >= CLMUL512_MIN; length -= CLMUL512_MIN, p += CLMUL512_MIN) {
#pragma GCC unroll 8
        for (std::size_t i = 0; i < CLMUL512_REGS; ++i) x[i] = fold_add512(x[i], k_round, load512(p + 64 * i));
    }

    __m512i y = x[0];
#pragma GCC unroll 8
    for (std::size_t i = 1; i < CLMUL512_REGS; ++i) y = fold_add512(y, k_next, x[i]);
    for (; length >= 64; length -= 64, p += 64) y = fold_add512(y, k_next, load512(p));

    // Lanes 0, 1 and 2 folded over the 384, 256 and 128 bits that follow
    // each up to the end of lane 3; lane 3's constants are 0, so its
    // products vanish and lane 3 itself is added in.
    const __m512i k_lanes = _mm512_inserti32x4(
        _mm512_inserti32x4(_mm512_inserti32x4(_mm512_setzero_si512(), set128(K_FOLD_LANE3), 0),
                           set128(K_FOLD_LANE2), 1),
        set128(K_FOLD1), 2);
    const __m512i lane3 = _mm512_maskz_mov_epi64(0xC0, y);
    const __m512i folded = fold_add512(y, k_lanes, lane3);
    const __m256i half = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xF, folded, 0),
                                          _mm512_maskz_extracti64x4_epi64(0xF, folded, 1));
    const __m128i x1 = _mm_xor_si128(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
    return clmul_finish(x1, p, length);
}

// The paths from narrowest to widest; each later one needs every feature
// of the ones before it.
enum class ClmulPath { table, clmul, clmul256, clmul512 };

// A path needs every instruction set it uses enabled by the system as
// well (processor_features.h): the wide ones need avx2 or avx512f besides
// vpclmulqdq, so a processor feature the system does not enable never
// selects them.
ClmulPath best_path() {
    static const ClmulPath path = [] {
        const processor::Features& has = processor::features();
        if (!has.pclmul || !has.sse41) return ClmulPath::table;
        if (!has.avx2 || !has.vpclmulqdq) return ClmulPath::clmul;
        if (!has.avx512f || !has.avx512vl) return ClmulPath::clmul256;
        return ClmulPath::clmul512;
    }();
    return path;
}

// The widest path up to `widest` that the processor offers and that the
// run is long enough for.
std::uint32_t run_on(ClmulPath widest, std::uint32_t crc, const void* bytes, std::size_t length) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    const ClmulPath best = best_path();
    const ClmulPath path = best < widest ? best : widest;
    if (path >= ClmulPath::clmul512 && length >= CLMUL512_MIN) return clmul512_run(crc, p, length);
    if (path >= ClmulPath::clmul256 && length >= CLMUL256_MIN) return clmul256_run(crc, p, length);
    if (path >= ClmulPath::clmul && length >= CRC32_CLMUL_MIN) return clmul_run(crc, p, length);
    return slice_run<CRC32_SLICE_WIDTH>(crc, p, length);
}

}  // namespace

bool crc32_clmul_available() { return best_path() >= ClmulPath::clmul; }
bool crc32_clmul256_available() { return best_path() >= ClmulPath::clmul256; }
bool crc32_clmul512_available() { return best_path() >= ClmulPath::clmul512; }

std::uint32_t crc32_update_clmul(std::uint32_t crc, const void* bytes, std::size_t length) {
    return run_on(ClmulPath::clmul, crc, bytes, length);
}

std::uint32_t crc32_update_clmul256(std::uint32_t crc, const void* bytes, std::size_t length) {
    return run_on(ClmulPath::clmul256, crc, bytes, length);
}

std::uint32_t crc32_update_clmul512(std::uint32_t crc, const void* bytes, std::size_t length) {
    return run_on(ClmulPath::clmul512, crc, bytes, length);
}

std::uint32_t crc32_update_block(std::uint32_t crc, const void* bytes, std::size_t length) {
    return run_on(ClmulPath::clmul512, crc, bytes, length);
}

#else

bool crc32_clmul_available() { return false; }
bool crc32_clmul256_available() { return false; }
bool crc32_clmul512_available() { return false; }

std::uint32_t crc32_update_clmul(std::uint32_t crc, const void* bytes, std::size_t length) {
    return crc32_update_table(crc, bytes, length);
}

std::uint32_t crc32_update_clmul256(std::uint32_t crc, const void* bytes, std::size_t length) {
    return crc32_update_table(crc, bytes, length);
}

std::uint32_t crc32_update_clmul512(std::uint32_t crc, const void* bytes, std::size_t length) {
    return crc32_update_table(crc, bytes, length);
}

std::uint32_t crc32_update_block(std::uint32_t crc, const void* bytes, std::size_t length) {
    return crc32_update_table(crc, bytes, length);
}

#endif

// ---------------------------------------------------------------------------
// Zero bytes in one step.  The register is a polynomial over GF(2) in
// reflected order (bit 31 the constant term); a zero byte multiplies it by x^8
// modulo the polynomial, so n zero bytes multiply it by x^(8n) mod P.  That
// power is the product of the powers x^(8 * 2^k) for the bits k of n, which
// a table made at compile time holds.
// ---------------------------------------------------------------------------

namespace {

constexpr std::uint32_t X0 = 0x80000000u;  // the polynomial 1

// a * b mod P.
constexpr std::uint32_t multiply_mod(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t bit = X0; bit != 0; bit >>= 1) {
        if (a & bit) product ^= b;
        b = (b & 1u) ? (b >> 1) ^ CRC32_POLYNOMIAL : b >> 1;  // b * x
    }
    return product;
}

struct PowerTable {
    std::uint32_t power[64];  // x^(8 * 2^k) mod P
};

constexpr PowerTable make_powers() {
    PowerTable t{};
    std::uint32_t p = X0 >> 8;  // x^8
    for (int k = 0; k < 64; ++k) {
        t.power[k] = p;
        p = multiply_mod(p, p);
    }
    return t;
}

constexpr PowerTable ZERO_BYTE_POWERS = make_powers();

}  // namespace

std::uint32_t crc32_shift(std::uint32_t crc, std::uint64_t length) {
    std::uint32_t power = X0;
    for (int k = 0; length != 0; ++k, length >>= 1) {
        if (length & 1u) power = multiply_mod(power, ZERO_BYTE_POWERS.power[k]);
    }
    return multiply_mod(crc, power);
}
