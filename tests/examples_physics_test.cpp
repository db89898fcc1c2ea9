// The bundled examples run as a user runs them: copied to a folder of their
// own, scanned by pulsescan (the quick start also optimized by pulsetune),
// and their results held against what their READMEs say.
//
// The spin-lock examples have a closed form. A constant pulse (nx, ny) at
// electron offset e is one static Hamiltonian for the whole pass,
//   H = e Sz + nx Sx + ny Sy + nuI Iz + A IzSz + B IxSz,
// so the effective Hamiltonian of the pass is H itself, provided the
// spectrum of H lies inside the band +-1/(2T) of the matrix logarithm. The
// electron alone sees the field (nx, ny, e) of size nu_eff. In the frame
// with z' along that field, Sz = cos(theta) Sz' - sin(theta) Su', where
// sin(theta) = nu1 / nu_eff, nu1 = |(nx, ny)| and Su' is a transverse
// component. Of the hyperfine terms only -B sin(theta) Ix Su' has parts on
// the zero- and double-quantum operators of that frame:
//   Ix Su' = 1/4 (S+' I- e^-ia + S-' I+ e^ia) + 1/4 (S+' I+ e^-ia + S-' I- e^ia),
// a coupling of size g = B sin(theta) / 4 on each transition. A IzSz and the
// B Ix Sz' part project onto none of those operators, nor onto Iz (nuI) or
// Sz' (nu_eff). Each transition is then the two-level problem that the
// figure of merit evaluates, detuned by nuI - nu_eff (zero quantum) and
// nuI + nu_eff (double quantum):
//   FOM = p [T(nuI - nu_eff) - T(nuI + nu_eff)],
//   T(d) = 4g^2 / (4g^2 + d^2) sin^2(pi t sqrt(4g^2 + d^2)),
//   p = rho0 . (nx, ny, e) / nu_eff,  t = rep_number * T.
// A does not enter. None of this is an approximation, so the only
// difference between pulsescan and the closed form is rounding in the
// element exponentials and the logarithm.
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/process.h"
#include "tests/support/par_file.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

const double kPi = 3.14159265358979323846;

// The physical parameters of a spin-lock example: its par.dat and its pulse,
// which must be constant.
struct SpinLock {
  double A, B, nuI, zero_off, e_offS;
  int pts;
  std::array<double, 3> rho0;
  double t;       // rep_number passes of one pass, us
  double T;       // one pass, us
  double nx, ny;  // the constant pulse, MHz

  double nu1() const { return std::hypot(nx, ny); }
};

SpinLock spin_lock_of(const ParFile& par, const std::string& pulse) {
  SpinLock s{};
  s.A = std::stod(par.A);
  s.B = std::stod(par.B);
  s.nuI = std::stod(par.nuI);
  s.zero_off = std::stod(par.zero_off);
  s.e_offS = std::stod(par.e_offS);
  // The requested count rounded up to an odd one: n + 1 for even n,
  // n + 2 for odd n.
  s.pts = 2 * static_cast<int>(std::round(std::stod(par.pts) / 2.0)) + 1;
  s.rho0 = {std::stod(par.rho0_x), std::stod(par.rho0_y),
            std::stod(par.rho0_z)};
  const std::vector<std::string> rows = lines_of(pulse);
  EXPECT_FALSE(rows.empty());
  for (const std::string& row : rows) {
    EXPECT_EQ(row, rows[0]) << "the spin-lock pulse must be constant";
  }
  std::istringstream(rows[0]) >> s.nx >> s.ny;
  s.T = static_cast<double>(rows.size()) * std::stod(par.time_step);
  s.t = std::trunc(std::stod(par.rep_number)) * s.T;
  return s;
}

// Transfer of one two-level transition of coupling g and detuning d.
double two_level(double g, double d, double t) {
  const double r2 = 4 * g * g + d * d;
  const double s = std::sin(kPi * t * std::sqrt(r2));
  return 4 * g * g / r2 * s * s;
}

