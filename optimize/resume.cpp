/*
 * Records what defines a search when it starts, and rebuilds it from the state file when it goes
 * on. A resumed run reads and parses that file, lays the options given now over the kept ones,
 * parses the merged list as a command line, and last compares the input digests. Each stage needs
 * the result of the one before. Problems come back as text, with an empty string for success.
 */
#include "optimize/resume.h"

#include <algorithm>
#include <memory>

#include "core/input_source.h"
#include "core/isa.h"

namespace {

const char* const kInputs[] = {"par.dat", "pulse.dat", "b1_inhom.dat"};

// These options concern the keeping of the state, not the problem, so state_header leaves them
// out.
bool is_keeping(const std::string& name) {
  return name == "--resume" || name == "--state" || name == "--state-every";
}

// The arguments that give `options` again.
std::vector<std::string> arguments(const GivenOptions& options) {
  std::vector<std::string> args;
  for (const auto& [name, value] : options) {
    // --resume goes back bare, as a flag without a value; others take the form --objective=exact.
    args.push_back(name == "--resume" ? name : name + "=" + value);
  }
  return args;
}

std::string shown(const std::pair<std::string, std::string>& option) {
  return option.first + (option.second.empty() ? "" : " " + option.second);
}

}  // namespace

GivenOptions input_digests(const GrapeOptions& options) {
  GivenOptions out;
  std::vector<std::string> names(std::begin(kInputs), std::end(kInputs));
  if (options.couplings) names.push_back(*options.couplings);
  for (const std::string& name : names) {
    // Since a missing file has an entry too, one that appears or vanishes between runs counts as
    // changed.
    out.emplace_back(name, file_digest(name).value_or("none"));
  }
  return out;
}

SearchRecord state_header(const GivenOptions& given, std::uint64_t seed,
                          const GrapeOptions& options, int searches) {
  SearchRecord r;
  for (const auto& option : given) {
    // A given --seed is skipped because the seed passed in is appended below, which leaves exactly
    // one in the record even when the user gave none.
    if (!is_keeping(option.first) && option.first != "--seed") {
      r.options.push_back(option);
    }
  }
  r.options.emplace_back("--seed", std::to_string(seed));
  r.inputs = input_digests(options);
  r.isa = isa_name(active_isa());
  r.searches = searches;
  return r;
}

std::string merged_options(const GivenOptions& kept, const GivenOptions& now,
                           GivenOptions& merged) {
  // Starting from the kept options means that whatever is not given again keeps its stored value.
  merged = kept;
  for (const auto& option : now) {
    const auto same_name = [&option](const auto& o) {
      return o.first == option.first;
    };
    const auto at = std::find_if(merged.begin(), merged.end(), same_name);
    // These may change or be added freely, and a repeated one ends with its last value. The others
    // must match the kept value as text: 1.0 against a kept 1 is refused.
    if (is_budget_or_keeping(option.first)) {
      if (at == merged.end()) {
        merged.push_back(option);
      } else {
        at->second = option.second;
      }
    } else if (at == merged.end()) {
      return "--resume: " + shown(option) +
             " was not an option of the run whose state this is";
    } else if (at->second != option.second) {
      return "--resume: " + shown(option) + " differs from the state's " +
             shown(*at);
    }
  }
  return "";
}

namespace {

// Where the state file could not be read.
enum class Unread { none, not_opened, read_error };

// The state file whole (its parse checks the checksum that closes it);
// a read error part-way is told as such (read_chunks), not as the end.
std::string read_file(const std::string& path, Unread& unread) {
  const std::unique_ptr<std::istream> in = input_source().open(path);
  unread = in ? Unread::none : Unread::not_opened;
  std::string text;
  if (in && !read_chunks(*in, [&text](const char* bytes, std::size_t size) {
        text.append(bytes, size);
      })) {
    unread = Unread::read_error;
  }
  return text;
}

// The first input whose bytes are not those the state was written for.
std::string changed_input(const SearchRecord& record,
                          const GrapeOptions& options) {
  const GivenOptions now = input_digests(options);
  for (const auto& [name, digest] : record.inputs) {
    const auto at = std::find_if(now.begin(), now.end(), [&](const auto& n) {
      return n.first == name;
    });
    if (at == now.end() || at->second != digest) {
      return "--resume: " + name + " has changed since the state was written";
    }
  }
  return "";
}

}  // namespace

// Fills `out` stage by stage, so after a problem it may be partly set; use it only when the
// returned text is empty.
std::string resume(const GrapeOptions& now, const GivenOptions& given,
                   Resumed& out) {
  const std::string path = state_path(now);
  Unread unread = Unread::none;
  const std::string text = read_file(path, unread);
  if (unread == Unread::not_opened) {
    return "--resume: no state to go on from in " + path;
  }
  if (unread == Unread::read_error) {
    return "--resume: " + path + " cannot be read (a read error)";
  }
  std::string problem;
  if (!parse_state(text, out.record, problem)) {
    return "--resume: " + path + " is " + problem;
  }
  problem = merged_options(out.record.options, given, out.given);
  if (!problem.empty()) return problem;
  std::string message;
  // Any outcome but a run is refused, and the parser's own message gives way to one naming the
  // state file.
  if (options::parse(grape_options(), arguments(out.given), out.options,
                     message) != options::Parsed::run) {
    return "--resume: " + path + " holds options this pulsegrape refuses";
  }
  // Takes the merged options, not `now`, because the couplings file may be named only in the
  // state.
  return changed_input(out.record, out.options);
}
