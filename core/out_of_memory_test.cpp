#include "core/out_of_memory.h"

#include <new>
#include <sstream>

#include <gtest/gtest.h>

namespace memory {
namespace {

// exit_status reports on std::cout and std::cerr; capture both.
struct Captured {
  std::ostringstream out, err;
  std::streambuf* old_out;
  std::streambuf* old_err;
  Captured()
      : old_out(std::cout.rdbuf(out.rdbuf())),
        old_err(std::cerr.rdbuf(err.rdbuf())) {}
  ~Captured() {
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
  }
};

// A failure once recorded stands for the rest of the process, as it does in
// the programs, which end on it; so this file tests one failure only.
TEST(OutOfMemoryTest, ReportsTheInnermostScopeAndStatusOne) {
  Captured c;
  const int status = exit_status([] {
    std::cout << "before\n";
    Allocating outer("the pulse of pulse.dat");
    {
      Allocating inner("the pulse vector and its bounds");
      // As operator new does when the request cannot be met. (A real
      // request of that size would stop a sanitized build instead.)
      throw std::bad_alloc();
      return 0;
    }
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(c.out.str(), "before\n");
  EXPECT_EQ(c.err.str(),
            "Error: out of memory while allocating the pulse vector and its "
            "bounds\n");
}

TEST(OutOfMemoryTest, PassesTheStatusOnWhenMemorySuffices) {
  Captured c;
  EXPECT_EQ(exit_status([] {
              Allocating scope("a little");
              return 255;
            }),
            255);
  EXPECT_EQ(c.err.str(), "");
}

}  // namespace
}  // namespace memory
