// Faulty input files, run through the real programs: mistakes, files as
// they arrive from spreadsheets, editors of other systems, other programs
// and accidents, and the cases of reader_cases.h (which
// core/aux_parse_test.cpp runs in-process). Each program that reads the
// file must end with its one-line message on standard error and status 1,
// after the console lines it prints before reading that file, and leave
// its folder as it was: no result file where there was none, earlier
// result files untouched.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures.h"
#include "tests/process.h"
#include "tests/reader_cases.h"
#include "tests/rejected.h"

namespace testing_support {
namespace {

using reader_cases::kB1Format;
using reader_cases::kB1Trailing;
using reader_cases::kParFormat;
using reader_cases::kParTrailing;
using reader_cases::kPulseEmpty;
using reader_cases::kPulseFormat;
using reader_cases::kPulseLimits;

const char kParOpen[] = "Error in par file: Failed to open par file: par.dat";
const char kParNone[] = "Error in par file: Found 0 values, but 15 are needed.";
const char kPulseOpen[] = "Error in pulse file: Failed to open pulse file";
const char kB1Open[] =
    "Error in b1_inhom file: Failed to open B1 inhomogeneity file";
const char kB1Empty[] = "Error in b1_inhom file: Empty B1 inhomogeneity file";
const char kCouplingsOpen[] =
    "Error in couplings file: Failed to open couplings file: couplings.dat";
const char kCouplingsEmpty[] = "Error in couplings file: Empty couplings file";
const char kSmallCouplings[] = "1.2 2 1\n0.5 1 3\n";
using reader_cases::kCouplingsFormat;
using reader_cases::kCouplingsTrailing;

struct BadInput {
  std::string name;  // what the case shows
  std::string file;  // the file replaced
  // Its content; "<dir>" puts a folder in its place, "<none>" removes it,
  // "<eio>" makes it a link to /proc/self/mem, which opens but fails at the
  // first read, and "<100MB>" stands for a single line of 100 MB of digits,
  // made only when needed.
  std::string content;
  std::string message;  // the exact line on standard error
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  return out;
}

std::string binary() {
  std::mt19937 rng(99);
  std::string out(4096, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0xFF);
  out[0] = '\xFF';  // not a digit, a sign or a blank
  return out;
}

std::string expand(const std::string& content) {
  const std::string big = "<100MB>";
  const std::size_t at = content.find(big);
  if (at == std::string::npos) return content;
  return content.substr(0, at) + std::string(100u << 20, '7') +
         content.substr(at + big.size());
}

const std::string kBom = "\xEF\xBB\xBF";

// One fault met in each of the four files, as that file would hold it,
// and the message each file's reader gives.
constexpr int kFiles = 4;
struct InEachFile {
  std::string fault;
  // par.dat, pulse.dat, b1_inhom.dat, couplings.dat
  std::array<std::string, kFiles> content;
  std::array<std::string, kFiles> message;
};

std::vector<InEachFile> faults_in_each_file() {
  const std::string par = ParFile().text();
  const std::array<std::string, kFiles>
      open = {kParOpen, kPulseOpen, kB1Open, kCouplingsOpen},
      format = {kParFormat, kPulseFormat, kB1Format, kCouplingsFormat},
      after_number = {kParTrailing, kPulseFormat, kB1Trailing,
                      kCouplingsTrailing};
  return {
      {"missing", {"<none>", "<none>", "<none>", "<none>"}, open},
      {"directory", {"<dir>", "<dir>", "<dir>", "<dir>"}, open},
      // A read error is not the end of the file: taken for it, the reader
      // would report too few values or an empty file.
      {"read_error", {"<eio>", "<eio>", "<eio>", "<eio>"}, open},
      {"empty",
       {"", "", "", ""},
       {kParNone, kPulseEmpty, kB1Empty, kCouplingsEmpty}},
      {"one_empty_line",
       {"\n", "\n", "\n", "\n"},
       {kParNone, kPulseFormat, kB1Format, kCouplingsFormat}},
      // No number where one must begin.
      {"nan", {"nan\n", "5 nan\n", "nan 1\n", "1 nan 1\n"}, format},
      {"inf", {"inf\n", "inf 1\n", "1 inf\n", "1 2 inf\n"}, format},
      {"1e999", {"1e999\n", "1e999 1\n", "1e999 1\n", "1e999 1 1\n"}, format},
      {"hex", {"0x1p3\n", "0x1p3 1\n", "0x1p3 1\n", "0x1p3 1 1\n"}, format},
      {"bom",
       {kBom + par, kBom + kSmallPulse, kBom + kSmallB1,
        kBom + kSmallCouplings},
       format},
      {"binary", {binary(), binary(), binary(), binary()}, format},
      // Characters after a number.
      {"crlf",
       {crlf(par), crlf(kSmallPulse), crlf(kSmallB1), crlf(kSmallCouplings)},
       after_number},
      {"nul",
       {std::string("1.2\0\n", 5) + par, std::string("5 -3\0\n", 6),
        std::string("1 1\0\n", 5), std::string("1 2 1\0\n", 7)},
       after_number},
      {"decimal_comma", {"1,2\n", "5,5 1,0\n", "1,0 1\n", "1,0 1 1\n"},
       {kParTrailing, kPulseFormat, kB1Format, kCouplingsFormat}},
  };
}

// Faults of one file.
std::vector<BadInput> one_file_cases() {
  const std::string p = "par.dat", u = "pulse.dat", b = "b1_inhom.dat",
                    c = "couplings.dat";
  return {
      {"par_too_few", p, "1.2\n2\n14.8\n",
       "Error in par file: Found 3 values, but 15 are needed."},
      {"par_not_a_number", p, "1.2\nabc\n", kParFormat},
      {"par_indented_comment", p, "1.2\n  # note\n", kParFormat},
      {"par_blank_line", p, "1.2\n  \n", kParFormat},
      {"par_100MB_line", p, "<100MB>\n", kParFormat},
      {"par_trailing_blank", p, "1.2 \n", kParTrailing},
      {"par_trailing_comment", p, "1.2 # A\n", kParTrailing},
      {"par_crlf_two_lines", p, "1.2\r\n2\r\n", kParTrailing},
      {"pulse_one_number", u, "1 2\n3\n", kPulseFormat},
      {"pulse_trailer", u, "1 2\n#average FOM: 0.3\n", kPulseFormat},
      {"pulse_100MB_line", u, "1 <100MB>\n", kPulseFormat},
      // The whole file is read before any amplitude meets the limits of
      // the small problem (20 MHz on y).
      {"pulse_limits", u, "1 2\n1 20.5\n", kPulseLimits},
      {"b1_one_number", b, "1\n", kB1Format},
      {"b1_trailing", b, "1 1 1\n", kB1Trailing},
      {"b1_negative", b, "1 1\n1 -1\n",
       "Error in b1_inhom file: MW field strength or weight cannot be "
       "negative"},
      {"b1_zero_weights", b, "1 0\n",
       "Error in b1_inhom file: The weights sum to zero; at least one weight "
       "must be positive"},
      {"couplings_two_numbers", c, "1.2 2 1\n1 2\n", kCouplingsFormat},
      {"couplings_100MB_line", c, "1 2 <100MB>\n", kCouplingsFormat},
      {"couplings_negative_weight", c, "1 2 1\n1 2 -1\n",
       reader_cases::kCouplingsNegative},
      {"couplings_zero_weights", c, "1 2 0\n-1 3 0\n",
       "Error in couplings file: The weights sum to zero; at least one weight "
       "must be positive"},
  };
}

std::vector<BadInput> file_cases() {
  const std::string prefixes[] = {"par", "pulse", "b1", "couplings"};
  const std::string files[] = {"par.dat", "pulse.dat", "b1_inhom.dat",
                               "couplings.dat"};
  std::vector<BadInput> all;
  for (const InEachFile& f : faults_in_each_file()) {
    for (int i = 0; i < kFiles; ++i) {
      all.push_back({prefixes[i] + "_" + f.fault, files[i], f.content[i],
                     f.message[i]});
    }
  }
  const std::vector<BadInput> more = one_file_cases();
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

// The cases of the shared reader table: the rejected lines, each put into
// an otherwise valid file, and par.dat's values out of range.
std::vector<BadInput> reader_table_cases() {
  std::vector<BadInput> out;
  for (const reader_cases::ParEdit& c : reader_cases::out_of_range()) {
    out.push_back({"par_" + c.name, "par.dat", ParFile().with(c.edits).text(),
                   c.message});
  }
  for (const reader_cases::Case& c : reader_cases::cases()) {
    if (c.message.empty()) continue;
    out.push_back({c.name, reader_cases::file_name(c.file),
                   reader_cases::file_with(c), c.message});
  }
  return out;
}

struct Program {
  const char* name;
  const char* exe;
  std::vector<std::string> args;
};

// The programs that read `c.file`: pulsescan never reads b1_inhom.dat,
// pulsecheck reads it, by pulsetune's rules, only when there is one; a
// couplings file is read by the programs told of it.
std::vector<Program> programs_reading(const BadInput& c) {
  const Program tune{"pulsetune", PULSETUNE_EXE, {}};
  const Program scan{"pulsescan", PULSESCAN_EXE, {}};
  const Program check{"pulsecheck", PULSECHECK_EXE, {}};
  if (c.file == "couplings.dat") {
    const std::vector<std::string> args = {"--couplings", "couplings.dat"};
    return {{"pulsegrape", PULSEGRAPE_EXE, args},
            {"pulsecheck", PULSECHECK_EXE, args}};
  }
  if (c.file != "b1_inhom.dat") return {tune, scan, check};
  if (c.content == "<none>") return {tune};
  return {tune, check};
}

// The console lines the start-up prints before it reads `file`: the
// parameter summary, then the pulse summary with a row a channel and
// element of the small problem's pulse; pulsecheck heads its rows with a
// note that pulsetune leaves out.
std::size_t lines_before(const std::string& file, const std::string& program) {
  const std::size_t parameters = 12;
  const std::size_t pulse = 19 + 2 * lines_of(kSmallPulse).size() +
                            (program == "pulsecheck" ? 1 : 0);
  // The summary of the small problem's two scalings.
  const std::size_t scalings = 8 + lines_of(kSmallB1).size();
  if (file == "par.dat") return 0;
  if (file == "pulse.dat") return parameters;
  if (file == "b1_inhom.dat") return parameters + pulse;
  return parameters + pulse + scalings;
}

// Puts the case's file into `dir`, which holds the small problem.
void put(const BadInput& c, const TempDir& dir) {
  std::remove(dir.file(c.file).c_str());
  if (c.content == "<dir>") {
    mkdir(dir.file(c.file).c_str(), 0755);
  } else if (c.content == "<eio>") {
    ASSERT_EQ(symlink("/proc/self/mem", dir.file(c.file).c_str()), 0);
  } else if (c.content != "<none>") {
    dir.write(c.file, expand(c.content));
  }
}

class BadInputTest : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputTest, EndsWithItsMessageAndLeavesTheFolderAsItWas) {
  const BadInput& c = GetParam();
  for (const Program& program : programs_reading(c)) {
    SCOPED_TRACE(program.name);
    TempDir dir;
    write_small(dir);
    put(c, dir);
    // In a fresh folder, then beside the results of an earlier run.
    for (const bool earlier : {false, true}) {
      SCOPED_TRACE(earlier ? "beside earlier results" : "in a fresh folder");
      if (earlier) write_earlier_results(dir);
      const RunResult r = expect_rejected(program.exe, dir, c.message,
                                          two_threads(program.args));
      EXPECT_EQ(lines_of(r.out).size(), lines_before(c.file, program.name))
          << r.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadInputTest, ::testing::ValuesIn(file_cases()),
    [](const ::testing::TestParamInfo<BadInput>& info) {
      return info.param.name;
    });

INSTANTIATE_TEST_SUITE_P(
    ReaderCases, BadInputTest, ::testing::ValuesIn(reader_table_cases()),
    [](const ::testing::TestParamInfo<BadInput>& info) {
      return info.param.name;
    });

}  // namespace
}  // namespace testing_support
