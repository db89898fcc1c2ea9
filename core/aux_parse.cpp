#include "core/aux_parse.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <ios>
#include <limits>
#include <streambuf>
#include <string>
#include <system_error>

namespace inputs {
namespace {

const char kParNumber[] =
    "Error in par file: Invalid format encountered. Expected a double "
    "precision number.";
const char kParTrailing[] =
    "Error in par file: Invalid characters encountered. A value line must "
    "hold one number and nothing besides it.";
const char kOffsetSpan[] =
    "Error: Invalid format encountered. Expected non-negative electron "
    "offset span.";
const char kOffsetCount[] =
    "Error: Invalid format encountered. Expected non-negative number of "
    "electron offsets.";
const char kOffsetCountTooLarge[] =
    "Error: Invalid format encountered. Number of electron offsets is too "
    "large.";
const char kLimits[] =
    "Error: Invalid format encountered. Expected max mw to be larger than min";
const char kRho0[] =
    "Error: Invalid format encountered. Expected a normalized rho0 vector";
const char kRepetitions[] =
    "Error: Invalid format encountered. Expected non-negative repetition "
    "number";
const char kRepetitionsTooLarge[] =
    "Error: Invalid format encountered. Repetition number is too large.";
const char kTimeStep[] =
    "Error: Invalid format encountered. Expected non-negative time step";
const char kPulseFormat[] =
    "Error in pulse file: File contains invalid characters, it should be "
    "nu_x[space]nu_y";
const char kPulseLimits[] =
    "Error in pulse file: Initial guess MW field exceeds MW field limits";
const char kPulseEmpty[] = "Error in pulse file: Empty pulse file";
const std::string kPulseTooLong =
    "Error in pulse file: Too many elements; at most ";
const char kB1Format[] =
    "Error in b1_inhom file: File does not have expected format, each line "
    "should be val[space]weight";
const char kB1Trailing[] =
    "Error in b1_inhom file: File contains invalid characters, it should be "
    "val[space]weight";
const char kB1Negative[] =
    "Error in b1_inhom file: MW field strength or weight cannot be negative";
const std::string kB1TooMany =
    "Error in b1_inhom file: Too many MW field scalings; at most ";
const char kB1Empty[] = "Error in b1_inhom file: Empty B1 inhomogeneity file";
const char kB1ZeroSum[] =
    "Error in b1_inhom file: The weights sum to zero; at least one weight "
    "must be positive";

const char kCouplingsFormat[] =
    "Error in couplings file: File does not have expected format, each line "
    "should be A[space]B[space]weight";
const char kCouplingsTrailing[] =
    "Error in couplings file: File contains invalid characters, it should be "
    "A[space]B[space]weight";
const char kCouplingsNegative[] =
    "Error in couplings file: Weights cannot be negative";
const std::string kCouplingsTooMany =
    "Error in couplings file: Too many couplings; at most ";
const char kCouplingsEmpty[] = "Error in couplings file: Empty couplings file";
const char kCouplingsZeroSum[] =
    "Error in couplings file: The weights sum to zero; at least one weight "
    "must be positive";

constexpr int kParValuesNeeded = 15;

Status fail(std::string message) { return Status{std::move(message)}; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
// A character that would make one token of a number and what follows it.
bool continues_token(char c) {
  return is_digit(c) || c == '.' || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z');
}
bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::size_t skip_digits(std::string_view s, std::size_t i) {
  while (i < s.size() && is_digit(s[i])) ++i;
  return i;
}

std::size_t skip_hex_digits(std::string_view s, std::size_t i) {
  while (i < s.size() && is_hex_digit(s[i])) ++i;
  return i;
}

// A hexadecimal float at i, as C writes one: 0x, hexadecimal digits with an
// optional point, and a binary exponent p or P with decimal digits. It is a
// number in another notation, not a decimal zero with text after it.
bool hex_float_at(std::string_view s, std::size_t i) {
  if (i + 1 >= s.size() || s[i] != '0' || (s[i + 1] != 'x' && s[i + 1] != 'X')) {
    return false;
  }
  std::size_t j = skip_hex_digits(s, i + 2);
  std::size_t digits = j - (i + 2);
  if (j < s.size() && s[j] == '.') {
    const std::size_t k = skip_hex_digits(s, j + 1);
    digits += k - (j + 1);
    j = k;
  }
  if (digits == 0 || j >= s.size() || (s[j] != 'p' && s[j] != 'P')) {
    return false;
  }
  ++j;
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
  return j < s.size() && is_digit(s[j]);
}

// Decimal exponent of the leading significant digit of a syntactically valid
// number whose conversion fell outside the double range; only its sign is
// used, to tell overflow (not a number) from underflow (zero).
long long leading_exponent(std::string_view mantissa, long long exponent) {
  std::size_t i = 0;
  while (i < mantissa.size() && mantissa[i] == '0') ++i;
  std::size_t int_end = skip_digits(mantissa, i);
  if (int_end > i) return static_cast<long long>(int_end - i) - 1 + exponent;
  std::size_t j = int_end;
  if (j < mantissa.size() && mantissa[j] == '.') ++j;
  std::size_t first = j;
  while (j < mantissa.size() && mantissa[j] == '0') ++j;
  return exponent - static_cast<long long>(j - first) - 1;
}

// Reads the exponent digits, saturating far beyond any double's range.
long long read_exponent(std::string_view digits, bool negative) {
  long long e = 0;
  for (char c : digits) {
    if (e < 1000000000LL) e = e * 10 + (c - '0');
  }
  return negative ? -e : e;
}

// True when nothing at all follows position `pos`, not even a blank.
bool only_end_follows(std::string_view line, std::size_t pos) {
  return pos == line.size();
}

}  // namespace

bool scan_number(std::string_view line, std::size_t& pos, double& value) {
  std::size_t i = pos;
  while (i < line.size() && is_blank(line[i])) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
    negative = line[i] == '-';
    ++i;
  }
  if (hex_float_at(line, i)) return false;
  const std::size_t mantissa_start = i;
  const std::size_t int_end = skip_digits(line, i);
  std::size_t end = int_end;
  if (end < line.size() && line[end] == '.') end = skip_digits(line, end + 1);
  const std::size_t digit_count = end - mantissa_start - (end > int_end ? 1 : 0);
  if (digit_count == 0) return false;
  const std::size_t mantissa_end = end;
  long long exponent = 0;
  if (end < line.size() && (line[end] == 'e' || line[end] == 'E')) {
    std::size_t j = end + 1;
    bool exp_negative = false;
    if (j < line.size() && (line[j] == '+' || line[j] == '-')) {
      exp_negative = line[j] == '-';
      ++j;
    }
    const std::size_t exp_end = skip_digits(line, j);
    if (exp_end > j) {
      exponent = read_exponent(line.substr(j, exp_end - j), exp_negative);
      end = exp_end;
    }
  }

