// The vector paths of md5_multi.cpp, each in its own file compiled for its
// instructions (md5_multi_avx2.cpp with AVX2, md5_multi_avx512.cpp with
// AVX-512F).  md5_multi.cpp calls one only once the processor and the
// operating system are known to offer its instructions.
#pragma once

#include <cstddef>

#include "md5_multi.h"

void md5_lanes_run_avx2(Md5Lanes* group, const unsigned char* const data[MD5_LANES], std::size_t count);
void md5_lanes_run_avx512(Md5Lanes* group, const unsigned char* const data[MD5_LANES], std::size_t count);
