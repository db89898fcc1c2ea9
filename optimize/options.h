// The command-line options of the programs that take them, declared as a
// table: one entry per option, with its name, the kind of value it takes,
// the field of the program's options it fills and its line of --help.
// Parsing runs in-process and returns how it ended with the one-line usage
// error; printing and the exit status belong to the program's edge
// (entry.h).
//
// One rule for every program: `--name value` or `--name=value`; a value is
// the whole argument, with nothing before or after it (no blanks, no unit);
// an option given twice, an unknown option and a missing or unusable value
// are usage errors; `-h` or `--help` asks for the help, unless an error
// comes first. Adding an option is adding an entry, for example
//   {"--bandwidth", "BW", number(&O::bandwidth, Domain::positive, "MHz"),
//    "width of the offset window (MHz)"},
//   {"--units", "mhz|rad",
//    choice(&O::units, {{"mhz", Units::mhz}, {"rad", Units::rad}}),
//    "how the amplitudes are given (default mhz)"},
//   {"--couplings", "FILE", path(&O::couplings), "the couplings to average"},
#ifndef PULSE_OPTIMIZE_OPTIONS_H_
#define PULSE_OPTIMIZE_OPTIONS_H_

#include <charconv>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace options {

namespace detail {
// The type of the values a field of type T or std::optional<T> holds.
template <typename T>
struct Stored {
  using type = T;
};
template <typename T>
struct Stored<std::optional<T>> {
  using type = T;
};
}  // namespace detail

// How a parse ended: run the program, print the help, or report the usage
// error held in the message.
enum class Parsed { run, help, usage_error };

// What a value of an option stands for. `expected` completes "--name
// needs ..." in a usage error; `set` stores the value of `text` in the
// options, or returns false when `text` is not such a value.
// A flag (`flag` true) takes no value: `--name` alone, `set` called with
// an empty text.
template <typename Options>
struct Value {
  std::string expected;
  std::function<bool(const std::string& text, Options& options)> set;
  bool flag = false;
};

template <typename Options>
struct Option {
  const char* name;      // "--starts"
  const char* argument;  // "K", as the usage line and the help show it
  Value<Options> value;
  const char* help;      // its text in --help; '\n' between lines
};

// A program's options and the text of its --help around them.
template <typename Options>
struct Table {
  const char* program;  // "pulsegrape", the prefix of every usage error
  const char* about;    // the paragraphs after the usage line
  std::vector<Option<Options>> options;
  const char* epilogue;  // the paragraphs after the list of options
  // The options' problems among themselves, which need no input file
  // (an objective that refuses the relaxation given, say): the one problem
  // to report, or "". Null where there are none.
  std::string (*conflicts)(const Options&);
};

// Reads the arguments after the program name into `options`. On
// `usage_error`, `message` holds the one line to report, "<program>:
// <problem>; see <program> --help", with control characters of the
// arguments shown as '?'.
template <typename Options>
Parsed parse(const Table<Options>& table, const std::vector<std::string>& args,
             Options& options, std::string& message);

// The text of --help: "Usage: <program> [--name ARG] ...", the about text,
// each option with its help in two columns, -h/--help, the epilogue.
template <typename Options>
std::string help_text(const Table<Options>& table);

// The options `args` give, in their order, as (name, value text) pairs,
// whichever of the two forms each was given in; a flag's value text is
// empty. For arguments that parse() accepts: what a program keeps to run
// again as it was told.
template <typename Options>
std::vector<std::pair<std::string, std::string>> given(
    const Table<Options>& table, const std::vector<std::string>& args);

// The one line of a usage error: "<program>: <problem>; see <program>
// --help". Also for usage errors that only the input files reveal.
std::string usage_error_line(const std::string& program,
                             const std::string& problem);

// ------------------------------------------------------------ value kinds
// Each stores into a field of type T or std::optional<T>.

// The range a number must lie in.
enum class Domain {
  finite,        // any number
  positive,      // above zero
  non_negative   // zero or above
};

// A whole number from `low` to `high`, in decimal digits with an optional
// '-' before them.
template <typename Options, typename Field, typename Int>
Value<Options> whole(Field Options::*field, Int low, Int high);

// A whole number over the full range of the field's type.
template <typename Options, typename Field>
Value<Options> whole(Field Options::*field);

// A decimal number by the rules of the input files (no nan, no infinity,
// no hexadecimal, nothing beyond the range of a double) in `domain`;
// `unit` names what it counts ("seconds", "MHz").
template <typename Options, typename Field>
Value<Options> number(Field Options::*field, Domain domain, const char* unit);

// A flag: `--name` alone sets the field to true.
template <typename Options, typename Field>
Value<Options> flag(Field Options::*field);

// One of the given words, stored as the value paired with it.
template <typename Options, typename Field>
Value<Options> choice(
    Field Options::*field,
    std::vector<std::pair<std::string, typename detail::Stored<Field>::type>>
        words);

// The name of a file: any text but the empty one, kept as it is given.
template <typename Options, typename Field>
Value<Options> path(Field Options::*field);

}  // namespace options

// ------------------------------------------------------------------------

