#include "optimization.h"

#include <signal.h>
#include <sys/resource.h>

#include <cmath>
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

TEST(SnapToBoundsTest, AmplitudesWithinRoundingOfABoundGoOntoIt) {
  // One entry per case, each with its own box; entries do not interact.
  struct Case {
    const char* what;
    double lb, ub, x, snapped;
  };
  const double up = std::nextafter(25.0, 0.0);     // 24.999999999999996
  const double down = std::nextafter(-25.0, 0.0);  // one ulp above -25
  const Case cases[] = {
      {"one ulp below the upper bound", -25, 25, up, 25},
      {"one ulp above the lower bound", -25, 25, down, -25},
      {"within 1e-12 of the width", -25, 25, 25 - 4e-11, 25},
      {"within 1e-12 of the width, lower", -25, 25, -25 + 4e-11, -25},
      {"twice that inside stays", -25, 25, 25 - 1e-10, 25 - 1e-10},
      {"on the bound stays", -20, 20, 20, 20},
      {"inside stays", -25, 25, 3.5, 3.5},
      {"zero in the middle stays", -25, 25, 0, 0},
      {"narrow box, beyond 1e-12 of its width", 0, 1e-3, 1e-3 - 1e-14,
       1e-3 - 1e-14},
      {"narrow box, within 1e-12 of its width", 10, 10.5, 10.5 - 1e-13, 10.5},
      {"outside the box is not touched", -25, 25, std::nextafter(25.0, 30.0),
       std::nextafter(25.0, 30.0)},
      {"empty box stays", 7, 7, 7, 7},
  };
  std::vector<double> x, lb, ub;
  for (const Case& c : cases) {
    x.push_back(c.x);
    lb.push_back(c.lb);
    ub.push_back(c.ub);
  }
  snap_to_bounds(x, lb, ub);
  for (std::size_t k = 0; k < x.size(); ++k) {
    EXPECT_EQ(x[k], cases[k].snapped) << cases[k].what;
  }
}

}  // namespace
