#include "optimize/interrupt.h"

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <iostream>

namespace interrupt {

namespace {

// Written only by the handler, read by the main thread between evaluations.
// Two signals sent at once may run their handlers at once on two threads of
// the process (the OpenMP workers do not block them): a compare-and-swap
// keeps the first. A lock-free atomic is safe in a signal handler.
std::atomic<int> recorded{0};
static_assert(std::atomic<int>::is_always_lock_free,
              "the signal handler needs a lock-free atomic");

extern "C" void record(int signal) {
  int none = 0;
  recorded.compare_exchange_strong(none, signal);
}

void set_action(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

}  // namespace

void ignore_write_signals() {
  set_action(SIGPIPE, SIG_IGN);
  set_action(SIGXFSZ, SIG_IGN);
}

void record_stop_signals() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) set_action(signal, record);
}

int received() { return recorded.load(); }

void adopt(int signal) { record(signal); }

const char* signal_name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default: {
      static char other[32];
      std::snprintf(other, sizeof other, "signal %d", signal);
      return other;
    }
  }
}

int exit_status(int signal) { return 128 + signal; }

std::ostream& console() {
  std::cout.clear();
  return std::cout;
}

}  // namespace interrupt