namespace options {
namespace detail {

// Whether `text` is a whole number that fits `Int`, stored in `value`.
template <typename Int>
bool read_whole(const std::string& text, Int& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  Int v{};
  const std::from_chars_result r = std::from_chars(first, last, v);
  if (text.empty() || r.ec != std::errc() || r.ptr != last) return false;
  value = v;
  return true;
}

// Whether `text` is a number by the rules of the input files.
bool read_number(const std::string& text, double& value);

// "a whole number from 0 to 1000000", "a positive number of seconds".
std::string whole_expected(const std::string& low, const std::string& high);
std::string number_expected(Domain domain, const char* unit);
bool in_domain(double value, Domain domain);

// The argument as it may stand inside a one-line message.
std::string printable(const std::string& text);

// What the parse and the help need of a table, whatever its options' type:
// option i of the table is entry i of each list.
struct Names {
  std::vector<const char*> names, arguments, helps;
  std::vector<bool> flags;
};

// Finds the option that args[at] names and its value text, if any,
// advancing `at` past a separate value (a flag has none: its value is the
// text after '=' only, which parse() refuses). Returns the option's index, kHelp,
// or kError with `problem` set.
constexpr int kHelp = -1, kError = -2;
int locate(const Names& names, const std::vector<std::string>& args,
           std::size_t& at, std::optional<std::string>& value,
           std::string& problem);

// The help: `about` and `epilogue` are whole lines, each ending in '\n';
// an empty epilogue is left out.

std::string format_help(const char* program, const char* about,
                        const Names& names, const char* epilogue);

template <typename Options>
Names names_of(const Table<Options>& table) {
  Names n;
  for (const Option<Options>& o : table.options) {
    n.names.push_back(o.name);
    n.arguments.push_back(o.argument);
    n.helps.push_back(o.help);
    n.flags.push_back(o.value.flag);
  }
  return n;
}

}  // namespace detail

template <typename Options>
Parsed parse(const Table<Options>& table, const std::vector<std::string>& args,
             Options& options, std::string& message) {
  const detail::Names names = detail::names_of(table);
  std::vector<bool> given(table.options.size(), false);
  for (std::size_t at = 0; at < args.size(); ++at) {
    std::optional<std::string> value;
    std::string problem;
    const int index = detail::locate(names, args, at, value, problem);
    if (index == detail::kHelp) return Parsed::help;
    if (index >= 0) {
      const Option<Options>& option = table.options[index];
      const std::string needs =
          std::string(option.name) + " needs " + option.value.expected;
      if (given[index]) {
        problem = std::string(option.name) + " given twice";
      } else if (option.value.flag && value) {
        problem = std::string(option.name) + " takes no value, not '" +
                  detail::printable(*value) + "'";
      } else if (option.value.flag) {
        option.value.set("", options);
      } else if (!value) {
        problem = needs;
      } else if (!option.value.set(*value, options)) {
        problem = needs + ", not '" + detail::printable(*value) + "'";
      }
      given[index] = true;
    }
    if (!problem.empty()) {
      message = usage_error_line(table.program, problem);
      return Parsed::usage_error;
    }
  }
  const std::string conflict = table.conflicts ? table.conflicts(options) : "";
  if (!conflict.empty()) {
    message = usage_error_line(table.program, conflict);
    return Parsed::usage_error;
  }
  return Parsed::run;
}

template <typename Options>
std::vector<std::pair<std::string, std::string>> given(
    const Table<Options>& table, const std::vector<std::string>& args) {
  const detail::Names names = detail::names_of(table);
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t at = 0; at < args.size(); ++at) {
    std::optional<std::string> value;
    std::string problem;
    const int index = detail::locate(names, args, at, value, problem);
    if (index >= 0) out.emplace_back(names.names[index], value.value_or(""));
  }
  return out;
}

template <typename Options>
std::string help_text(const Table<Options>& table) {
  return detail::format_help(table.program, table.about,
                             detail::names_of(table), table.epilogue);
}

template <typename Options, typename Field, typename Int>
Value<Options> whole(Field Options::*field, Int low, Int high) {
  using T = typename detail::Stored<Field>::type;
  static_assert(std::numeric_limits<T>::is_integer, "a whole-number field");
  const T lo = static_cast<T>(low), hi = static_cast<T>(high);
  return {detail::whole_expected(std::to_string(lo), std::to_string(hi)),
          [field, lo, hi](const std::string& text, Options& o) {
            T v{};
            if (!detail::read_whole(text, v) || v < lo || v > hi) return false;
            o.*field = v;
            return true;
          }};
}

template <typename Options, typename Field>
Value<Options> whole(Field Options::*field) {
  using T = typename detail::Stored<Field>::type;
  return whole(field, std::numeric_limits<T>::min(),
               std::numeric_limits<T>::max());
}

template <typename Options, typename Field>
Value<Options> number(Field Options::*field, Domain domain, const char* unit) {
  return {detail::number_expected(domain, unit),
          [field, domain](const std::string& text, Options& o) {
            double v = 0;
            if (!detail::read_number(text, v) ||
                !detail::in_domain(v, domain)) {
              return false;
            }
            o.*field = v;
            return true;
          }};
}

template <typename Options, typename Field>
Value<Options> flag(Field Options::*field) {
  return {"no value",
          [field](const std::string&, Options& o) {
            o.*field = true;
            return true;
          },
          true};
}

template <typename Options, typename Field>
Value<Options> choice(
    Field Options::*field,
    std::vector<std::pair<std::string, typename detail::Stored<Field>::type>>
        words) {
  std::string expected = "one of";
  for (std::size_t k = 0; k < words.size(); ++k) {
    expected += (k == 0 ? " " : ", ") + words[k].first;
  }
  return {expected, [field, words](const std::string& text, Options& o) {
            for (const auto& [word, choice] : words) {
              if (text == word) {
                o.*field = choice;
                return true;
              }
            }
            return false;
          }};
}

template <typename Options, typename Field>
Value<Options> path(Field Options::*field) {
  return {"a file name", [field](const std::string& text, Options& o) {
            if (text.empty()) return false;
            o.*field = text;
            return true;
          }};
}

}  // namespace options

#endif  // PULSE_OPTIMIZE_OPTIONS_H_
