// Stage 2 of pulsetune on the bundled examples: it starts with a real
// simplex even when the random search ends one ulp inside a bound (the
// examples cut into 50 elements), and reusing unchanged element propagators
// leaves every logged figure of merit as it was (the quick start).
#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/process.h"
#include "tests/support/par_file.h"

namespace testing_support {
namespace {

// The example's input files in `dir`, with its block cut into `length`
// elements of equal duration: the same pulse resampled (each new element
// takes the amplitudes of the old element its midpoint falls in), the time
// step divided so that the block keeps its length of 30 ns.
void write_cut_example(const TempDir& dir, const std::string& example,
                       int length) {
  const std::string from = std::string(EXAMPLES_DIR) + "/" + example + "/";
  dir.write("b1_inhom.dat", read_file(from + "b1_inhom.dat"));

  std::vector<std::string> rows;
  for (const std::string& line : lines_of(read_file(from + "pulse.dat"))) {
    if (!line.empty()) rows.push_back(line);
  }
  std::string pulse;
  for (int k = 0; k < length; ++k) {
    pulse += rows[(2 * k + 1) * rows.size() / (2 * length)] + "\n";
  }
  dir.write("pulse.dat", pulse);

  ParFile par = ParFile::read(read_file(from + "par.dat"));
  par.time_step = exact_text(std::stod(par.time_step) *
                             static_cast<double>(rows.size()) /
                             static_cast<double>(length));
  dir.write("par.dat", par.text());
}

RunOptions one_thread(std::vector<std::string> args) {
  // One thread, one summation order: a reproducible path.
  RunOptions o = threads(1, std::move(args));
  o.timeout_s = 600;
  return o;
}

// The averages logged by each stage, and the lines after "Average Trace: "
// and "Final average FOM: ".
struct Stages {
  std::vector<std::vector<double>> logs;
  double trace = -1, final_average = -1;
};

Stages read_stages(const std::string& out) {
  static const std::regex log(R"(iteration: (\d+) average FOM: (\S+))");
  Stages s;
  std::smatch m;
  for (const std::string& line : lines_of(out)) {
    if (std::regex_match(line, m, log)) {
      if (m[1] == "1") s.logs.emplace_back();
      if (!s.logs.empty()) s.logs.back().push_back(std::stod(m[2]));
    } else if (line.rfind("Average Trace: ", 0) == 0) {
      s.trace = std::stod(line.substr(15));
    } else if (line.rfind("Final average FOM: ", 0) == 0) {
      s.final_average = std::stod(line.substr(19));
    }
  }
  return s;
}

TEST(StageTwoTest, StartsWithARealStepWhenStageOneEndsOneUlpInsideABound) {
  // The random search, confined to the box shrunk by one ulp, ends on that
  // smaller box's faces: one ulp inside the bounds that stage 2 is given.
  // Stage 2 starts from there with those amplitudes on the bounds, and runs
  // (here up to a cap) instead of collapsing after a handful of evaluations.
  const int cap = 300;
  for (const char* example : {"quickstart", "b1_robust"}) {
    SCOPED_TRACE(example);
    TempDir dir;
    write_cut_example(dir, example, 50);
    const RunResult r = run_program(
        STAGE_TWO_EXE, dir.path(),
        one_thread({"--seed", "1", "--inner-box", "--stage2-evals",
                    std::to_string(cap)}));
    ASSERT_EQ(r.status, 0) << r.err;
    unsigned on_bound = 0, total = 0;
    ASSERT_EQ(std::sscanf(r.err.c_str(),
                          "stage 2 starts with %u of %u amplitudes on a bound",
                          &on_bound, &total),
              2)
        << r.err;
    EXPECT_EQ(total, 100u);
    EXPECT_GT(on_bound, 0u);
    const Stages s = read_stages(r.out);
    ASSERT_EQ(s.logs.size(), 2u);
    EXPECT_EQ(s.logs[1].size(), static_cast<std::size_t>(cap));
    EXPECT_GT(s.final_average, s.trace + 0.05);
  }
}

TEST(StageTwoTest, KeptPropagatorsLeaveTheLogByteForByte) {
  // The same seeded run of the quick start twice, once with stage 2 keeping
  // the propagators of unchanged elements and once exponentiating all of
  // them: every logged figure of merit, and so the path of the search and
  // the result, is the same to the last bit.
  std::string outs[2], pulses[2];
  const std::vector<std::string> args[2] = {{"--seed", "7"},
                                            {"--seed", "7", "--no-kept"}};
  for (int run = 0; run < 2; ++run) {
    TempDir dir;
    for (const char* name : {"par.dat", "pulse.dat", "b1_inhom.dat"}) {
      dir.write(name, read_file(std::string(EXAMPLES_DIR) + "/quickstart/" +
                                name));
    }
    const RunResult r = run_program(STAGE_TWO_EXE, dir.path(),
                                    one_thread(args[run]));
    ASSERT_EQ(r.status, 0) << r.err;
    outs[run] = r.out;
    pulses[run] = dir.read("optpulse.dat");
  }
  const Stages s = read_stages(outs[0]);
  ASSERT_EQ(s.logs.size(), 2u);
  EXPECT_GT(s.logs[1].size(), 100u);  // stage 2 did take many steps
  const std::vector<std::string> kept = lines_of(outs[0]);
  const std::vector<std::string> fresh = lines_of(outs[1]);
  EXPECT_EQ(kept.size(), fresh.size());
  for (std::size_t k = 0; k < std::min(kept.size(), fresh.size()); ++k) {
    ASSERT_EQ(kept[k], fresh[k]) << "first difference in line " << k + 1;
  }
  EXPECT_EQ(pulses[0], pulses[1]);
  EXPECT_FALSE(pulses[0].empty());
}

}  // namespace
}  // namespace testing_support
