#include "core/out_of_memory.h"

#include <atomic>
#include <exception>
#include <ostream>

namespace memory {
namespace {

// Only the main thread opens scopes; a failure may be recorded by any
// thread, the first one kept.
const char* innermost = nullptr;
std::atomic<const char*> failed{nullptr};

}  // namespace

Allocating::Allocating(const char* what)
    : what_(what),
      previous_(innermost),
      exceptions_(std::uncaught_exceptions()) {
  innermost = what;
}

Allocating::~Allocating() {
  if (std::uncaught_exceptions() > exceptions_) failed_allocating(what_);
  innermost = previous_;
}

void failed_allocating(const char* what) {
  const char* none = nullptr;
  failed.compare_exchange_strong(none, what);
}

std::string out_of_memory_message() {
  const char* what = failed.load();
  if (what == nullptr) what = innermost;
  if (what == nullptr) what = "working memory";
  return std::string("Error: out of memory while allocating ") + what;
}

void report_out_of_memory(std::ostream& out, std::ostream& err) {
  out.flush();
  err << out_of_memory_message() << std::endl;
}

}  // namespace memory
