// Defaults of ThreadSanitizer's runtime for every program of the ThreadSanitizer tree.
#include <stdlib.h>

#define SANITIZER_HOOK __attribute__((visibility("default"), used))

SANITIZER_HOOK const char* __tsan_default_options(void)
{
  // The first race ends the program with a failing status, with the second stack of a lock order
  // inversion too. Qt, VTK and Mesa are not instrumented and order their threads with futexes
  // the runtime cannot see: the allocations and frees that their own code makes are not checked
  // (ignore_noninstrumented_modules); the project's code, which calls and is called by them, is.
  // TSAN_OPTIONS still overrides them.
  return "halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1";
}

// VTK's default SMP backend, oneTBB, hands tasks between its threads inside libtbb, through
// atomics and futexes the runtime does not see, so every task that the viewer gives VTK's SMP
// tools would be reported as a race on TBB's own task objects. VTK's STDThread backend orders its
// pool with the standard library's mutexes, which the runtime sees: the viewer's parallel work is
// checked, and nothing needs suppressing. VTK reads the variable at its first SMP call; one set
// by hand wins.
__attribute__((constructor)) static void useVtkStdThreadBackend(void)
{
  setenv("VTK_SMP_BACKEND_IN_USE", "STDThread", 0);
}
