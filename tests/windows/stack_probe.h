/*
 * Declares probe functions in both calling conventions, and checked calls that run a function and
 * report through moved how far it shifted the stack pointer.
 */
#ifndef KVPRE32_TESTS_WINDOWS_STACK_PROBE_H
#define KVPRE32_TESTS_WINDOWS_STACK_PROBE_H

#include <stdint.h>

int32_t __cdecl ProbeCdecl1(uint32_t a);
int32_t __cdecl ProbeCdecl2(uint32_t a, uint32_t b);
int32_t __stdcall ProbeStdcall1(uint32_t a);
int32_t __stdcall ProbeStdcall2(uint32_t a, uint32_t b);

typedef void (*KvAnyFunction)(void);
int32_t KvCallChecked1(KvAnyFunction fn, uint32_t a, int32_t *moved);
int32_t KvCallChecked2(KvAnyFunction fn, uint32_t a, uint32_t b, int32_t *moved);

#endif
