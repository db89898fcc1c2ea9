#include "optimize/grape_options.h"

#include <cmath>
#include <exception>

namespace {

const char kUsageHint[] = "; see pulsegrape --help";

bool parse_int(const std::string& text, long long low, long long high,
               long long& value) {
  std::size_t used = 0;
  try {
    value = std::stoll(text, &used);
  } catch (const std::exception&) {
    return false;
  }
  return used == text.size() && value >= low && value <= high;
}

bool parse_seed(const std::string& text, std::uint64_t& value) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  std::size_t used = 0;
  try {
    value = std::stoull(text, &used);
  } catch (const std::exception&) {
    return false;
  }
  return used == text.size();
}

bool parse_seconds(const std::string& text, double& value) {
  std::size_t used = 0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    return false;
  }
  return used == text.size() && std::isfinite(value) && value > 0;
}

// Sets one option from its value; false with `message` on a bad value.
bool set_option(const std::string& name, const std::string& value,
                GrapeOptions& options, std::string& message) {
  if (name == "--starts") {
    long long k = 0;
    if (parse_int(value, 0, 1000000, k)) {
      options.starts = static_cast<int>(k);
      return true;
    }
    message = "pulsegrape: --starts needs a whole number from 0 to 1000000, "
              "not '" + value + "'";
  } else if (name == "--objective") {
    if (value == "fom" || value == "exact") {
      options.objective = value == "exact" ? Objective::exact : Objective::fom;
      return true;
    }
    message = "pulsegrape: --objective needs fom or exact, not '" + value + "'";
  } else if (name == "--couplings") {
    if (!value.empty()) {
      options.couplings = value;
      return true;
    }
    message = "pulsegrape: --couplings needs a file name";
  } else if (name == "--seed") {
    if (parse_seed(value, options.seed)) {
      options.seed_given = true;
      return true;
    }
    message = "pulsegrape: --seed needs a whole number from 0 to "
              "18446744073709551615, not '" + value + "'";
  } else {
    if (parse_seconds(value, options.max_time)) return true;
    message = "pulsegrape: --max-time needs a positive number of seconds, "
              "not '" + value + "'";
  }
  message += kUsageHint;
  return false;
}

bool takes_value(const std::string& name) {
  return name == "--starts" || name == "--seed" || name == "--max-time" ||
         name == "--objective" || name == "--couplings";
}

}  // namespace

ParseOutcome parse_grape_options(const std::vector<std::string>& args,
                                 GrapeOptions& options, std::string& message) {
  for (std::size_t a = 0; a < args.size(); ++a) {
    const std::string& arg = args[a];
    if (arg == "--help" || arg == "-h") return ParseOutcome::help;
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    if (!takes_value(name)) {
      message = "pulsegrape: unknown option '" + arg + "'" + kUsageHint;
      return ParseOutcome::error;
    }
    std::string value;
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (a + 1 < args.size()) {
      value = args[++a];
    } else {
      message = "pulsegrape: " + name + " needs a value" + kUsageHint;
      return ParseOutcome::error;
    }
    if (!set_option(name, value, options, message)) return ParseOutcome::error;
  }
  return ParseOutcome::run;
}

std::string grape_help() {
  return
      "Usage: pulsegrape [--objective fom|exact] [--couplings FILE]\n"
      "                  [--starts K] [--seed S] [--max-time SECONDS]\n"
      "\n"
      "Optimizes a shaped pulse like pulsetune, from the same par.dat,\n"
      "pulse.dat and b1_inhom.dat in the working folder, within the same\n"
      "bounds, for the same average figure of merit, and writes the best\n"
      "pulse to optpulse.dat in the same format. Instead of a random search\n"
      "it runs bounded L-BFGS searches driven by the exact gradient: one from\n"
      "the start pulse and K from random corners of the amplitude box, spread\n"
      "over the threads (OMP_NUM_THREADS). Where the offset window is more\n"
      "than twice the amplitude limit (broadband problems), it then hops from\n"
      "the best pulse to perturbed copies of it and searches again, keeping\n"
      "what is better, until 2 K hops in a row bring nothing.\n"
      "\n"
      "Options:\n"
      "  --objective fom|exact\n"
      "                      what to maximize, averaged over the offsets, MW\n"
      "                      field scalings and couplings: fom, the figure of\n"
      "                      merit (default); exact, the nuclear polarization\n"
      "                      P_final after rep_number passes, as pulsecheck\n"
      "                      computes it (use it where pulsecheck warns that\n"
      "                      the figure of merit is unreliable)\n"
      "  --couplings FILE    a distribution of hyperfine couplings, one line\n"
      "                      \"A B weight\" (MHz, MHz, weight >= 0) each, in\n"
      "                      place of A and B of par.dat (tools/powder-couplings\n"
      "                      writes one for a powder)\n"
      "  --starts K          random starts besides the start pulse (default 12)\n"
      "  --seed S            seed of the random starts and hops, for a run that\n"
      "                      can be repeated; by default one is drawn and shown\n"
      "  --max-time SECONDS  stop the searches after this long and write the\n"
      "                      best pulse so far (default: no limit)\n"
      "  -h, --help          show this text\n"
      "\n"
      "Ctrl-C (SIGINT), SIGTERM or SIGHUP end the run after writing the best\n"
      "pulse so far to optpulse.dat; the exit status is then 128 + signal.\n";
}

