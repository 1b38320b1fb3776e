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

// A child started and not yet waited for: its process and the read end of the
// pipe that gets its standard output and error (-1 when it could not start).
struct StartedChild {
  pid_t pid = -1;
  int output = -1;
};

// Starts argv[0] with standard input from /dev/null and SIGINT and SIGTERM at
// their default actions (a test run in the background may ignore SIGINT). A
// fileSizeLimit above 0 caps every file the child writes (RLIMIT_FSIZE) with
// SIGXFSZ ignored, so that a write past the limit fails with EFBIG, as on a
// full disk, instead of killing it.
inline StartedChild start_child(const std::vector<std::string>& argv, rlim_t fileSizeLimit = 0) {
  StartedChild child;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return child;
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return child;
  }
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    dup2(pipeFds[1], STDERR_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    if (std::freopen("/dev/null", "r", stdin) == nullptr) _exit(126);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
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
  child.pid = pid;
  child.output = pipeFds[0];
  return child;
}

// Reads the child's output to its end and waits for it; the raw status as
// waitpid gives it in rawStatus.
inline ChildRun finish_child(const StartedChild& child, int* rawStatus = nullptr) {
  ChildRun run;
  if (child.pid < 0) return run;
  char buf[4096];
  for (ssize_t got; (got = read(child.output, buf, sizeof buf)) > 0;)
    run.output.append(buf, static_cast<std::size_t>(got));
  close(child.output);
  int status = 0;
  waitpid(child.pid, &status, 0);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (rawStatus != nullptr) *rawStatus = status;
  return run;
}

// Runs argv[0] to its end, as start_child starts it.
inline ChildRun run_child(const std::vector<std::string>& argv, rlim_t fileSizeLimit = 0) {
  return finish_child(start_child(argv, fileSizeLimit));
}

}  // namespace pelorin::testing_support
