/* Built with stdcall as the compiler's default convention (-mrtd, what
 * /Gz does for another compiler): a host like that still calls both
 * functions as __cdecl through the header, because of KVPRE32_CALL. The
 * stack pointer is read just before and after each call; with the
 * convention lost from the header the host would expect the callee to pop
 * its arguments and the stack would be off by 4 and 8 bytes. Built at -O0,
 * so that the compiler makes each call on its own, with no adjustment of
 * the stack deferred past the second reading. */
#include <stdint.h>
#include <stdio.h>

#include "kvpre32.h"

#if !defined(__i386__)
#error "for 32-bit Windows (and built with -mrtd)"
#endif

#define STACK_POINTER(into) __asm__ volatile("movl %%esp, %0" : "=r"(into) : : "memory")

int main(void) {
    uintptr_t before, after;
    long movedImageType, movedPreProcess;
    int32_t answers;

    STACK_POINTER(before);
    answers = ImageType(NULL);
    STACK_POINTER(after);
    movedImageType = (long)(after - before);

    STACK_POINTER(before);
    answers += PreProcess(NULL, StrokeThin);
    STACK_POINTER(after);
    movedPreProcess = (long)(after - before);

    printf("stdcall-default host: the stack moved by %ld and %ld bytes\n", movedImageType, movedPreProcess);
    return movedImageType == 0 && movedPreProcess == 0 && answers == StrokeNormal ? 0 : 1;
}
