// Where the programs' input files come from. A program reads each input
// file (par.dat, pulse.dat, b1_inhom.dat, a couplings file, pulsegrape's
// state) through the installed source: by default the file itself, opened
// by this process. Under MPI (optimize/mpi_input.h) one rank opens and
// reads it and sends its bytes to the others as they parse, so that a job
// whose other ranks run where the files are not reads each file once.
//
// The readers parse what the stream gives, line by line, and stop at their
// own limits (aux_parse.h), so no source need hold a whole file.
#ifndef PULSE_CORE_INPUT_SOURCE_H_
#define PULSE_CORE_INPUT_SOURCE_H_

#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>

class InputSource {
 public:
  // What a caller makes of a file's stream: a short text (a digest), or
  // nullopt where the bytes could not all be read.
  using Reduction = std::function<std::optional<std::string>(std::istream&)>;

  virtual ~InputSource() = default;
  // The bytes of the file at `path`, or null where it cannot be opened. A
  // read error part-way makes the stream's buffer throw
  // std::ios_base::failure at that read, as a file buffer does, which the
  // stream's own functions turn into badbit. Under MPI a collective call:
  // every process opens the same files in the same order and reads the
  // same bytes from them.
  virtual std::unique_ptr<std::istream> open(const std::string& path) const = 0;
  // `of` applied to the file at `path` (nullopt where it cannot be
  // opened), the same on every process: under MPI one process reads the
  // file and the others receive its result alone.
  virtual std::optional<std::string> reduce(const std::string& path,
                                            const Reduction& of) const = 0;
  // Called by the readers' edge (core/aux.cpp) once a fault of the input
  // has been told, before the process ends with it. Under MPI every
  // process finds the fault at the same byte, and only rank 0 tells it:
  // the processes wait here for each other, so that none ends the job
  // (and rank 0 with it) before rank 0's line is out.
  virtual void fault_told() const {}
};

// The files of this process's own folder. A directory counts as a file
// that cannot be opened: a stream would open it and then fail at its first
// read.
class FileInputSource : public InputSource {
 public:
  std::unique_ptr<std::istream> open(const std::string& path) const override;
  std::optional<std::string> reduce(const std::string& path,
                                    const Reduction& of) const override;
};

// Reads `in` to its end a chunk at a time, giving each chunk's bytes to
// `take`, through the stream's own functions (a read error that the
// buffer raises as an exception sets badbit there rather than leaving the
// caller); false where a read error ended it.
bool read_chunks(std::istream& in,
                 const std::function<void(const char*, std::size_t)>& take);

// The source of this process's input files: null (the default) for its own
// files. Installed once, before any file is read, by a program's main; the
// source outlives every read.
void set_input_source(const InputSource* source);
// The installed source, else a FileInputSource.
const InputSource& input_source();

#endif  // PULSE_CORE_INPUT_SOURCE_H_
