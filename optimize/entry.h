// The edge of every program: what its main does around the work. One place
// for what all four share: the set-up of the signals, the start-up of the
// program's kind, the command line (parsed by the program's table of
// options, options.h), and the ends that are not the work's own: --help
// (status 0), a usage error (one line on standard error, status 2) and
// running out of memory (one line, status 1; out_of_memory.h). The work
// returns the exit status of everything else.
#ifndef PULSE_OPTIMIZE_ENTRY_H_
#define PULSE_OPTIMIZE_ENTRY_H_

#include <iostream>
#include <string>
#include <vector>

#include "core/out_of_memory.h"
#include "optimize/exit_status.h"
#include "optimize/options.h"
#include "optimize/startup.h"


// The main of a program without options (pulsetune, pulsescan): its
// arguments are not read. Sets up the signals, runs the start-up of
// `program` and then `work(StartPulse&)`, and returns the exit status.
template <typename Work>
int program_main(Program program, Work work);

// The main of a program with options: parses the arguments by `table` and
// ends with the help or a usage error before anything else is done;
// otherwise runs as above with `work(StartPulse&, const Options&)`.
template <typename Options, typename Work>
int program_main(Program program, const options::Table<Options>& table,
                 int argc, char** argv, Work work);

// A usage error that only the input files reveal, found after the start-up:
// prints its one line ("<program>: <problem>; see <program> --help") on
// standard error, after what standard output holds, and returns
// kUsageStatus.
int usage_error(Program program, const std::string& problem);

namespace entry_detail {

// The signals of a program's kind: an optimizer must not lose its result
// to a closed log pipe or a full log (interrupt.h).
void set_up_signals(Program program);

template <typename Work>
int start_and_work(Program program, Work& work) {
  set_up_signals(program);
  StartPulse pulse = startup(program);
  return work(pulse);
}

}  // namespace entry_detail

template <typename Work>
int program_main(Program program, Work work) {
  return memory::exit_status(
      [&] { return entry_detail::start_and_work(program, work); });
}

template <typename Options, typename Work>
int program_main(Program program, const options::Table<Options>& table,
                 int argc, char** argv, Work work) {
  return memory::exit_status([&] {
    Options options;
    std::string message;
    switch (options::parse(table, std::vector<std::string>(argv + 1,
                                                           argv + argc),
                           options, message)) {
      case options::Parsed::help:
        std::cout << options::help_text(table) << std::flush;
        return 0;
      case options::Parsed::usage_error:
        std::cerr << message << std::endl;
        return kUsageStatus;
      case options::Parsed::run:
        break;
    }
    auto with_options = [&](StartPulse& pulse) {
      return work(pulse, static_cast<const Options&>(options));
    };
    return entry_detail::start_and_work(program, with_options);
  });
}

#endif  // PULSE_OPTIMIZE_ENTRY_H_
