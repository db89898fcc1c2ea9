// The result file of an optimization (optpulse.dat): its text, the check
// that it can be written before any work is done, and the write itself,
// which never leaves a partial file and never loses the pulse.
//
// A symlinked result file is replaced at the end of its chain of links, with
// the temporary file in the target's folder, so that the rename is atomic
// and the link stays a link (as a plain open for writing would keep it).
// Only a regular file or a missing one is replaced: an existing result file
// that the user may not write, or anything but a regular file in its place
// or at the end of its link (a directory, a FIFO, a device), is refused as
// a file that cannot be opened. (Root may write any file, so for root only
// what is not a regular file is refused.)
#ifndef PULSE_OPTIMIZE_RESULT_FILE_H_
#define PULSE_OPTIMIZE_RESULT_FILE_H_

#include <ostream>
#include <string>
#include <vector>

// The name of the result file, in the working folder: "optpulse.dat".
extern const char kResultFile[];

// The line reported when the result file cannot be created or replaced.
extern const char kCouldNotOpen[];  // "Error: Could not open file."

// The pulse rows, x-channel amplitude then y-channel amplitude of each of
// the `length` elements, and the trailer "#average <averaged>: <average>",
// 16 significant digits: "#average FOM: " for the figure of merit,
// "#average P_final: " for the exact polarization.
std::string pulse_file_text(const std::vector<double>& x, int length,
                            double average,
                            const std::string& averaged = "FOM");

// The file a write to `path` replaces: `path` itself, or the end of its
// chain of symbolic links (followed for at most 40 links).
std::string replacement_target(const std::string& path);

// Before the optimization: whether a result could be written to `path`,
// by creating and removing a temporary file beside the replacement target.
// On failure returns false with kCouldNotOpen in `error`. Always true in a
// process that writes no files (set_files_written): the check is the
// writer's, whose folder is the run's.
bool check_result_file(const std::string& path, std::string& error);

// Writes `content` to `path`: into a temporary file beside the
// replacement target, renamed over it only once every byte is on disk, so
// a failed write leaves an earlier file untouched and no temporary file
// behind, and a reader sees the old file or the new one, never a mix. On
// failure returns false with the line to report in `error`: kCouldNotOpen
// when the file cannot be created or is refused (anything but a regular
// file in its place), otherwise "Error: Could not write <path>: <reason>".
bool write_file_whole(const std::string& path, const std::string& content,
                      std::string& error);

// Whether this process writes the files write_file_whole is asked for
// (true by default). A process that runs as one of several copies of the
// same run (an MPI rank other than 0) writes none: its writes succeed
// without touching the disk, and the one writer's files are whole.
void set_files_written(bool written);

// Removes the file at `path` that the run wrote and no longer needs (the
// search state of a run that ended); nothing where this process writes no
// files, whose folder holds no file of the run.
void remove_written_file(const std::string& path);

// write_file_whole of pulse_file_text (its errors as that one's).
bool write_pulse_file(const std::string& path, const std::vector<double>& x,
                      int length, double average, std::string& error,
                      const std::string& averaged = "FOM");

// write_pulse_file, and on failure the error line followed by the pulse
// text itself on `err`, so that the result of a long run is never lost.
bool write_or_show_pulse(const std::string& path, const std::vector<double>& x,
                         int length, double average, std::ostream& err,
                         const std::string& averaged = "FOM");

// The end of a run stopped by `signal` (interrupt.h): writes the best pulse
// so far with write_or_show_pulse and, once it is on disk, prints on `out`
// the one line
//   Interrupted by SIGINT: the best pulse so far was written to optpulse.dat
// (signal name and `path` filled in). Returns the exit status: 128 + the
// signal number, or 255 when the write failed.
int save_interrupted(const std::string& path, const std::vector<double>& x,
                     int length, double average, int signal, std::ostream& out,
                     std::ostream& err, const std::string& averaged = "FOM");

#endif  // PULSE_OPTIMIZE_RESULT_FILE_H_
