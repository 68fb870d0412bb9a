// Defaults of the sanitizer runtimes for every program of the instrumented tree.
#include "LsanSuppressions.h" // LSAN_SUPPRESSIONS_OPTION: the quoted path of lsan.supp

#define SANITIZER_HOOK __attribute__((visibility("default"), used))

SANITIZER_HOOK const char* __asan_default_options(void)
{
  // Leaks are checked at exit; a report ends the program with a failing status.
  //
  // intercept_tls_get_addr=0: this runtime (GCC 12, LLVM before 17) takes a dynamic TLS block
  // that happens to start 16 bytes into a page for one with a pre-2.25 glibc header, and reads
  // its range from the two words before it. The GL driver's libLLVM has such a block on the
  // main thread; about once in a hundred viewer runs the leak check then scanned a garbage
  // range and died ("Tracer caught signal 11"). Without the interception the blocks are
  // ordinary heap blocks reached from the thread's TLS, so leaks are still found.
  return "detect_leaks=1:detect_stack_use_after_return=1:"
         "check_initialization_order=1:print_suppressions=0:intercept_tls_get_addr=0";
}

SANITIZER_HOOK const char* __ubsan_default_options(void)
{
  return "print_stacktrace=1:halt_on_error=1";
}

SANITIZER_HOOK const char* __lsan_default_options(void)
{
  return LSAN_SUPPRESSIONS_OPTION ":print_suppressions=0";
}

// Mesa unloads its GL driver (swrast_dri.so) when the X connection closes, before LeakSanitizer
// looks. The driver's one-time allocations then show as leaks from "<unknown module>" that no
// suppression can name. Keeping every module mapped until exit leaves them reachable from the
// driver's globals, as they are, and keeps the stacks of real leaks symbolised.
SANITIZER_HOOK int dlclose(void* handle)
{
  (void)handle;
  return 0;
}
