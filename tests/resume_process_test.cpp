// pulsegrape's search state as a process sees it: runs killed at any
// moment and resumed, until they end, write the pulse of a run never
// stopped; a resume that cannot go on says why and changes nothing.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/process.h"
#include "tests/support/par_file.h"

namespace {

using testing_support::ParFile;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::two_threads;
using testing_support::write_broadband_problem;

// The runs below are of write_broadband_problem's problem: most of each
// goes to hops, within a budget of hops.
const std::vector<std::string> kRun = {"--seed",     "3",  "--starts",
                                       "2",          "--max-hops", "300",
                                       "--state-every", "0"};

RunResult grape(const TempDir& dir, std::vector<std::string> args,
                double timeout_s = 120) {
  RunOptions o = two_threads(std::move(args));
  o.timeout_s = timeout_s;
  return testing_support::run_program(PULSEGRAPE_EXE, dir.path(), o);
}

std::vector<std::string> resumed(std::vector<std::string> args) {
  args.push_back("--resume");
  return args;
}

// A problem that is not broadband, for the exact objective: a block of
// two nuclear periods whose first round has guided searches beside the
// direct ones, and whose hops may end on evidence.
void write_exact_problem(const TempDir& dir) {
  dir.write("par.dat", ParFile()
                           .with("e_offS=5 pts=10 max_rfy=25 min_rfy=-25 "
                                 "rho0_x=0 rho0_z=1 rep_number=10 "
                                 "time_step=0.04504504504504504")
                           .text());
  dir.write("pulse.dat", "10 0\n0 10\n-10 0\n");
  dir.write("b1_inhom.dat", "1 1\n");
}

const std::vector<std::string> kExactRun = {
    "--seed",       "3",   "--objective",   "exact", "--max-hops",
    "300",          "--state-every", "0"};

// The run never stopped: its pulse, and how long it took.
struct Through {
  std::string pulse;
  double seconds;
};

Through run_through(void (*write)(const TempDir&),
                    const std::vector<std::string>& args) {
  TempDir dir;
  write(dir);
  const auto begun = std::chrono::steady_clock::now();
  const RunResult r = grape(dir, args);
  const std::chrono::duration<double> took =
      std::chrono::steady_clock::now() - begun;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(dir.exists("pulsegrape.state"));
  return Through{dir.read("optpulse.dat"), took.count()};
}

// Of the broadband problem, run once per test process.
const Through& through() {
  static const Through run = run_through(write_broadband_problem, kRun);
  return run;
}

// What a sequence of kills and resumes came to.
struct Killed {
  int kills = 0, resumes = 0;
};

// Killed with SIGKILL at moments drawn from [from, to] seconds (the
// deadline of the harness), and resumed from whatever state the kill left,
// until the run ends: the pulse is the uninterrupted run's to the last
// digit, every optpulse.dat a kill leaves is whole, and the state file is
// gone once the run has ended.
Killed kill_until_it_ends(void (*write)(const TempDir&),
                          const std::vector<std::string>& args,
                          const Through& never_stopped, const char* trailer,
                          double from, double to) {
  TempDir dir;
  write(dir);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> moment(from, to);
  Killed k;
  RunResult r;
  for (int attempt = 0; attempt < 40; ++attempt) {
    const bool last = attempt == 39;
    const bool resume = dir.exists("pulsegrape.state");
    r = grape(dir, resume ? resumed(args) : args, last ? 120 : moment(rng));
    k.resumes += r.out.find("\nResuming from pulsegrape.state: ") !=
                 std::string::npos;
    if (!r.timed_out) break;
    ++k.kills;
    // What a kill leaves of optpulse.dat is a whole pulse file or none.
    if (dir.exists("optpulse.dat")) {
      const std::string pulse = dir.read("optpulse.dat");
      EXPECT_NE(pulse.find(trailer), std::string::npos) << pulse;
      EXPECT_EQ(pulse.back(), '\n');
    }
  }
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(dir.read("optpulse.dat"), never_stopped.pulse);
  EXPECT_FALSE(dir.exists("pulsegrape.state"));
  return k;
}

// The moments are 15 to 30 % of the uninterrupted run's time on this
// machine (the harness scales a deadline by kDeadlineScale itself), so
// that the first three attempts are killed however fast the machine is.
// A machine whose load falls between the uninterrupted run and the killed
// ones can still finish an attempt before its moment: the sequence is then
// run again from the start with moments half as late, up to four times,
// until at least three kills and two resumes were made.
void expect_killed_runs_end_as_one_never_stopped(
    void (*write)(const TempDir&), const std::vector<std::string>& args,
    const Through& never_stopped, const char* trailer) {
  double run_time = never_stopped.seconds / testing_support::kDeadlineScale;
  Killed k;
  for (int tries = 0; tries < 4 && (k.kills < 3 || k.resumes < 2); ++tries) {
    k = kill_until_it_ends(write, args, never_stopped, trailer,
                           0.15 * run_time, 0.3 * run_time);
    run_time /= 2;
  }
  EXPECT_GE(k.kills, 3);
  EXPECT_GE(k.resumes, 2);
}

TEST(ResumeProcess, RunsKilledAtRandomMomentsEndWithThePulseOfOneNeverStopped) {
  expect_killed_runs_end_as_one_never_stopped(write_broadband_problem, kRun, through(),
                                              "\n#average FOM: ");
}

// The same for the exact objective on a problem that is not broadband:
// its guided searches and its hops are kept and resumed as well.
TEST(ResumeProcess, ExactRunsWithGuidedSearchesKilledEndAsOneNeverStopped) {
  const Through never_stopped = run_through(write_exact_problem, kExactRun);
  expect_killed_runs_end_as_one_never_stopped(
      write_exact_problem, kExactRun, never_stopped, "\n#average P_final: ");
}

// Stopped by SIGTERM after the first, second or third search, or before
// any, the run writes its best pulse and its state (status 143), and the
// resumed run ends as the uninterrupted one.
TEST(ResumeProcess, ARunStoppedBySigtermGoesOnToTheSamePulse) {
  const std::string expected = through().pulse;
  for (int searches : {0, 1, 2, 3}) {
    TempDir dir;
    write_broadband_problem(dir);
    RunOptions o = two_threads(kRun);
    o.after_lines = searches == 0 ? 1 : searches;
    o.after_prefix = searches == 0 ? "Start pulse average" : "Search ";
    o.signals = {SIGTERM};
    const RunResult stopped =
        testing_support::run_program(PULSEGRAPE_EXE, dir.path(), o);
    if (stopped.status == 0) continue;  // it ended before the signal came
    ASSERT_EQ(stopped.status, 128 + SIGTERM) << searches << stopped.err;
    ASSERT_TRUE(dir.exists("pulsegrape.state")) << searches;
    const RunResult r = grape(dir, {"--resume"});
    ASSERT_EQ(r.status, 0) << searches << r.err;
    EXPECT_NE(r.out.find("\nResuming from pulsegrape.state: "),
              std::string::npos)
        << searches;
    EXPECT_EQ(dir.read("optpulse.dat"), expected) << searches;
  }
}

// A resume that cannot go on: one line naming why, status 2, and the
// state file and the result left as they were.
TEST(ResumeProcess, AResumeThatCannotGoOnChangesNothing) {
  TempDir source;
  write_broadband_problem(source);
  RunOptions o = two_threads(kRun);
  o.after_lines = 1;
  o.after_prefix = "Search ";
  o.signals = {SIGTERM};
  ASSERT_EQ(testing_support::run_program(PULSEGRAPE_EXE, source.path(), o)
                .status,
            128 + SIGTERM);
  const std::string state = source.read("pulsegrape.state");
  const std::string see = "; see pulsegrape --help\n";
  const struct {
    const char* name;
    std::string state;  // empty: no state file
    std::vector<std::string> args;
    std::string par;  // empty: the problem's
    std::string error;
  } cases[] = {
      {"no state", "", {"--resume"}, "",
       "pulsegrape: --resume: no state to go on from in pulsegrape.state"},
      {"empty", " ", {"--resume"}, "",
       "pulsegrape: --resume: pulsegrape.state is not a state file of this "
       "version of pulsegrape"},
      {"cut short", state.substr(0, state.size() / 2), {"--resume"}, "",
       "pulsegrape: --resume: pulsegrape.state is damaged (cut short or "
       "changed: its checksum does not match)"},
      {"last byte lost", state.substr(0, state.size() - 1), {"--resume"}, "",
       "pulsegrape: --resume: pulsegrape.state is damaged (cut short or "
       "changed: its checksum does not match)"},
      {"another seed", state, {"--resume", "--seed", "4"}, "",
       "pulsegrape: --resume: --seed 4 differs from the state's --seed 3"},
      {"another objective", state, {"--resume", "--objective", "exact"}, "",
       "pulsegrape: --resume: --objective exact was not an option of the run "
       "whose state this is"},
      {"par.dat changed", state, {"--resume"},
       ParFile().with("e_offS=49 pts=4 max_rfy=25 min_rfy=-25 "
                      "time_step=0.002").text(),
       "pulsegrape: --resume: par.dat has changed since the state was "
       "written"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_broadband_problem(dir);
    if (!c.par.empty()) dir.write("par.dat", c.par);
    if (!c.state.empty()) dir.write("pulsegrape.state", c.state);
    dir.write("optpulse.dat", "earlier\n");
    const RunResult r = grape(dir, c.args);
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_EQ(r.err, c.error + see) << c.name;
    EXPECT_EQ(dir.read("optpulse.dat"), "earlier\n") << c.name;
    EXPECT_EQ(dir.exists("pulsegrape.state"), !c.state.empty()) << c.name;
    if (!c.state.empty()) {
      EXPECT_EQ(dir.read("pulsegrape.state"), c.state) << c.name;
    }
  }
}

// A folder where the state should be is no state to go on from (it was
// opened as a file and its first read ended the process with SIGABRT), and
// a state with a read error is told as one.
TEST(ResumeProcess, AStateThatCannotBeReadIsAUsageError) {
  const struct {
    const char* state;
    std::string says;
  } cases[] = {
      {"kept", "no state to go on from in kept"},
      // Opens, and its first read fails (EIO): the file's buffer raised
      // that as an exception, which ended the process with SIGABRT.
      {"/proc/self/mem", "/proc/self/mem cannot be read (a read error)"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_broadband_problem(dir);
    std::filesystem::create_directory(dir.file("kept"));
    const RunResult r = grape(dir, {"--resume", "--state", c.state});
    EXPECT_EQ(r.status, 2) << c.state;
    EXPECT_EQ(r.err, "pulsegrape: --resume: " + c.says +
                         "; see pulsegrape --help\n");
  }
}

// The budget may be given anew: a run stopped within a budget of 40 hops
// and resumed with one of 300 ends as the run of 300 never stopped.
TEST(ResumeProcess, AResumedRunTakesTheBudgetGivenNow) {
  const std::string expected = through().pulse;
  TempDir dir;
  write_broadband_problem(dir);
  std::vector<std::string> shorter = kRun;
  shorter[5] = "40";
  RunOptions o = two_threads(shorter);
  // After the first search's line: a search that finds no point prints
  // none, and how many do depends on the instruction set's last bits.
  o.after_lines = 1;
  o.after_prefix = "Search ";
  o.signals = {SIGTERM};
  const RunResult stopped =
      testing_support::run_program(PULSEGRAPE_EXE, dir.path(), o);
  ASSERT_EQ(stopped.status, 128 + SIGTERM) << stopped.err;
  const RunResult r = grape(dir, {"--resume", "--max-hops", "300"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nHop limit reached after 300 hops\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(dir.read("optpulse.dat"), expected);
}

// The state's file is checked before any work, as optpulse.dat is; a
// fresh run in a folder with a state says that it replaces it.
TEST(ResumeProcess, TheStateFileIsCheckedBeforeAnyWork) {
  TempDir dir;
  write_broadband_problem(dir);
  const RunResult refused =
      grape(dir, {"--state", dir.file("none/run.state"), "--max-hops", "2"});
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(refused.err, "Error: the search state in " +
                             dir.file("none/run.state") +
                             " cannot be written\n");
  EXPECT_FALSE(dir.exists("optpulse.dat"));

  dir.write("pulsegrape.state", "an earlier run's\n");
  const RunResult r = grape(dir, {"--max-hops", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nNote: pulsegrape.state of an earlier run is "
                       "replaced; pulsegrape --resume goes on from it "
                       "instead\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(dir.exists("pulsegrape.state"));
}

}  // namespace