  double v = 0.0;
  const char* first = line.data() + mantissa_start;
  const char* last = line.data() + end;
  const std::from_chars_result r = std::from_chars(first, last, v);
  if (r.ec == std::errc::result_out_of_range) {
    const std::string_view mantissa =
        line.substr(mantissa_start, mantissa_end - mantissa_start);
    if (leading_exponent(mantissa, exponent) >= 0) return false;  // overflow
    v = 0.0;
  } else if (r.ec != std::errc() || r.ptr != last || !std::isfinite(v)) {
    return false;
  }
  value = negative ? -v : v;
  pos = end;
  return true;
}

namespace {

enum class Line { read, end, too_long };

// The next character of `buffer`, or eof with badbit set on `in` when the
// read fails: a file buffer throws its read error (EIO from a failing disk
// or network file system), which the stream's own functions would turn into
// badbit, so that the caller tells it from the end of the file.
int next_char(std::istream& in, std::streambuf& buffer) {
  try {
    return buffer.sbumpc();
  } catch (const std::ios_base::failure&) {
    in.setstate(std::ios::badbit);
    return std::char_traits<char>::eof();
  }
}

// Reads the next line into `line`, without its line feed, as std::getline
// would, but stops once the line is longer than kMaxLineBytes, leaving the
// rest of it unread. A read error ends the input with badbit set.
Line next_line(std::istream& in, std::string& line) {
  line.clear();
  if (!in.good()) return Line::end;
  std::streambuf* buffer = in.rdbuf();
  for (;;) {
    const int c = next_char(in, *buffer);
    if (in.bad()) return Line::end;
    if (c == std::char_traits<char>::eof()) {
      in.setstate(line.empty() ? std::ios::eofbit | std::ios::failbit
                               : std::ios::eofbit);
      return line.empty() ? Line::end : Line::read;
    }
    if (c == '\n') return Line::read;
    if (line.size() == kMaxLineBytes) return Line::too_long;
    line.push_back(static_cast<char>(c));
  }
}

}  // namespace

Status parse_par(std::istream& in, std::vector<double>& parameters) {
  std::string line;
  for (Line got; (got = next_line(in, line)) != Line::end;) {
    if (got == Line::too_long) return fail(kParNumber);
    if (line.empty() || line[0] == '#') continue;
    std::size_t pos = 0;
    double v = 0.0;
    if (!scan_number(line, pos, v)) return fail(kParNumber);
    if (!only_end_follows(line, pos)) return fail(kParTrailing);
    parameters.push_back(v);
  }
  return {};
}

namespace {

Status check_offsets(const std::vector<double>& v, ParValues& out,
                     std::ostream& notices) {
  if (v[4] < 0) return fail(kOffsetSpan);
  out.e_offS = v[4];
  if (v[5] < 0) return fail(kOffsetCount);
  // pts = 2k + 1 with k = v[5]/2 rounded half away from zero: the smallest
  // odd count above the request, so the grid is symmetric about zero_off.
  const double k = std::round(v[5] / 2.0);
  if (k > (INT_MAX - 1) / 2) return fail(kOffsetCountTooLarge);
  out.pts = 2 * static_cast<int>(k) + 1;
  if (out.pts == 1) {
    notices << "Simulation running without variation of electron offset "
            << std::endl;
  }
  return {};
}

Status check_rho0(const std::vector<double>& v, ParValues& out) {
  const double r = std::sqrt(v[10] * v[10] + v[11] * v[11] + v[12] * v[12]);
  if (std::abs(r - 1.0) > 0.001) return fail(kRho0);
  out.rho0 = Eigen::Vector3d(v[10], v[11], v[12]) / r;
  return {};
}

}  // namespace

Status interpret_par(const std::vector<double>& v, ParValues& out,
                     std::ostream& notices) {
  if (v.size() < static_cast<std::size_t>(kParValuesNeeded)) {
    return fail("Error in par file: Found " + std::to_string(v.size()) +
                " values, but " + std::to_string(kParValuesNeeded) +
                " are needed.");
  }
  out.A = v[0];
  out.B = v[1];
  out.nuI = v[2];
  out.zero_off = v[3];
  if (Status s = check_offsets(v, out, notices); !s.ok()) return s;
  out.max_rfx = v[6];
  out.max_rfy = v[7];
  out.min_rfx = v[8];
  out.min_rfy = v[9];
  if (out.min_rfx > out.max_rfx || out.min_rfy > out.max_rfy) {
    return fail(kLimits);
  }
  if (Status s = check_rho0(v, out); !s.ok()) return s;
  const double reps = std::trunc(v[13]);
  if (reps <= 0) return fail(kRepetitions);
  if (reps > INT_MAX) return fail(kRepetitionsTooLarge);
  out.rep_number = static_cast<int>(reps);
  out.time_step = v[14];
  if (out.time_step <= 0) return fail(kTimeStep);
  return {};
}

namespace {

// Reads the `count` numbers of a pulse, B1 or couplings line into `values`.
// Returns 0 when all were read and nothing follows, 1 when the line does not
// begin with `count` numbers, 2 when characters follow the last one. Every
// number but the last must end its token: "1.2.3 4" and "1abc 2" do not
// begin with two numbers.
int read_numbers(std::string_view line, int count, double* values) {
  std::size_t pos = 0;
  for (int k = 0; k < count; ++k) {
    if (!scan_number(line, pos, values[k])) return 1;
    if (k + 1 < count && pos < line.size() && continues_token(line[pos])) {
      return 1;
    }
  }
  return only_end_follows(line, pos) ? 0 : 2;
}

int read_pair(std::string_view line, double& first, double& second) {
  double values[2] = {0.0, 0.0};
  const int r = read_numbers(line, 2, values);
  first = values[0];
  second = values[1];
  return r;
}

}  // namespace

Status parse_pulse(std::istream& in, const Limits& limits,
                   std::vector<double>& Scx, std::vector<double>& Scy,
                   int& length, int max_elements) {
  std::string line;
  // Each channel's own start: the vectors may arrive holding entries of
  // unequal count, and only this file's amplitudes are checked below.
  const std::size_t from_x = Scx.size(), from_y = Scy.size();
  int count = 0;
  for (Line got; (got = next_line(in, line)) != Line::end;) {
    double nx = 0.0, ny = 0.0;
    if (got == Line::too_long || read_pair(line, nx, ny) != 0) {
      return fail(kPulseFormat);
    }
    if (count == max_elements) {
      return fail(kPulseTooLong + std::to_string(max_elements) +
                  " are allowed");
    }
    Scx.push_back(nx);
    Scy.push_back(ny);
    ++count;
  }
  length = count;
  for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k) {
    const double nx = Scx[from_x + k], ny = Scy[from_y + k];
    if (nx > limits.max_rfx || nx < limits.min_rfx || ny > limits.max_rfy ||
        ny < limits.min_rfy) {
      return fail(kPulseLimits);
    }
  }
  if (length == 0) return fail(kPulseEmpty);
  return {};
}

