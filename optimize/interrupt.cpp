#include "interrupt.h"

#include <signal.h>

#include <csignal>
#include <cstdio>
#include <iostream>

namespace interrupt {

namespace {

// Written only by the handler, read by the main thread between evaluations.
volatile std::sig_atomic_t recorded = 0;

extern "C" void record(int signal) {
  if (recorded == 0) recorded = signal;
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

int received() { return recorded; }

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
