// Faulty input files, run through the real programs: each must end with its
// one-line message on standard error, exit status 1, the console lines
// printed before the fault, and no result file.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures.h"
#include "tests/process.h"

namespace testing_support {
namespace {

enum class Stage { par, pulse, b1 };

struct BadInput {
  std::string name;     // what the case shows
  std::string file;     // the file replaced
  std::string content;  // its content; "<dir>" puts a folder there, "<none>" removes it
  std::string message;  // the exact line on standard error
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

const std::string kFmt = "Error: Invalid format encountered. ";
const std::string kParNum =
    "Error in par file: Invalid format encountered. Expected a double "
    "precision number.";
const std::string kParTrailing =
    "Error in par file: Invalid characters encountered. A value line must "
    "hold one number and nothing besides it.";
const std::string kPulseFormat =
    "Error in pulse file: File contains invalid characters, it should be "
    "nu_x[space]nu_y";
const std::string kB1Format =
    "Error in b1_inhom file: File does not have expected format, each line "
    "should be val[space]weight";

std::string par_with(int index, const std::string& value) {
  // The fixture's values, one per line, with one of them replaced.
  std::vector<std::string> v = {"1.2", "2.0", "14.8", "0", "25", "3",
                                "25",  "20",  "-25",  "-20", "0", "0",
                                "1",   "20",  "0.002"};
  v[index] = value;
  std::string text;
  for (const std::string& s : v) text += s + "\n";
  return text;
}

const std::vector<BadInput>& bad_inputs() {
  static const std::vector<BadInput> cases = {
      {"par_missing", "par.dat", "<none>",
       "Error in par file: Failed to open par file: par.dat"},
      {"par_directory", "par.dat", "<dir>",
       "Error in par file: Failed to open par file: par.dat"},
      {"par_not_a_number", "par.dat", "1.2\nabc\n", kParNum},
      {"par_indented_comment", "par.dat", "1.2\n  # note\n", kParNum},
      {"par_blank_line", "par.dat", "1.2\n  \n", kParNum},
      {"par_trailing_blank", "par.dat", "1.2 \n", kParTrailing},
      {"par_trailing_comment", "par.dat", "1.2 # A\n", kParTrailing},
      {"par_crlf", "par.dat", "1.2\r\n2\r\n", kParTrailing},
      {"par_too_few", "par.dat", "1.2\n2\n14.8\n",
       "Error in par file: Found 3 values, but 15 are needed."},
      {"par_negative_span", "par.dat", par_with(4, "-1"),
       kFmt + "Expected non-negative electron offset span."},
      {"par_negative_offsets", "par.dat", par_with(5, "-0.5"),
       kFmt + "Expected non-negative number of electron offsets."},
      {"par_offsets_too_many", "par.dat", par_with(5, "5e9"),
       kFmt + "Number of electron offsets is too large."},
      {"par_limits", "par.dat", par_with(8, "26"),
       kFmt + "Expected max mw to be larger than min"},
      {"par_rho0", "par.dat", par_with(12, "1.01"),
       kFmt + "Expected a normalized rho0 vector"},
      {"par_repetitions", "par.dat", par_with(13, "0.9"),
       kFmt + "Expected non-negative repetition number"},
      {"par_repetitions_too_many", "par.dat", par_with(13, "3e9"),
       kFmt + "Repetition number is too large."},
      {"par_time_step", "par.dat", par_with(14, "0"),
       kFmt + "Expected non-negative time step"},
      {"pulse_missing", "pulse.dat", "<none>",
       "Error in pulse file: Failed to open pulse file"},
      {"pulse_directory", "pulse.dat", "<dir>",
       "Error in pulse file: Failed to open pulse file"},
      {"pulse_one_number", "pulse.dat", "1 2\n3\n", kPulseFormat},
      {"pulse_trailer", "pulse.dat", "1 2\n#average FOM: 0.3\n", kPulseFormat},
      {"pulse_empty_line", "pulse.dat", "\n", kPulseFormat},
      {"pulse_limits", "pulse.dat", "1 2\n1 20.5\n",
       "Error in pulse file: Initial guess MW field exceeds MW field limits"},
      {"pulse_empty", "pulse.dat", "",
       "Error in pulse file: Empty pulse file"},
      {"b1_missing", "b1_inhom.dat", "<none>",
       "Error in b1_inhom file: Failed to open B1 inhomogeneity file"},
      {"b1_directory", "b1_inhom.dat", "<dir>",
       "Error in b1_inhom file: Failed to open B1 inhomogeneity file"},
      {"b1_one_number", "b1_inhom.dat", "1\n", kB1Format},
      {"b1_trailing", "b1_inhom.dat", "1 1 1\n",
       "Error in b1_inhom file: File contains invalid characters, it should "
       "be val[space]weight"},
      {"b1_negative", "b1_inhom.dat", "1 1\n1 -1\n",
       "Error in b1_inhom file: MW field strength or weight cannot be "
       "negative"},
      {"b1_empty", "b1_inhom.dat", "",
       "Error in b1_inhom file: Empty B1 inhomogeneity file"},
      {"b1_zero_weights", "b1_inhom.dat", "1 0\n",
       "Error in b1_inhom file: The weights sum to zero; at least one weight "
       "must be positive"},
  };
  return cases;
}

// The number of console lines the start-up prints before reading each file.
std::size_t lines_before(const std::string& file, bool pulsetune) {
  if (file == "par.dat") return 0;
  if (file == "pulse.dat") return 12;
  return pulsetune ? 37 : 0;  // b1_inhom.dat: after the pulse table
}

class BadInputTest : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputTest, EndsWithItsMessageAndNoResultFile) {
  const BadInput& c = GetParam();
  for (const bool pulsetune : {true, false}) {
    if (!pulsetune && c.file == "b1_inhom.dat") continue;  // not read
    TempDir dir;
    write_inputs(dir);
    // A valid par.dat with 3 offsets and the fixture pulse within limits.
    dir.write("par.dat", par_with(0, "1.2"));
    std::remove(dir.file(c.file).c_str());
    if (c.content == "<dir>") {
      mkdir(dir.file(c.file).c_str(), 0755);
    } else if (c.content != "<none>") {
      dir.write(c.file, c.content);
    }
    const RunResult r =
        run_program(pulsetune ? PULSETUNE_EXE : PULSESCAN_EXE, dir.path());
    const char* prog = pulsetune ? "pulsetune" : "pulsescan";
    ASSERT_FALSE(r.timed_out) << prog;
    EXPECT_EQ(r.status, 1) << prog;
    EXPECT_EQ(r.err, c.message + "\n") << prog;
    EXPECT_EQ(lines_of(r.out).size(), lines_before(c.file, pulsetune))
        << prog << "\n" << r.out;
    EXPECT_FALSE(dir.exists("optpulse.dat")) << prog;
    EXPECT_FALSE(dir.exists("FOM_outfile.dat")) << prog;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadInputTest, ::testing::ValuesIn(bad_inputs()),
    [](const ::testing::TestParamInfo<BadInput>& info) {
      return info.param.name;
    });

}  // namespace
}  // namespace testing_support
