// The sweep built for processors with AVX2; fast/sweep.cpp runs it only on
// those. Built where KVPRE32_FAST_AVX2 is set (x86-64 with GCC or clang).
#define KVPRE32_FAST_ISA avx2
#define KVPRE32_FAST_AVX2_BUILD
#include "fast/sweep_build.h"
