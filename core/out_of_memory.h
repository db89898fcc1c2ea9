// Running out of memory as an error of the program rather than an abort.
//
// The main thread names what it is allocating with an Allocating scope; the
// programs' entry points run inside exit_status, which turns a
// std::bad_alloc from anywhere into one line on standard error, "Error: out
// of memory while allocating " and the name, and status 1. Result files are
// written only once everything they need is allocated, so such an end
// leaves them as they were.
#ifndef PULSE_CORE_OUT_OF_MEMORY_H_
#define PULSE_CORE_OUT_OF_MEMORY_H_

#include <iosfwd>
#include <new>
#include <string>

namespace memory {

// Names what the main thread allocates while the scope lives. Scopes nest;
// the innermost one names the allocation. A scope left by an exception
// records its name as the failure (as failed_allocating does), so the name
// survives the unwinding up to exit_status: scopes are meant for code whose
// only exception is running out of memory.
class Allocating {
 public:
  explicit Allocating(const char* what);
  ~Allocating();
  Allocating(const Allocating&) = delete;
  Allocating& operator=(const Allocating&) = delete;

 private:
  const char* what_;
  const char* previous_;
  int exceptions_;  // uncaught exceptions when the scope began
};

// Records that allocating `what` failed, before a std::bad_alloc travels
// through code that does not keep it as it is (the end of a parallel
// region, the optimizer library). The first record stands.
void failed_allocating(const char* what);

// The line to report: the failure recorded, else the innermost scope.
std::string out_of_memory_message();

// Prints the line on `err`, after flushing `out` so that the console keeps
// what was printed before, in order.
void report_out_of_memory(std::ostream& out, std::ostream& err);

// Runs `body`, returning its exit status, or 1 after reporting on standard
// output and error should memory run out.
template <typename Body>
int exit_status(Body body);

}  // namespace memory

#include <iostream>

template <typename Body>
int memory::exit_status(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    report_out_of_memory(std::cout, std::cerr);
    return 1;
  }
}

#endif  // PULSE_CORE_OUT_OF_MEMORY_H_
