// A program whose only leak is excused by a suppression: it exits 0 only when LeakSanitizer read
// the suppressions file that its built-in defaults name.
#include <stdlib.h>

void* volatile sink;

__attribute__((noinline)) void leakedOnPurpose(void)
{
  sink = malloc(64);
  sink = 0;
}

int main(void)
{
  leakedOnPurpose();
  return 0;
}
