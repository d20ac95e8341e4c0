// The lanes of a group moved to and from scalar contexts, the scalar path,
// and the choice of the widest path, made once at run time.
#include "md5_multi.h"

#if defined(LUMO_MD5_LANES_X86)
#include "md5_multi_paths.h"
#include "processor_features.h"
#endif

namespace {

// Leaves ctx->buffer unwritten: with pending at 0 none of its old bytes count as input. The 64-bit
// count is split in two, so 0x100000040 gives count_high 1 and count_low 0x40.
void lane_to_context(const Md5Lanes* group, std::size_t lane, Md5Context* ctx) {
    ctx->a = group->a[lane];
    ctx->b = group->b[lane];
    ctx->c = group->c[lane];
    ctx->d = group->d[lane];
    ctx->count_low = static_cast<std::uint32_t>(group->count[lane]);
    ctx->count_high = static_cast<std::uint32_t>(group->count[lane] >> 32);
    ctx->pending = 0;
}

void context_to_lane(const Md5Context* ctx, Md5Lanes* group, std::size_t lane) {
    group->a[lane] = ctx->a;
    group->b[lane] = ctx->b;
    group->c[lane] = ctx->c;
    group->d[lane] = ctx->d;
    group->count[lane] = (static_cast<std::uint64_t>(ctx->count_high) << 32) | ctx->count_low;
}

#if defined(LUMO_MD5_LANES_X86)

// The widest path that the processor has and the system enables (see
// processor_features.h).
Md5LanesPath best_path() {
    // Initialised on the first call only, and the language makes that safe when several threads
    // arrive at once. AVX-512F is considered only after AVX2, so a processor reporting it without
    // AVX2 gets the scalar path.
    static const Md5LanesPath path = [] {
        const processor::Features& has = processor::features();
        if (!has.avx2) return Md5LanesPath::scalar;
        if (!has.avx512f) return Md5LanesPath::avx2;
        return Md5LanesPath::avx512;
    }();
    return path;
}

#else

Md5LanesPath best_path() { return Md5LanesPath::scalar; }

#endif

// The widest path up to `widest` that the processor offers.
void run_on(Md5LanesPath widest, Md5Lanes* group, const unsigned char* const data[MD5_LANES], std::size_t count) {
    const Md5LanesPath best = best_path();
    // Taking the smaller value works because the enum lists the paths narrowest first: a request
    // for avx512 where the best is avx2 runs avx2, and a request for avx2 where the best is avx512
    // still runs avx2.
    const Md5LanesPath path = best < widest ? best : widest;
#if defined(LUMO_MD5_LANES_X86)
    if (path == Md5LanesPath::avx512) return md5_lanes_run_avx512(group, data, count);
    if (path == Md5LanesPath::avx2) return md5_lanes_run_avx2(group, data, count);
#else
    (void)path;
#endif
    md5_lanes_blocks_scalar(group, data, count);
}

}  // namespace

bool md5_lanes_put(Md5Lanes* group, std::size_t lane, const Md5Context* ctx) {
    if (lane >= MD5_LANES) return false;
    // Both checks come before any write, so a refusal leaves the group as it was.
    if (ctx->pending != 0 && ctx->pending != MD5_BLOCK_SIZE) return false;
    // The work is done on a copy because ctx is const and must keep its pending block. The copy's
    // buffer stays unset, as md5_blocks reads the block from ctx->buffer.
    Md5Context whole;
    whole.a = ctx->a;
    whole.b = ctx->b;
    whole.c = ctx->c;
    whole.d = ctx->d;
    whole.count_low = ctx->count_low;
    whole.count_high = ctx->count_high;
    whole.pending = 0;
    // The count leaves out pending bytes and md5_blocks adds them: 128 counted with 64 pending
    // puts 192 into the lane.
    if (ctx->pending == MD5_BLOCK_SIZE) md5_blocks(&whole, ctx->buffer, MD5_BLOCK_SIZE);
    context_to_lane(&whole, group, lane);
    return true;
}

bool md5_lanes_take(const Md5Lanes* group, std::size_t lane, Md5Context* ctx) {
    if (lane >= MD5_LANES) return false;
    lane_to_context(group, lane, ctx);
    return true;
}

void md5_lanes_blocks_scalar(Md5Lanes* group, const unsigned char* const data[MD5_LANES], std::size_t count) {
    for (std::size_t i = 0; i < MD5_LANES; ++i) {
        if (data[i] == nullptr || count == 0) continue;
        // Only the chaining words and counts matter here, since md5_blocks reads its input from
        // data[i] and never from the context's buffer.
        Md5Context ctx;
        lane_to_context(group, i, &ctx);
        md5_blocks(&ctx, data[i], count * MD5_BLOCK_SIZE);
        context_to_lane(&ctx, group, i);
    }
}

void md5_lanes_blocks_avx2(Md5Lanes* group, const unsigned char* const data[MD5_LANES], std::size_t count) {
    run_on(Md5LanesPath::avx2, group, data, count);
}

void md5_lanes_blocks_avx512(Md5Lanes* group, const unsigned char* const data[MD5_LANES], std::size_t count) {
    run_on(Md5LanesPath::avx512, group, data, count);
}

// Asking for the widest path sets no limit, so run_on settles on whatever best_path found.
void md5_lanes_blocks(Md5Lanes* group, const unsigned char* const data[MD5_LANES], std::size_t count) {
    run_on(Md5LanesPath::avx512, group, data, count);
}

// These comparisons also rest on the enum's order: where avx512 is the best path, both queries
// return true.
bool md5_lanes_avx2_available() { return best_path() >= Md5LanesPath::avx2; }
bool md5_lanes_avx512_available() { return best_path() >= Md5LanesPath::avx512; }

Md5LanesPath md5_lanes_path() { return best_path(); }

std::size_t md5_lanes_worth_grouping() { return best_path() == Md5LanesPath::scalar ? 1 : MD5_LANES; }
