// KVPRE32_CLONES marks a function that is built twice, for AVX2 and for the
// baseline instruction set, with the loader picking one for the processor
// (GNU indirect functions: x86-64, ELF, glibc, GCC). Elsewhere, or with
// KVPRE32_NO_CLONES defined, only the baseline is built.
//
// ThreadSanitizer builds are left out too: the loader runs the resolvers
// that pick a build before the sanitizer's runtime is set up, and the
// instrumented resolvers crash there.
//
// clang is left out: clang 14 builds no clones of a function declared
// without the attribute, and with the attribute on the declarations too its
// AVX2 build of the kernels gave wrong rows in the differential tests, while
// the same kernels built with -mavx2 for the whole file were right.
#ifndef KVPRE32_FAST_TARGET_CLONES_H
#define KVPRE32_FAST_TARGET_CLONES_H

#include <cstddef>  // defines __GLIBC__ where glibc is the C library

#if defined(__x86_64__) && defined(__ELF__) && defined(__GLIBC__) && defined(__GNUC__) && \
    !defined(__clang__) && !defined(__SANITIZE_THREAD__) && !defined(KVPRE32_NO_CLONES)
#define KVPRE32_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KVPRE32_CLONES
#endif

#endif