namespace {

// Sum of the weights in file order. Should that overflow, the weights are
// summed again relative to the largest one, so that huge but finite weights
// still normalize to their true proportions instead of to zero.
double weight_sum(const std::vector<double>& w, std::size_t from,
                  double& scale) {
  scale = 1.0;
  double norm = 0.0;
  for (std::size_t i = from; i < w.size(); ++i) norm += w[i];
  if (std::isfinite(norm)) return norm;
  for (std::size_t i = from; i < w.size(); ++i) scale = std::max(scale, w[i]);
  norm = 0.0;
  for (std::size_t i = from; i < w.size(); ++i) norm += w[i] / scale;
  return norm;
}

}  // namespace

Status parse_b1(std::istream& in, std::vector<double>& val,
                std::vector<double>& weight, int& length, int max_lines) {
  std::string line;
  const std::size_t from = weight.size();
  int count = 0;
  for (Line got; (got = next_line(in, line)) != Line::end;) {
    if (got == Line::too_long) return fail(kB1Format);
    double v = 0.0, w = 0.0;
    const int r = read_pair(line, v, w);
    if (r == 1) return fail(kB1Format);
    if (r == 2) return fail(kB1Trailing);
    if (v < 0 || w < 0) return fail(kB1Negative);
    if (count == max_lines) {
      return fail(kB1TooMany + std::to_string(max_lines) + " are allowed");
    }
    val.push_back(v);
    weight.push_back(w);
    ++count;
  }
  length = count;
  if (length == 0) return fail(kB1Empty);
  double scale = 1.0;
  const double norm = weight_sum(weight, from, scale);
  if (norm == 0.0) return fail(kB1ZeroSum);
  for (std::size_t i = from; i < weight.size(); ++i) {
    weight[i] = weight[i] / scale / norm;
  }
  return {};
}

