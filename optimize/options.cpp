/*
 * Matches command-line arguments against a list of option names, checks numeric values, and lays
 * out usage errors and the help as strings. locate() handles one option per call and moves the
 * caller's index past a separate value, so the loops of parse() and given() in the header need
 * only step to the next argument. The helpers know nothing of the type of a program's options: the
 * templates reduce a table to parallel lists first.
 */
#include "optimize/options.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "core/aux_parse.h"

namespace options {

std::string usage_error_line(const std::string& program,
                             const std::string& problem) {
  return program + ": " + problem + "; see " + program + " --help";
}

namespace detail {

bool read_number(const std::string& text, double& value) {
  // The files' reader skips blanks before a number; an argument has none.
  if (text.empty() || text[0] == ' ' || text[0] == '\t') return false;
  // `value` is written only when the number takes up the whole text, so "5s" is refused and leaves
  // it as it was.
  std::size_t pos = 0;
  double v = 0;
  if (!inputs::scan_number(text, pos, v) || pos != text.size()) return false;
  value = v;
  return true;
}

std::string whole_expected(const std::string& low, const std::string& high) {
  return "a whole number from " + low + " to " + high;
}

std::string number_expected(Domain domain, const char* unit) {
  const char* kind = domain == Domain::positive       ? "a positive"
                     : domain == Domain::non_negative ? "a non-negative"
                                                      : "a finite";
  return std::string(kind) + " number of " + unit;
}

bool in_domain(double value, Domain domain) {
  // Infinity would pass the comparisons below, and NaN would pass as Domain::finite.
  if (!std::isfinite(value)) return false;
  if (domain == Domain::positive) return value > 0;
  return domain != Domain::non_negative || value >= 0;
}

std::string printable(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    // Without the cast, bytes above 0x7f would be negative where char is signed, and UTF-8 text
    // would turn into '?'.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return out;
}

int locate(const Names& names, const std::vector<std::string>& args,
           std::size_t& at, std::optional<std::string>& value,
           std::string& problem) {
  const std::string& arg = args[at];
  if (arg == "--help" || arg == "-h") return kHelp;
  // Without '=', find gives npos and the name is the whole argument.
  const std::size_t eq = arg.find('=');
  const std::string name = arg.substr(0, eq);
  const auto found = std::find_if(
      names.names.begin(), names.names.end(),
      [&name](const char* n) { return name == n; });
  if (name.rfind("--", 0) != 0 || found == names.names.end()) {
    problem = "unknown option '" + printable(arg) + "'";
    return kError;
  }
  const int index = static_cast<int>(found - names.names.begin());
  if (eq != std::string::npos) {
    // Only the first '=' splits: "--couplings=a=b" gives "a=b", and "--couplings=" gives an empty
    // text, which is not a missing value.
    value = arg.substr(eq + 1);
  } else if (!names.flags[index] && at + 1 < args.size()) {
    // The next argument is taken whatever it looks like, so "-5" can be a value, and so can
    // another option's name.
    value = args[++at];
  }
  return index;
}

namespace {

// "--name ARG", or "--name" for a flag.
std::string with_argument(const Names& names, std::size_t k) {
  const std::string name = names.names[k];
  return names.flags[k] ? name : name + " " + names.arguments[k];
}

// The usage line, "Usage: <program> [--name ARG] ...", wrapped before 80
// columns with the continuation under the first option.
std::string usage_line(const char* program, const Names& names) {
  const std::string head = std::string("Usage: ") + program;
  const std::string indent(head.size() + 1, ' ');
  std::string out = head, line = head;
  for (std::size_t k = 0; k < names.names.size(); ++k) {
    const std::string item = "[" + with_argument(names, k) + "]";
    // `line` holds only the current row, and the 1 counts the space before the item. An item is
    // never split, so a very long one can still pass the limit.
    if (line.size() + 1 + item.size() > 79) {
      out += "\n" + indent + item;
      line = indent + item;
    } else {
      out += " " + item;
      line += " " + item;
    }
  }
  return out + "\n";
}

// "  --name ARG" padded to `width`, then the help, its later lines under
// its first.
void option_lines(std::ostringstream& out, const std::string& left,
                  const char* help, std::size_t width) {
  std::istringstream lines(help);
  std::string line;
  bool first = true;
  while (std::getline(lines, line)) {
    const std::string start = first ? "  " + left : "";
    // The subtraction is unsigned: `width` must be at least the length of `left` plus 2.
    out << start << std::string(width - start.size(), ' ') << line << "\n";
    first = false;
  }
}

}  // namespace

std::string format_help(const char* program, const char* about,
                        const Names& names, const char* epilogue) {
  const std::string help_flag = "-h, --help";
  std::vector<std::string> left;
  std::size_t widest = help_flag.size();
  for (std::size_t k = 0; k < names.names.size(); ++k) {
    left.push_back(with_argument(names, k));
    widest = std::max(widest, left.back().size());
  }
  // Two columns for the indent and two for the smallest gap: with "-h, --help" (10) as the widest
  // entry, the help text starts after 14 columns.
  const std::size_t width = widest + 4;
  std::ostringstream out;
  out << usage_line(program, names) << "\n" << about << "\nOptions:\n";
  for (std::size_t k = 0; k < left.size(); ++k) {
    option_lines(out, left[k], names.helps[k], width);
  }
  option_lines(out, help_flag, "show this text", width);
  if (*epilogue != '\0') out << "\n" << epilogue;
  return out.str();
}

}  // namespace detail
}  // namespace options
