// How a long optimization meets the signals that end it. An interrupt
// (SIGINT from Ctrl-C, SIGTERM from a batch scheduler's time limit, SIGHUP
// from a closed terminal) must not cost the hours already spent: once the
// handlers are installed the signal is only recorded, and the optimizer
// polls `received()` between evaluations, ends its stage and writes the best
// pulse so far. A closed log pipe (SIGPIPE) or a file-size limit (SIGXFSZ)
// must not end the run either: with those signals ignored they show up as
// failed writes, which the programs handle.
#ifndef PULSE_OPTIMIZE_INTERRUPT_H_
#define PULSE_OPTIMIZE_INTERRUPT_H_

#include <ostream>

namespace interrupt {

// Ignores SIGPIPE and SIGXFSZ for the rest of the process: a write to a
// closed pipe or beyond the file-size limit then fails with EPIPE or EFBIG.
void ignore_write_signals();

// Installs handlers for SIGINT, SIGTERM and SIGHUP that record the first
// such signal and nothing else (async-signal-safe: one compare-and-swap on
// a lock-free atomic), with SA_RESTART so that
// interrupted system calls resume. They stay installed until the process
// ends, so a second signal, for example during the final write, is recorded
// too and ends nothing.
void record_stop_signals();

// The first signal recorded since record_stop_signals, or 0.
int received();

// Records `signal` as if this process had received it, unless one is
// recorded already: the signal another MPI rank of the same run received,
// so that every rank ends the run as that one does.
void adopt(int signal);

// "SIGINT", "SIGTERM", "SIGHUP"; "signal N" for any other number.
const char* signal_name(int signal);

// The exit status of a process ended by `signal`, as a shell reports it:
// 128 + the signal number.
int exit_status(int signal);

// Standard output, with the failure state of an earlier write cleared: a
// log line that could not be written (closed pipe, full disk, file-size
// limit) is dropped and the next one is tried again, instead of every later
// line being swallowed by the stream's sticky error flag.
std::ostream& console();

}  // namespace interrupt

#endif  // PULSE_OPTIMIZE_INTERRUPT_H_