double closed_form_fom(const SpinLock& s, double e) {
  const double nu_eff = std::sqrt(s.nx * s.nx + s.ny * s.ny + e * e);
  const double p =
      (s.rho0[0] * s.nx + s.rho0[1] * s.ny + s.rho0[2] * e) / nu_eff;
  const double g = s.B * s.nu1() / nu_eff / 4;
  return p * (two_level(g, s.nuI - nu_eff, s.t) -
              two_level(g, s.nuI + nu_eff, s.t));
}

// Bound on the spectral radius of H at offset e: the norms of nu_eff Sz',
// nuI Iz and Sz (A Iz + B Ix) add up.
double spectral_bound(const SpinLock& s, double e) {
  const double nu_eff = std::sqrt(s.nx * s.nx + s.ny * s.ny + e * e);
  return nu_eff / 2 + std::abs(s.nuI) / 2 + std::hypot(s.A, s.B) / 4;
}

struct Row {
  double offset, fom;
};

struct Scan {
  SpinLock lock;
  std::vector<Row> rows;

  double at(double offset) const {
    for (const Row& r : rows) {
      if (std::abs(r.offset - offset) < 1e-9) return r.fom;
    }
    ADD_FAILURE() << "no row at offset " << offset;
    return NAN;
  }
  double step() const { return 2 * lock.e_offS / (lock.pts - 1); }
  // The row of largest FOM among those with offset * side > 0.
  Row peak(double side) const {
    Row best{NAN, -INFINITY};
    for (const Row& r : rows) {
      if (r.offset * side > 0 && r.fom > best.fom) best = r;
    }
    return best;
  }
};

// An example as shipped, or with A, nuI or rho0 changed in its par.dat.
struct ScanCase {
  const char* name;
  const char* example;
  bool reverse_nuI;
  std::optional<std::array<double, 3>> rho0;
  std::optional<double> A;
};

const std::vector<ScanCase>& scan_cases() {
  static const std::vector<ScanCase> cases = {
      {"matched", "spinlock_matched", false, std::nullopt, std::nullopt},
      {"mismatched", "spinlock_mismatched", false, std::nullopt,
       std::nullopt},
      // Polarization against the spin-lock field.
      {"matched, rho0 along -x", "spinlock_matched", false,
       std::array<double, 3>{-1, 0, 0}, std::nullopt},
      // Polarization along the static field: no spin lock at resonance.
      {"matched, rho0 along z", "spinlock_matched", false,
       std::array<double, 3>{0, 0, 1}, std::nullopt},
      // The nucleus precesses the other way round: the double-quantum
      // transition matches instead.
      {"matched, nuI reversed", "spinlock_matched", true, std::nullopt,
       std::nullopt},
      // The secular coupling has no zero- or double-quantum part in the
      // field frame: along the field it shifts both states of each pair
      // alike, across it it connects one pair with the other.
      {"matched, A = 3 MHz", "spinlock_matched", false, std::nullopt, 3.0},
  };
  return cases;
}

// Runs pulsescan on a copy of the case's example, once per process.
const Scan& scan_of(const std::string& name) {
  static std::map<std::string, Scan> done;
  auto found = done.find(name);
  if (found != done.end()) return found->second;

  const auto c = std::find_if(scan_cases().begin(), scan_cases().end(),
                              [&](const ScanCase& k) { return name == k.name; });
  EXPECT_NE(c, scan_cases().end()) << name;
  Scan& scan = done[name];
  if (c == scan_cases().end()) return scan;

  const fs::path folder = fs::path(EXAMPLES_DIR) / c->example;
  ParFile par = ParFile::read(read_file(folder / "par.dat"));
  if (c->A) par.A = exact_text(*c->A);
  if (c->reverse_nuI) par.nuI = exact_text(-std::stod(par.nuI));
  if (c->rho0) {
    par.rho0_x = exact_text((*c->rho0)[0]);
    par.rho0_y = exact_text((*c->rho0)[1]);
    par.rho0_z = exact_text((*c->rho0)[2]);
  }
  const std::string pulse = read_file(folder / "pulse.dat");
  scan.lock = spin_lock_of(par, pulse);

  TempDir dir;
  dir.write("par.dat", par.text());
  dir.write("pulse.dat", pulse);
  dir.write("b1_inhom.dat", read_file(folder / "b1_inhom.dat"));
  const RunResult r = run_program(PULSESCAN_EXE, dir.path(), two_threads());
  EXPECT_EQ(r.status, 0) << name << ": " << r.err;
  const std::vector<std::string> lines = lines_of(dir.read("FOM_outfile.dat"));
  EXPECT_FALSE(lines.empty()) << name;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    Row row{NAN, NAN};
    std::istringstream(lines[k]) >> row.offset >> row.fom;
    scan.rows.push_back(row);
  }
  return scan;
}

