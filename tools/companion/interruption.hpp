// Ctrl-C (SIGINT) and SIGTERM in the tools that write under temporary names:
// noted, so that the tool stops and removes what it wrote, then ended by.
#pragma once

#include <signal.h>

namespace pelorin {

// While an Interruption lives, SIGINT and SIGTERM only note themselves (the
// handler sets a flag, the one thing it may safely do): the write loops ask
// requested(), stop and unwind as after a failed write, the temporary files
// removed by their owners. Its destructor restores the earlier actions and,
// when a signal was noted, raises it again with its default action, so that
// the process ends as killed by it (exit status 128 + the signal in a shell).
// A signal ignored when it is made stays ignored. One at a time, in a tool's
// main, made before any output file.
class Interruption {
 public:
  Interruption();
  ~Interruption();
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

  // Whether SIGINT or SIGTERM came since.
  static bool requested();

 private:
  struct sigaction previous_[2];
  bool caught_[2] = {false, false};
};

}  // namespace pelorin
