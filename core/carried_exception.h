// An exception thrown inside an OpenMP parallel region, carried out of it.
//
// An exception must not leave a parallel region: the runtime ends the
// process with std::terminate (SIGABRT), so that running out of memory in
// the middle of a sum would never reach the one line and status 1 of
// out_of_memory.h. Each iteration of a region runs its body through `run`,
// which keeps the first exception any thread meets and skips the bodies
// that come after it; once the region has ended, on the thread that opened
// it, `rethrow` raises that exception again, as it was.
#ifndef PULSE_CORE_CARRIED_EXCEPTION_H_
#define PULSE_CORE_CARRIED_EXCEPTION_H_

#include <atomic>
#include <exception>
#include <mutex>

class CarriedException {
 public:
  // Runs `body` unless an exception was met already; keeps the first one
  // `body` throws instead of letting it go.
  template <typename Body>
  void run(Body&& body) noexcept {
    if (failed_.load(std::memory_order_acquire)) return;
    try {
      body();
    } catch (...) {
      keep(std::current_exception());
    }
  }

  // Whether an exception was met.
  bool failed() const { return failed_.load(std::memory_order_acquire); }

  // Outside the region: raises the exception kept, if any.
  void rethrow() const {
    if (failed()) std::rethrow_exception(first_);
  }

 private:
  void keep(std::exception_ptr e) noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!first_) first_ = std::move(e);
    failed_.store(true, std::memory_order_release);
  }

  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::exception_ptr first_;
};

#endif  // PULSE_CORE_CARRIED_EXCEPTION_H_
