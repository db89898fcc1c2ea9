/*
 * Words usage errors under the program's own name, and has write signals ignored for optimizers
 * only.
 */
#include "optimize/entry.h"

#include "optimize/interrupt.h"

int usage_error(Program program, const std::string& problem) {
  return fail_with(kUsageStatus,
                   options::usage_error_line(program_name(program), problem));
}

namespace entry_detail {

void set_up_signals(Program program) {
  if (is_optimizer(program)) interrupt::ignore_write_signals();
}

}  // namespace entry_detail
