#pragma once

// What a read leaves behind in this process: its child processes and its open descriptors, as
// the CAD reader process's tests and the STEP fuzz target both check them after a read. Header
// only: the fuzz project compiles no test support sources.

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

namespace partfile::test
{
/// The children of this process, over all its threads.
inline std::vector<pid_t> childProcesses()
{
  std::vector<pid_t> pids;
  DIR* tasks = ::opendir("/proc/self/task");
  while (dirent* task = tasks ? ::readdir(tasks) : nullptr)
  {
    std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
    for (pid_t pid; list >> pid;)
    {
      pids.push_back(pid);
    }
  }
  if (tasks)
  {
    ::closedir(tasks);
  }
  return pids;
}

/// The entries of /proc/self/fd: the open descriptors, and the one that lists them.
inline std::size_t openDescriptors()
{
  std::size_t count = 0;
  DIR* fds = ::opendir("/proc/self/fd");
  while (fds && ::readdir(fds))
  {
    ++count;
  }
  if (fds)
  {
    ::closedir(fds);
  }
  return count;
}
} // namespace partfile::test
