// pulsegrape's input files under MPI: rank 0 opens and reads each file,
// and every rank parses the bytes rank 0 broadcasts, in chunks as its
// parser asks for them. Every rank parses the same bytes with the same
// parser, so each asks for the same chunks in the same order, ends where
// the others end and finds the same fault in bad input; the ranks other
// than 0 need not see the files at all (another working folder, a node
// without the shared file system).
#ifndef PULSE_OPTIMIZE_MPI_INPUT_H_
#define PULSE_OPTIMIZE_MPI_INPUT_H_

#include <mpi.h>

#include "core/input_source.h"
#include "optimize/mpi_share.h"

// Every broadcast is waited for a bounded time (MpiBlockShare::least_wait):
// a rank 0 that hangs while it reads ends the job with one line.
class MpiInputSource : public InputSource {
 public:
  explicit MpiInputSource(const MpiBlockShare& share);
  // Rank 0 says whether it opened the file (by FileInputSource: a
  // directory is not opened); where it did, every rank gets a stream of its
  // bytes.
  std::unique_ptr<std::istream> open(const std::string& path) const override;
  // Rank 0 applies `of` to the file and broadcasts the result.
  std::optional<std::string> reduce(const std::string& path,
                                    const Reduction& of) const override;
  // A barrier: rank 0 has told the fault when the ranks go on to end.
  void fault_told() const override;

 private:
  const MpiBlockShare& share_;
};

#endif  // PULSE_OPTIMIZE_MPI_INPUT_H_