// Rounding in the ten element exponentials and the logarithm leaves errors
// of order 1e-12 in the effective Hamiltonian; through a nutation phase of a
// few tens of radians that stays far below 1e-8. A wrong factor anywhere in
// the coupling, the detuning or the phase changes the figure of merit by
// orders of magnitude more.
constexpr double kClosedFormTolerance = 1e-8;

TEST(SpinLockExamples, ProfilesFollowTheTwoLevelClosedForm) {
  for (const ScanCase& c : scan_cases()) {
    SCOPED_TRACE(c.name);
    const Scan& scan = scan_of(c.name);
    const SpinLock& s = scan.lock;
    ASSERT_EQ(scan.rows.size(), static_cast<std::size_t>(s.pts));
    EXPECT_NEAR(scan.rows.front().offset, s.zero_off - s.e_offS, 1e-12);
    EXPECT_NEAR(scan.rows.back().offset, s.zero_off + s.e_offS, 1e-12);
    for (const Row& row : scan.rows) {
      // Outside the band the logarithm folds the spectrum and the effective
      // Hamiltonian is no longer H: the example would have left the range
      // of the closed form.
      ASSERT_LT(spectral_bound(s, row.offset), 0.5 / s.T)
          << "offset " << row.offset;
      EXPECT_NEAR(row.fom, closed_form_fom(s, row.offset),
                  kClosedFormTolerance)
          << "offset " << row.offset;
    }
  }
}

// Zero-quantum transfer at exact matching is sin^2(pi t B / 2): a coupling
// g = B/4 drives the transition at 2g = B/2. The double-quantum transition,
// detuned by 2 nuI, adds at most its amplitude (B/2)^2 / ((B/2)^2 + 4 nuI^2).
double resonant_transfer(const SpinLock& s) {
  const double r = std::sin(kPi * s.t * s.B / 2);
  return r * r;
}
double far_transition_bound(const SpinLock& s) {
  const double c = s.B / 2;
  return c * c / (c * c + 4 * s.nuI * s.nuI);
}

TEST(SpinLockExamples, MatchedPulseTransfersAtZeroOffsetAndLosesItAway) {
  const Scan& scan = scan_of("matched");
  const SpinLock& s = scan.lock;
  ASSERT_NEAR(s.nu1(), s.nuI, 1e-12) << "the example sits at matching";

  const double f0 = scan.at(0.0);
  EXPECT_NEAR(f0, resonant_transfer(s), far_transition_bound(s));
  EXPECT_GT(f0, 0.9);  // a zero-quantum transfer of 0.90
  for (const Row& row : scan.rows) {
    EXPECT_LE(row.fom, f0) << "offset " << row.offset;
    // The spin lock along x sees e and -e alike.
    EXPECT_NEAR(row.fom, scan.at(-row.offset), 1e-9) << row.offset;
  }

  // The transfer halves where the mismatch nu_eff - nuI has grown to the
  // coupling B/2: nu_eff^2 = nuI^2 + B nuI, so e = sqrt(B nuI).
  const double e_half = std::sqrt(s.B * s.nuI);
  for (double side : {-1.0, 1.0}) {
    double last_above = 0;
    for (const Row& row : scan.rows) {
      if (row.offset * side >= 0 && row.fom >= f0 / 2) {
        last_above = std::max(last_above, std::abs(row.offset));
      }
    }
    EXPECT_NEAR(last_above, e_half, scan.step()) << "side " << side;
  }
  // Lost further out: below 0.04 beyond 8 MHz, below 0.01 beyond 15 MHz.
  for (const Row& row : scan.rows) {
    if (std::abs(row.offset) >= 8) {
      EXPECT_LT(std::abs(row.fom), 0.04) << row.offset;
    }
    if (std::abs(row.offset) >= 15) {
      EXPECT_LT(std::abs(row.fom), 0.01) << row.offset;
    }
  }
}

