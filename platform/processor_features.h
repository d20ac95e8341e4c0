// Which of the instruction sets that the engines' wide paths use the
// processor has and the system enables, found once, at the first call.
//
// A set counts only when the processor has it (CPUID) and the operating
// system saves the registers it uses on a thread switch (XCR0, read with
// XGETBV once CPUID says OSXSAVE): AVX2 and VPCLMULQDQ need the SSE and AVX
// (YMM) state, AVX-512F and AVX-512VL also the opmask and ZMM state.  A set
// the system does not enable thus never selects a path.
//
// Four instructions in all (three CPUID leaves and XGETBV), where the
// compiler runtime's detection reads many more leaves at every program
// start: under a hypervisor every CPUID leaves the guest, some tens of
// microseconds a start in all.
#pragma once

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#define LUMO_PROCESSOR_FEATURES_X86 1
#endif

namespace processor {

struct Features {
    bool sse41 = false;
    bool pclmul = false;
    bool avx2 = false;
    bool vpclmulqdq = false;
    bool avx512f = false;
    bool avx512vl = false;
};

#if defined(LUMO_PROCESSOR_FEATURES_X86)

namespace detail {

// CPUID leaf 1, ECX
constexpr unsigned LEAF1_ECX_SSE41 = 1u << 19;
constexpr unsigned LEAF1_ECX_PCLMUL = 1u << 1;
constexpr unsigned LEAF1_ECX_OSXSAVE = 1u << 27;
constexpr unsigned LEAF1_ECX_AVX = 1u << 28;
// CPUID leaf 7 subleaf 0, EBX and ECX
constexpr unsigned LEAF7_EBX_AVX2 = 1u << 5;
constexpr unsigned LEAF7_EBX_AVX512F = 1u << 16;
constexpr unsigned LEAF7_EBX_AVX512VL = 1u << 31;
constexpr unsigned LEAF7_ECX_VPCLMULQDQ = 1u << 10;
// XCR0: the register states that the system saves
constexpr unsigned XCR0_SSE_AVX = (1u << 1) | (1u << 2);
constexpr unsigned XCR0_AVX512 = XCR0_SSE_AVX | (1u << 5) | (1u << 6) | (1u << 7);

inline unsigned read_xcr0() {
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    (void)high;
    return low;
}

inline Features find() {
    Features f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    const unsigned top = __get_cpuid_max(0, nullptr);
    if (top < 1 || !__get_cpuid(1, &a, &b, &c, &d)) return f;
    const unsigned leaf1 = c;
    f.sse41 = (leaf1 & LEAF1_ECX_SSE41) != 0;
    f.pclmul = (leaf1 & LEAF1_ECX_PCLMUL) != 0;
    if (!(leaf1 & LEAF1_ECX_OSXSAVE) || !(leaf1 & LEAF1_ECX_AVX) || top < 7) return f;
    const unsigned xcr0 = read_xcr0();
    if ((xcr0 & XCR0_SSE_AVX) != XCR0_SSE_AVX) return f;
    __cpuid_count(7, 0, a, b, c, d);
    f.avx2 = (b & LEAF7_EBX_AVX2) != 0;
    f.vpclmulqdq = (c & LEAF7_ECX_VPCLMULQDQ) != 0;
    if ((xcr0 & XCR0_AVX512) != XCR0_AVX512) return f;
    f.avx512f = (b & LEAF7_EBX_AVX512F) != 0;
    f.avx512vl = (b & LEAF7_EBX_AVX512VL) != 0;
    return f;
}

}  // namespace detail

inline const Features& features() {
    static const Features found = detail::find();
    return found;
}

#else

inline const Features& features() {
    static const Features none;
    return none;
}

#endif

}  // namespace processor
