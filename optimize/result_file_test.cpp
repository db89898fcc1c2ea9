// The result file: its text, the early check, the atomic write at the end
// of a chain of links, and what is shown when it cannot be written.
#include "optimize/result_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/text.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a scratch folder named after the process id, so that test processes running at
// once keep apart. TearDown removes the folder with everything in it, so one test's files do not
// reach the next.
class PulseFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("pulsefile_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    path_ = (dir_ / "optpulse.dat").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string read() const { return testing_support::read_file(path_); }
  void write(const std::string& text) const { std::ofstream(path_) << text; }
  std::size_t files_in_dir() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  // Names in `dir`, sorted: a temporary file left behind shows here.
  static std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(dir)) {
      n.push_back(e.path().filename().string());
    }
    std::sort(n.begin(), n.end());
    return n;
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(PulseFileTest, WritesRowsAndTrailerWithSixteenDigits) {
  write("an earlier result\n");
  // The first half is the x channel and the second half the y channel: with length 2, row 0 pairs
  // x[0] with x[2] (1/3 and 1e-07) and row 1 pairs x[1] with x[3] (-2.5 and 25).
  const std::vector<double> x = {1.0 / 3.0, -2.5, 1e-7, 25.0};
  std::string error;
  // At 16 digits the average is cut after ...456, and the 78 that follows rounds it up to ...457.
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
  // The temporary file goes beside the target, so without that folder it cannot even be created,
  // and the error is the one for opening, not for writing.
  EXPECT_FALSE(write_pulse_file((dir_ / "missing" / "optpulse.dat").string(),
                                {1.0, 2.0}, 1, 0.5, error));
  EXPECT_EQ(error, "Error: Could not open file.");
}

TEST_F(PulseFileTest, FailedWriteLeavesTheEarlierResultUntouched) {
  // A file size limit stands in for a full disk.
  write("an earlier result\n");
  // 200 rows of two 17-character numbers, with a blank and a line break, make 7200 bytes, far over
  // the 64 allowed below.
  std::vector<double> x(400, 12.345678901234567);
  // Passing the size limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write call fail instead, so the error can be reported.
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // Only the soft limit is lowered: an unprivileged process may raise it again up to the hard
  // limit, which the restore below relies on.
  small.rlim_cur = 64;
  setrlimit(RLIMIT_FSIZE, &small);
  std::string error;
  const bool ok = write_pulse_file(path_, x, 200, 0.5, error);
  // The limit holds for the whole process, so it is lifted before an expectation can print. The
  // signal's handling is put back second, so that no write meets the small limit with the default
  // action in force.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);

  EXPECT_FALSE(ok);
  EXPECT_EQ(error.rfind("Error: Could not write " + path_ + ": ", 0), 0u)
      << error;
  EXPECT_EQ(read(), "an earlier result\n");
  EXPECT_EQ(files_in_dir(), 1u);
}

TEST_F(PulseFileTest, ALinkChainIsFollowedAndStaysInPlace) {
  // optpulse.dat -> hop.dat -> results/best.dat (relative links), with an
  // earlier result at the end of the chain, and once more with the end
  // missing: a plain open for writing would create it too.
  fs::create_directory(dir_ / "results");
  fs::create_symlink("hop.dat", path_);
  fs::create_symlink("results/best.dat", dir_ / "hop.dat");
  for (bool earlier : {true, false}) {
    if (earlier) std::ofstream(dir_ / "results" / "best.dat") << "earlier\n";
    // The first pass left a file here, so the second has to remove it to make the chain end in
    // nothing.
    if (!earlier) fs::remove(dir_ / "results" / "best.dat");
    EXPECT_EQ(replacement_target(path_), (dir_ / "results" / "best.dat").string());
    std::string error;
    ASSERT_TRUE(check_result_file(path_, error)) << error;
    ASSERT_TRUE(write_pulse_file(path_, {1.0, 2.0}, 1, 0.25, error)) << error;
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_TRUE(fs::is_symlink(dir_ / "hop.dat"));
    EXPECT_EQ(read(), "1 2\n#average FOM: 0.25\n");
    EXPECT_EQ(names(dir_ / "results"), std::vector<std::string>{"best.dat"});
    EXPECT_EQ(names(dir_),
              (std::vector<std::string>{"hop.dat", "optpulse.dat", "results"}));
  }
}

TEST_F(PulseFileTest, ALoopOfLinksEndsTheSearch) {
  fs::create_symlink("b.dat", path_);
  fs::create_symlink("optpulse.dat", dir_ / "b.dat");
  // Which of the two names is returned depends on where the search gives up, so both are accepted.
  const std::string target = replacement_target(path_);  // returns at all
  EXPECT_TRUE(target == path_ || target == (dir_ / "b.dat").string());
}