TEST(SpinLockExamples, MismatchedPulseTransfersWhereTheOffsetRestoresMatching) {
  const Scan& scan = scan_of("mismatched");
  const SpinLock& s = scan.lock;
  ASSERT_LT(s.nu1(), s.nuI) << "the example sits below matching";

  // At zero offset the mismatch nuI - nu1 caps the zero-quantum amplitude.
  const double c = s.B / 2, d = s.nuI - s.nu1();
  const double f0 = scan.at(0.0);
  EXPECT_LE(f0, c * c / (c * c + d * d));
  EXPECT_LT(f0, 0.05);

  // Matching comes back where sqrt(nu1^2 + e^2) = nuI. There the field is
  // tilted: only nu1/nuI of it is transverse, which scales both the
  // polarization along it and the coupling.
  const double e_match = std::sqrt(s.nuI * s.nuI - s.nu1() * s.nu1());
  const double scale = s.nu1() / s.nuI;
  const double r = std::sin(kPi * s.t * s.B * scale / 2);
  const double f_match = scale * r * r;
  for (double side : {-1.0, 1.0}) {
    SCOPED_TRACE(side);
    const Row peak = scan.peak(side);
    EXPECT_NEAR(peak.offset, side * e_match, scan.step());
    // Half a grid step from the match leaves a mismatch of about
    // e_match * step / (2 nuI) = 0.13 MHz against a coupling of 0.87 MHz:
    // a few per cent of amplitude.
    EXPECT_NEAR(peak.fom, f_match, 0.05 * f_match);
    EXPECT_GT(peak.fom, 10 * f0);
  }
  EXPECT_LT(scan.peak(1.0).fom, scan_of("matched").at(0.0));
  for (const Row& row : scan.rows) {
    EXPECT_NEAR(row.fom, scan.at(-row.offset), 1e-9) << row.offset;
  }
}

TEST(SpinLockExamples, SignFollowsTheSpinLockAndTheMatchedTransition) {
  const Scan& matched = scan_of("matched");

  // Polarization against the field: every row changes sign, nothing else.
  const Scan& against = scan_of("matched, rho0 along -x");
  ASSERT_EQ(against.rows.size(), matched.rows.size());
  for (std::size_t k = 0; k < matched.rows.size(); ++k) {
    EXPECT_NEAR(against.rows[k].fom, -matched.rows[k].fom, 1e-12)
        << matched.rows[k].offset;
  }

  // Reversed nuI: the double-quantum transition is the matched one, of the
  // same size, and the figure of merit turns negative.
  const Scan& dq = scan_of("matched, nuI reversed");
  const double f0 = dq.at(0.0);
  EXPECT_NEAR(f0, -resonant_transfer(dq.lock), far_transition_bound(dq.lock));
  EXPECT_LT(f0, -0.9);

  // Polarization along z has no part along the field at resonance, and the
  // part e / nu_eff off resonance changes sign with the offset.
  const Scan& along_z = scan_of("matched, rho0 along z");
  EXPECT_NEAR(along_z.at(0.0), 0.0, 1e-12);
  double largest = 0;
  for (const Row& row : along_z.rows) {
    EXPECT_NEAR(row.fom, -along_z.at(-row.offset), 1e-9) << row.offset;
    largest = std::max(largest, std::abs(row.fom));
  }
  EXPECT_GT(largest, 0.1);
}