Status parse_couplings(std::istream& in, std::vector<Coupling>& couplings,
                       int max_lines) {
  std::string line;
  const std::size_t from = couplings.size();
  int count = 0;
  for (Line got; (got = next_line(in, line)) != Line::end;) {
    if (got == Line::too_long) return fail(kCouplingsFormat);
    double v[3] = {0.0, 0.0, 0.0};
    const int r = read_numbers(line, 3, v);
    if (r == 1) return fail(kCouplingsFormat);
    if (r == 2) return fail(kCouplingsTrailing);
    if (v[2] < 0) return fail(kCouplingsNegative);
    if (count == max_lines) {
      return fail(kCouplingsTooMany + std::to_string(max_lines) +
                  " are allowed");
    }
    couplings.push_back({v[0], v[1], v[2]});
    ++count;
  }
  if (count == 0) return fail(kCouplingsEmpty);
  std::vector<double> weights;
  for (std::size_t i = from; i < couplings.size(); ++i) {
    weights.push_back(couplings[i].weight);
  }
  double scale = 1.0;
  const double norm = weight_sum(weights, 0, scale);
  if (norm == 0.0) return fail(kCouplingsZeroSum);
  for (std::size_t i = from; i < couplings.size(); ++i) {
    couplings[i].weight = couplings[i].weight / scale / norm;
  }
  return {};
}

}  // namespace inputs
