/* Calls a function of one or two 32-bit arguments the way a C host does
 * (arguments pushed, the caller takes them off again) and reports how far
 * the stack pointer moved across the call: 0 for a __cdecl function, 4 or
 * 8 for a callee that pops its own arguments (__stdcall). The call is made
 * with a stack aligned to 8 bytes but not 16, as from a host whose
 * compiler keeps only the 4-byte alignment 32-bit Windows promises.
 *   int32_t KvCallChecked1(void *fn, uint32_t a, int32_t *moved);
 *   int32_t KvCallChecked2(void *fn, uint32_t a, uint32_t b, int32_t *moved);
 */
    .text

    .globl _KvCallChecked1
    .def _KvCallChecked1; .scl 2; .type 32; .endef
_KvCallChecked1:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl %esp, %esi            /* to come back to, whatever the callee does */
    andl $-16, %esp
    subl $4, %esp              /* after the argument: 8 mod 16 at the call */
    movl %esp, %edi            /* where the stack must be again */
    movl 8(%ebp), %eax
    pushl 12(%ebp)
    call *%eax
    addl $4, %esp
    movl %esp, %ecx
    subl %edi, %ecx
    movl %esi, %esp
    movl 16(%ebp), %edx
    movl %ecx, (%edx)
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

    .globl _KvCallChecked2
    .def _KvCallChecked2; .scl 2; .type 32; .endef
_KvCallChecked2:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl %esp, %esi
    andl $-16, %esp
    movl %esp, %edi            /* after two arguments: 8 mod 16 at the call */
    movl 8(%ebp), %eax
    pushl 16(%ebp)
    pushl 12(%ebp)
    call *%eax
    addl $8, %esp
    movl %esp, %ecx
    subl %edi, %ecx
    movl %esi, %esp
    movl 20(%ebp), %edx
    movl %ecx, (%edx)
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
