// Running a built program in a child process, optionally under a file-size limit.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace pelorin::testing_support {

struct ChildRun {
  int status = -1;     // the exit status; -1 when the child did not exit normally
  std::string output;  // standard output and standard error, interleaved
};

// Runs argv[0] with standard input from /dev/null. A fileSizeLimit above 0 caps
// every file the child writes (RLIMIT_FSIZE) with SIGXFSZ ignored, so that a
// write past the limit fails with EFBIG, as on a full disk, instead of killing it.
inline ChildRun run_child(const std::vector<std::string>& argv, rlim_t fileSizeLimit = 0) {
  ChildRun run;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return run;
  const pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    dup2(pipeFds[1], STDERR_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    if (std::freopen("/dev/null", "r", stdin) == nullptr) _exit(126);
    if (fileSizeLimit > 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{fileSizeLimit, fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipeFds[1]);
  char buf[4096];
  for (ssize_t got; (got = read(pipeFds[0], buf, sizeof buf)) > 0;)
    run.output.append(buf, static_cast<std::size_t>(got));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

}  // namespace pelorin::testing_support
