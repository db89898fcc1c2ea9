#include "optimization.h"

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class PulseFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("pulsefile_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    path_ = (dir_ / "optpulse.dat").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string read() const {
    std::ifstream f(path_);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  void write(const std::string& text) const { std::ofstream(path_) << text; }
  std::size_t files_in_dir() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(PulseFileTest, WritesRowsAndTrailerWithSixteenDigits) {
  write("an earlier result\n");
  const std::vector<double> x = {1.0 / 3.0, -2.5, 1e-7, 25.0};
  std::string error;
  ASSERT_TRUE(write_pulse_file(path_, x, 2, 0.123456789012345678, error))
      << error;
  EXPECT_EQ(read(),
            "0.3333333333333333 1e-07\n"
            "-2.5 25\n"
            "#average FOM: 0.1234567890123457\n");
  EXPECT_EQ(files_in_dir(), 1u);  // no temporary file left behind
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::owner_read,
            fs::perms::owner_read);
}

TEST_F(PulseFileTest, UnopenableFolderIsReportedAsSuch) {
  std::string error;
  EXPECT_FALSE(write_pulse_file((dir_ / "missing" / "optpulse.dat").string(),
                                {1.0, 2.0}, 1, 0.5, error));
  EXPECT_EQ(error, "Error: Could not open file.");
}

TEST_F(PulseFileTest, FailedWriteLeavesTheEarlierResultUntouched) {
  // A file size limit stands in for a full disk.
  write("an earlier result\n");
  std::vector<double> x(400, 12.345678901234567);
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 64;
  setrlimit(RLIMIT_FSIZE, &small);
  std::string error;
  const bool ok = write_pulse_file(path_, x, 200, 0.5, error);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);

  EXPECT_FALSE(ok);
  EXPECT_EQ(error.rfind("Error: Could not write " + path_ + ": ", 0), 0u)
      << error;
  EXPECT_EQ(read(), "an earlier result\n");
  EXPECT_EQ(files_in_dir(), 1u);
}

}  // namespace
