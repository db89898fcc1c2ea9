// The signal handling of a long run. Each case runs in a child process of
// its own (EXPECT_EXIT), since handlers and the recorded signal last for
// the whole process.
#include "optimize/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>

#include <gtest/gtest.h>

namespace {

TEST(InterruptTest, AStopSignalIsRecordedAndTheFirstOneKept) {
  EXPECT_EXIT(
      {
        if (interrupt::received() != 0) std::_Exit(1);
        interrupt::record_stop_signals();
        raise(SIGTERM);  // would end the process without the handler
        raise(SIGINT);
        raise(SIGHUP);
        std::_Exit(interrupt::received() == SIGTERM ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(InterruptTest, AClosedPipeIsAFailedWriteNotTheEnd) {
  EXPECT_EXIT(
      {
        interrupt::ignore_write_signals();
        int fds[2];
        if (pipe(fds) != 0) std::_Exit(3);
        close(fds[0]);
        const ssize_t n = write(fds[1], "x", 1);
        std::_Exit(n < 0 && errno == EPIPE ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(InterruptTest, TheConsoleForgetsAFailedWrite) {
  std::cout.setstate(std::ios::badbit);
  EXPECT_TRUE(interrupt::console().good());
  EXPECT_EQ(&interrupt::console(), &std::cout);
}

}  // namespace
