// pulsecheck's command-line options: the table its edge parses them by.
#ifndef PULSE_EVAL_CHECK_OPTIONS_H_
#define PULSE_EVAL_CHECK_OPTIONS_H_

#include <optional>

#include "optimize/design_options.h"
#include "optimize/options.h"

struct CheckOptions : DesignOptions {
  std::optional<double> buildup;  // the offset of the build-up (MHz), if any
  std::optional<int> loops;       // loops of loops_outfile.dat, if any
};

const options::Table<CheckOptions>& check_options();

#endif  // PULSE_EVAL_CHECK_OPTIONS_H_