TEST(SpinLockExamples, SecularCouplingLeavesTheProfileUnchanged) {
  const Scan& matched = scan_of("matched");
  const Scan& other = scan_of("matched, A = 3 MHz");
  ASSERT_NE(other.lock.A, matched.lock.A);
  ASSERT_EQ(other.rows.size(), matched.rows.size());
  for (std::size_t k = 0; k < matched.rows.size(); ++k) {
    EXPECT_NEAR(other.rows[k].fom, matched.rows[k].fom, kClosedFormTolerance)
        << matched.rows[k].offset;
  }
}

// ------------------------------------------------------- every example

std::vector<fs::path> example_folders() {
  std::vector<fs::path> folders;
  for (const fs::directory_entry& e : fs::directory_iterator(EXAMPLES_DIR)) {
    if (e.is_directory()) folders.push_back(e.path());
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

TEST(Examples, EveryExampleIsComplete) {
  const std::vector<fs::path> folders = example_folders();
  ASSERT_GE(folders.size(), 4u);
  for (const fs::path& folder : folders) {
    SCOPED_TRACE(folder.filename().string());
    for (const char* name : {"par.dat", "pulse.dat", "b1_inhom.dat",
                             "README.md"}) {
      EXPECT_TRUE(fs::is_regular_file(folder / name)) << name;
    }
    // pulsescan reads par.dat and pulse.dat and scans the whole grid.
    TempDir dir;
    for (const char* name : {"par.dat", "pulse.dat", "b1_inhom.dat"}) {
      dir.write(name, read_file(folder / name));
    }
    const RunResult r = run_program(PULSESCAN_EXE, dir.path(), two_threads());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const ParFile par = ParFile::read(dir.read("par.dat"));
    const std::size_t pts =
        2 * static_cast<std::size_t>(std::round(std::stod(par.pts) / 2)) + 1;
    const std::vector<std::string> lines = lines_of(dir.read("FOM_outfile.dat"));
    ASSERT_EQ(lines.size(), pts + 1);
    for (std::size_t k = 1; k < lines.size(); ++k) {
      double offset = NAN, fom = NAN;
      std::istringstream(lines[k]) >> offset >> fom;
      EXPECT_TRUE(std::isfinite(fom)) << lines[k];
    }
    // b1_inhom.dat, which only pulsetune reads: scalings and weights that
    // are not negative, with a positive sum.
    double sum = 0;
    for (const std::string& line : lines_of(dir.read("b1_inhom.dat"))) {
      double scaling = NAN, weight = NAN;
      std::istringstream(line) >> scaling >> weight;
      EXPECT_GE(scaling, 0) << line;
      EXPECT_GE(weight, 0) << line;
      sum += weight;
    }
    EXPECT_GT(sum, 0);
  }
}

// The quick start's README promises an optimized average FOM of about 0.70;
// the random search starts differently in every run, so this asks for a
// clearly positive result well above the start rather than for digits.
TEST(Examples, QuickstartOptimizesToAClearlyPositiveFOM) {
  const fs::path folder = fs::path(EXAMPLES_DIR) / "quickstart";
  TempDir dir;
  for (const char* name : {"par.dat", "pulse.dat", "b1_inhom.dat"}) {
    dir.write(name, read_file(folder / name));
  }
  RunOptions o = two_threads();
  o.timeout_s = 300;
  const RunResult r = run_program(PULSETUNE_EXE, dir.path(), o);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(dir.read("optpulse.dat"));
  ASSERT_FALSE(lines.empty());
  const std::string prefix = "#average FOM: ";
  ASSERT_EQ(lines.back().rfind(prefix, 0), 0u) << lines.back();
  const double final_fom = std::stod(lines.back().substr(prefix.size()));

  const std::string start_prefix = "Staring average FOM: ";
  const std::size_t at = r.out.find(start_prefix);
  ASSERT_NE(at, std::string::npos);
  const double start_fom = std::stod(r.out.substr(at + start_prefix.size()));
  EXPECT_GT(final_fom, 0.6);
  EXPECT_GT(final_fom, start_fom + 0.3);

  // The optimized average is the B1-weighted mean of pulsescan profiles of
  // the scaled pulse; b1_robust's scan_scalings.sh, which users run to see
  // the field dependence, rebuilds it from those profiles.
  RunOptions scan = two_threads();
  scan.args = {(fs::path(EXAMPLES_DIR) / "b1_robust" / "scan_scalings.sh").string()};
  scan.env["PULSESCAN"] = PULSESCAN_EXE;
  const RunResult s = run_program("/bin/bash", dir.path(), scan);
  ASSERT_EQ(s.status, 0) << s.err;
  const std::string weighted = "weighted average FOM: ";
  const std::size_t w = s.out.find(weighted);
  ASSERT_NE(w, std::string::npos) << s.out;
  // The means are printed to 10 decimals.
  EXPECT_NEAR(std::stod(s.out.substr(w + weighted.size())), final_fom, 1e-9);
}

// ------------------------------------------- how far to trust the FOM

struct CheckedRow {
  double offset, fom, p_final;
};

// Runs pulsecheck on `files` and returns its rows and standard error.
std::vector<CheckedRow> check_rows(const std::map<std::string, std::string>& files,
                                   std::string& err) {
  TempDir dir;
  for (const auto& [name, content] : files) dir.write(name, content);
  const RunResult r = run_program(PULSECHECK_EXE, dir.path(), two_threads());
  EXPECT_EQ(r.status, 0) << r.err;
  err = r.err;
  std::vector<CheckedRow> rows;
  const std::vector<std::string> lines = lines_of(dir.read("check_outfile.dat"));
  for (std::size_t k = 1; k < lines.size(); ++k) {
    CheckedRow row{NAN, NAN, NAN};
    std::istringstream(lines[k]) >> row.offset >> row.fom >> row.p_final;
    rows.push_back(row);
  }
  return rows;
}

const char kUnreliable[] =
    "Warning: the figure of merit is unreliable for this block length: nuI "
    "folded into +-1/(2T) is ";

// A fast block far from commensurate with the nuclear Larmor period: the
// spin lock at matching. The FOM predicts the exact transfer to 0.01.
TEST(FomAgainstExactTransfer, SpinLockAgreesWithinOneHundredth) {
  const fs::path folder = fs::path(EXAMPLES_DIR) / "spinlock_matched";
  std::map<std::string, std::string> files;
  for (const char* name : {"par.dat", "pulse.dat", "b1_inhom.dat"}) {
    files[name] = read_file(folder / name);
  }
  std::string err;
  const std::vector<CheckedRow> rows = check_rows(files, err);
  EXPECT_EQ(err, "");
  ASSERT_EQ(rows.size(), 81u);
  double largest = 0;
  for (const CheckedRow& row : rows) {
    EXPECT_LT(std::abs(row.fom - row.p_final), 0.01) << row.offset;
    largest = std::max(largest, std::abs(row.p_final));
  }
  EXPECT_GT(largest, 0.9);  // with a clear transfer to compare
}

// A five-element block of T = 1/nuI (a proton at 14.8 MHz): the nuclear
// precession is lost to the stroboscopic view of one pass, the warning
// says so, and the FOM misses the exact transfer by far more than 0.01.
TEST(FomAgainstExactTransfer, BlockOfOneLarmorPeriodIsFlagged) {
  ParFile par = ParFile::read(
      read_file(fs::path(EXAMPLES_DIR) / "quickstart" / "par.dat"));
  par.rep_number = "10";
  par.time_step = exact_text(1 / (5 * std::stod(par.nuI)));  // T nuI = 1
  std::string err;
  const std::vector<CheckedRow> rows = check_rows(
      {{"par.dat", par.text()},
       {"pulse.dat", "6.1 12.1\n14.8 22.1\n12 21.1\n-23.5 -1.7\n22.2 7.4\n"}},
      err);
  const std::vector<std::string> lines = lines_of(err);
  ASSERT_EQ(lines.size(), 1u) << err;
  EXPECT_EQ(lines[0].rfind(kUnreliable, 0), 0u) << lines[0];
  double largest = 0;
  for (const CheckedRow& row : rows) {
    largest = std::max(largest, std::abs(row.fom - row.p_final));
  }
  EXPECT_GT(largest, 0.05);
}

}  // namespace
}  // namespace testing_support
