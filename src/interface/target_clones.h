// KVPRE32_CLONES marks a function that is built twice, for AVX2 and for the
// baseline instruction set, with the loader picking one for the processor
// (GNU indirect functions: x86-64, ELF, glibc, GCC or clang 14 and later).
// Elsewhere, or with KVPRE32_NO_CLONES defined, only the baseline is built.
#ifndef KVPRE32_INTERFACE_TARGET_CLONES_H
#define KVPRE32_INTERFACE_TARGET_CLONES_H

#include <cstddef>  // defines __GLIBC__ where glibc is the C library

#if defined(__x86_64__) && defined(__ELF__) && defined(__GLIBC__) && !defined(KVPRE32_NO_CLONES) && \
    (defined(__clang__) ? __clang_major__ >= 14 : defined(__GNUC__))
#define KVPRE32_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KVPRE32_CLONES
#endif

#endif
