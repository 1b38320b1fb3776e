// Ctrl-C and SIGTERM noted by a flag, and raised again once the tool has cleaned up.
#include "companion/interruption.hpp"

#include <csignal>

namespace pelorin {

namespace {

constexpr int kSignals[2] = {SIGINT, SIGTERM};

// The signal noted, 0 for none. The one mutable global: a signal handler
// reaches nothing else, and may only store to a volatile std::sig_atomic_t.
volatile std::sig_atomic_t gNoted = 0;

extern "C" void note_signal(int signal) { gNoted = signal; }

}  // namespace

Interruption::Interruption() {
  for (int k = 0; k < 2; ++k) {
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // a read or write it interrupts goes on
    if (sigaction(kSignals[k], nullptr, &previous_[k]) == 0 && previous_[k].sa_handler != SIG_IGN)
      caught_[k] = sigaction(kSignals[k], &action, nullptr) == 0;
  }
}

Interruption::~Interruption() {
  for (int k = 0; k < 2; ++k)
    if (caught_[k]) sigaction(kSignals[k], &previous_[k], nullptr);
  const int signal = gNoted;
  if (signal != 0) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
}

bool Interruption::requested() { return gNoted != 0; }

}  // namespace pelorin
