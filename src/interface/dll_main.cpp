// 32-bit Windows only: the DLL refuses to load on a processor without
// SSE2. It does all float and double arithmetic in SSE2 registers (so that
// the classes round as on x86-64; see CMakeLists.txt), so without SSE2 the
// first call would stop on an illegal instruction in the middle of a host's
// work. Refused here, LoadLibrary fails with ERROR_DLL_INIT_FAILED and a
// host linked against the import library does not start. Nothing here uses
// a float register, and the check is libgcc's, linked in.

// The loader's entry point, declared without <windows.h>: the module
// handle, the reason (1 is DLL_PROCESS_ATTACH) and a reserved pointer.
extern "C" int __stdcall DllMain(void *module, unsigned long reason, void *reserved);

extern "C" int __stdcall DllMain(void *, unsigned long reason, void *) {
    constexpr unsigned long kProcessAttach = 1;
    if (reason != kProcessAttach) return 1;
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2") ? 1 : 0;
}
