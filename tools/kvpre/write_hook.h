// How the writing of an output file is to fail, for the tests of the
// output rules. The shipped kvpre links write_hook.cpp, which never
// fails; only the test build (kvpre-test-hooks) links
// write_hook_test.cpp, which reads KVPRE_TEST_FAIL_WRITE.
#ifndef KVPRE_TOOL_WRITE_HOOK_H
#define KVPRE_TOOL_WRITE_HOOK_H

namespace kvtool {

// Fail: the write stops half way with "No space left on device", as a
// full disk would. Stall: it waits there until a signal ends the process,
// so that a test can kill kvpre in the middle of a write.
enum class WriteHook { None, Fail, Stall };

WriteHook InjectedWriteHook();

}  // namespace kvtool

#endif
