// What a pulsegrape run has learned, kept on disk, so that a run stopped by
// a signal, a scheduler's preemption or a lost node goes on from its last
// write and ends with the pulse, bit for bit, of a run never stopped.
//
// The searches are deterministic given their start points, and every start
// point is drawn from the seed and its search's number (global_search.h),
// so the state is small: the options and inputs that define the problem,
// the searches of the first round that ran to their end, and once that
// round is whole the hop phase between two rounds (HopState), the pool of
// optima and the tally of every end. Numbers are kept as hexadecimal
// floating point, exact to the bit. A search or round cut short by the stop
// is not kept: a resumed run does it again, from the same point, to the
// same end.
//
// The file is text, one item per line, its last line a checksum of all
// before it: a file cut at any length, or changed, is refused as damaged.
#ifndef PULSE_OPTIMIZE_SEARCH_STATE_H_
#define PULSE_OPTIMIZE_SEARCH_STATE_H_

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "optimize/global_search.h"

// The name of the state file in the working folder: "pulsegrape.state".
extern const char kStateFile[];

// The hop phase between two rounds, with the pool and the tally.
struct HopRecord {
  HopState state;
  ElitePool pool;
  OptimaTally tally;
};

struct SearchRecord {
  // The options as given, (name, value text); the seed always among them.
  std::vector<std::pair<std::string, std::string>> options;
  // The input files, (name, digest of their bytes).
  std::vector<std::pair<std::string, std::string>> inputs;
  std::string isa;       // the instruction set that computed the numbers
  double seconds = 0;    // time the searches have used
  int searches = 0;      // in the first round
  // The searches of the first round that ran to their end, by number.
  std::vector<std::pair<int, SearchEnd>> first_ends;
  // Once the first round is whole: the hop phase where it stands.
  std::optional<HopRecord> hops;
};

// The text of the state file.
std::string state_text(const SearchRecord& record);

// Reads a state file's text into `record`; false with the problem in
// `problem` ("damaged: ...", "not a state file of this version of
// pulsegrape") when it is not one.
bool parse_state(const std::string& text, SearchRecord& record,
                 std::string& problem);

// The digest of a file's bytes, 16 hexadecimal digits (64-bit FNV-1a: a
// check against a changed input, not a cryptographic one); none when the
// file cannot be read. Read through the input source (core/input_source.h):
// under MPI one rank reads the file and gives the others its digest.
std::optional<std::string> file_digest(const std::string& path);

// Keeps the state of a running search and writes it, whole, at most every
// `every` seconds and when asked. What it writes is what the run had at
// its last point of no loss: a search of the first round ended, or a hop
// round ended whole.
class StateKeeper {
 public:
  StateKeeper(std::string path, double every, SearchRecord record);

  void search_ended(int index, const SearchEnd& end);
  void hops_at(const HopState& state, const ElitePool& pool,
               const OptimaTally& tally);
  const SearchRecord& record() const { return record_; }

  // Whether `every` seconds have passed since the last write (or the
  // keeper began).
  bool due() const;
  // Writes the state with `seconds` of search used; on failure false with
  // the line to report in `error`.
  bool write(double seconds, std::string& error);

 private:
  std::string path_;
  double every_;
  SearchRecord record_;
  std::chrono::steady_clock::time_point last_;
};

#endif  // PULSE_OPTIMIZE_SEARCH_STATE_H_