TEST_F(PulseFileTest, TheCheckCreatesNothingAndRefusesWhatTheWriteWould) {
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& dir, const std::string& path);
    bool ok;
  };
  const std::vector<Case> cases = {
      {"no file yet", [](const fs::path&, const std::string&) {}, true},
      {"an earlier file",
       [](const fs::path&, const std::string& p) { std::ofstream(p) << "x\n"; },
       true},
      {"a directory",
       [](const fs::path&, const std::string& p) { fs::create_directory(p); },
       false},
      {"a link to a directory",
       [](const fs::path& d, const std::string& p) {
         fs::create_directory(d / "sub");
         fs::create_symlink("sub", p);
       },
       false},
      {"a link into a missing folder",
       [](const fs::path&, const std::string& p) {
         fs::create_symlink("missing/x.dat", p);
       },
       false},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty folder, since the write at the end of the previous one may
    // have left a result.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    c.prepare(dir_, path_);
    const std::vector<std::string> before = names(dir_);
    std::string error;
    EXPECT_EQ(check_result_file(path_, error), c.ok) << c.name;
    EXPECT_EQ(error, c.ok ? "" : kCouldNotOpen) << c.name;
    EXPECT_EQ(names(dir_), before) << c.name;
    // The final write agrees with the check, and fails the same way.
    error.clear();
    EXPECT_EQ(write_pulse_file(path_, {3.0, 4.0}, 1, 0.5, error), c.ok)
        << c.name;
    EXPECT_EQ(error, c.ok ? "" : kCouldNotOpen) << c.name;
  }
}

// A process that writes no files (an MPI rank other than 0, whose folder
// need not be the run's) neither checks nor touches its folder: a folder
// in the result's place there refused the check, and that rank alone left
// the run while the others waited for it; a state file there was removed
// at the run's end.
TEST_F(PulseFileTest, AProcessThatWritesNoFilesChecksAndWritesNothing) {
  fs::create_directory(path_);
  const std::vector<std::string> before = names(dir_);
  set_files_written(false);
  std::string error;
  const bool checked = check_result_file(path_, error);
  const bool written = write_pulse_file(path_, {3.0, 4.0}, 1, 0.5, error);
  const std::string state = (dir_ / "pulsegrape.state").string();
  std::ofstream(state) << "another run's\n";
  remove_written_file(state);
  const bool state_kept = fs::exists(state);
  set_files_written(true);
  EXPECT_TRUE(state_kept);
  remove_written_file(state);
  EXPECT_FALSE(fs::exists(state));
  EXPECT_TRUE(checked);
  EXPECT_TRUE(written);
  EXPECT_EQ(error, "");
  EXPECT_EQ(names(dir_), before);
  EXPECT_TRUE(fs::is_directory(path_));
  EXPECT_FALSE(check_result_file(path_, error));
}

TEST_F(PulseFileTest, AnUnwritableEarlierFileIsRefused) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "root may write any file; run as another user to check";
  }
  write("kept\n");
  // On POSIX systems a rename needs write permission on the folder, not on the file it replaces,
  // so a rename alone would get past this; the refusal must come from a test of the file itself.
  fs::permissions(path_, fs::perms::owner_read);
  std::string error;
  EXPECT_FALSE(check_result_file(path_, error));
  EXPECT_FALSE(write_pulse_file(path_, {1.0, 2.0}, 1, 0.5, error));
  EXPECT_EQ(error, kCouldNotOpen);
  EXPECT_EQ(read(), "kept\n");
}

TEST_F(PulseFileTest, AFailedWriteShowsThePulseInstead) {
  fs::create_directory(path_);
  const std::vector<double> x = {1.0 / 3.0, -2.5};
  std::ostringstream err;
  EXPECT_FALSE(write_or_show_pulse(path_, x, 1, 0.75, err));
  EXPECT_EQ(err.str(), std::string(kCouldNotOpen) + "\n" +
                           pulse_file_text(x, 1, 0.75));
  EXPECT_EQ(pulse_file_text(x, 1, 0.75),
            "0.3333333333333333 -2.5\n#average FOM: 0.75\n");

  // An interrupted run says nothing of an interrupt it could not save.
  std::ostringstream out;
  err.str("");
  // A failed save returns 255 rather than 128 + 15 = 143, so the exit status does not claim a
  // saved pulse.
  EXPECT_EQ(save_interrupted(path_, x, 1, 0.75, SIGTERM, out, err), 255);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), std::string(kCouldNotOpen) + "\n" +
                           pulse_file_text(x, 1, 0.75));
}

TEST_F(PulseFileTest, AnInterruptedRunSaysWhichSignalEndedIt) {
  struct Case {
    int signal, status;
    const char* name;
  };
  for (const Case& c : {Case{SIGINT, 130, "SIGINT"}, Case{SIGTERM, 143, "SIGTERM"},
                        Case{SIGHUP, 129, "SIGHUP"}}) {
    std::ostringstream out, err;
    // No signal is raised here; its number is just an argument. The statuses are 128 plus 2, 15
    // and 1.
    EXPECT_EQ(save_interrupted(path_, {5.0, 6.0}, 1, 0.5, c.signal, out, err),
              c.status);
    EXPECT_EQ(out.str(), std::string("Interrupted by ") + c.name +
                             ": the best pulse so far was written to " + path_ +
                             "\n");
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(read(), "5 6\n#average FOM: 0.5\n");
  }
}

}  // namespace
