// The processor features found with CPUID and XGETBV against the flags that
// Linux shows in /proc/cpuinfo, which it clears for a set whose registers
// it does not save: a wrong bit or a missed XCR0 check shows as a mismatch.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "processor_features.h"

namespace {

std::set<std::string> cpuinfo_flags() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        std::set<std::string> flags;
        std::string word;
        while (words >> word) flags.insert(word);
        return flags;
    }
    return {};
}

TEST(ProcessorFeatures, AgreeWithTheSystemsFlags) {
    const std::set<std::string> flags = cpuinfo_flags();
    if (flags.empty() || !flags.count("sse2")) GTEST_SKIP() << "no x86 flags in /proc/cpuinfo";
    const processor::Features& has = processor::features();
    const struct {
        const char* flag;
        bool found;
    } cases[] = {
        {"sse4_1", has.sse41},     {"pclmulqdq", has.pclmul},    {"avx2", has.avx2},
        {"vpclmulqdq", has.vpclmulqdq}, {"avx512f", has.avx512f}, {"avx512vl", has.avx512vl},
    };
    for (const auto& c : cases) EXPECT_EQ(c.found, flags.count(c.flag) == 1) << c.flag;
}

}  // namespace
