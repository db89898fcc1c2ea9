#include "optimize/result_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <sstream>

#include "core/out_of_memory.h"
#include "optimize/exit_status.h"
#include "optimize/interrupt.h"

namespace fs = std::filesystem;

const char kResultFile[] = "optpulse.dat";
const char kCouldNotOpen[] = "Error: Could not open file.";

namespace {

// The mkstemp template of a temporary file beside `target`.
std::string temp_template(const std::string& target) {
  const fs::path t(target);
  return (t.parent_path() / (t.filename().string() + ".XXXXXX")).string();
}

// True for a regular file the user may write, or one that does not exist
// yet. Anything else (a directory, a FIFO, a device) is refused: the
// rename would put a file in its place, and a device node replaced as root
// is a broken system.
bool may_replace(const std::string& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) return false;
  return ::access(target.c_str(), W_OK) == 0;
}

bool write_all(int fd, const std::string& content) {
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes `content` to the open temporary file `fd` and closes it; mkstemp
// makes the file private, so it first gets the permissions a plainly
// created file would have. On failure returns the errno to report.
int fill_and_close(int fd, const std::string& content) {
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  int saved = 0;
  if (!write_all(fd, content) || fsync(fd) != 0) saved = errno ? errno : EIO;
  if (::close(fd) != 0 && saved == 0) saved = errno ? errno : EIO;
  return saved;
}

}  // namespace

std::string pulse_file_text(const std::vector<double>& x, int length,
                            double average, const std::string& averaged) {
  memory::Allocating scope("the text of optpulse.dat");
  std::ostringstream text;
  // A stream swallows a failed allocation into its state; let it through.
  text.exceptions(std::ios::badbit);
  text << std::setprecision(16);
  for (int k = 0; k < length; ++k) {
    text << x[k] << " " << x[length + k] << "\n";
  }
  text << "#average " << averaged << ": " << average << "\n";
  return text.str();
}

std::string replacement_target(const std::string& path) {
  fs::path p(path);
  for (int links = 0; links < 40; ++links) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) break;
    const fs::path link = fs::read_symlink(p, ec);
    if (ec) break;
    p = link.is_absolute() ? link : p.parent_path() / link;
  }
  return p.string();
}

namespace {

// Opens a fresh temporary file beside the file that `path` replaces (the
// end of its chain of links), or returns -1 with the open-failure message
// in `error` when that file may not be replaced or no file can be made.
int open_replacement(const std::string& path, std::string& target,
                     std::string& temp, std::string& error) {
  target = replacement_target(path);
  temp = temp_template(target);
  const int fd = may_replace(target) ? mkstemp(temp.data()) : -1;
  if (fd < 0) error = kCouldNotOpen;
  return fd;
}

bool files_written = true;

}  // namespace

bool check_result_file(const std::string& path, std::string& error) {
  if (!files_written) return true;
  std::string target, temp;
  const int fd = open_replacement(path, target, temp, error);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(temp.c_str());
  return true;
}

void set_files_written(bool written) { files_written = written; }

void remove_written_file(const std::string& path) {
  if (files_written) std::remove(path.c_str());
}

bool write_file_whole(const std::string& path, const std::string& content,
                      std::string& error) {
  if (!files_written) return true;
  std::string target, temp;
  const int fd = open_replacement(path, target, temp, error);
  if (fd < 0) return false;
  int saved = fill_and_close(fd, content);
  if (saved == 0 && std::rename(temp.c_str(), target.c_str()) != 0) {
    saved = errno;
  }
  if (saved != 0) {
    ::unlink(temp.c_str());
    error = "Error: Could not write " + path + ": " + std::strerror(saved);
    return false;
  }
  return true;
}

bool write_pulse_file(const std::string& path, const std::vector<double>& x,
                      int length, double average, std::string& error,
                      const std::string& averaged) {
  return write_file_whole(path, pulse_file_text(x, length, average, averaged),
                          error);
}

bool write_or_show_pulse(const std::string& path, const std::vector<double>& x,
                         int length, double average, std::ostream& err,
                         const std::string& averaged) {
  std::string error;
  if (write_pulse_file(path, x, length, average, error, averaged)) return true;
  err << error << "\n"
      << pulse_file_text(x, length, average, averaged) << std::flush;
  return false;
}

int save_interrupted(const std::string& path, const std::vector<double>& x,
                     int length, double average, int signal, std::ostream& out,
                     std::ostream& err, const std::string& averaged) {
  if (!write_or_show_pulse(path, x, length, average, err, averaged)) {
    return kUnwritableStatus;
  }
  out << "Interrupted by " << interrupt::signal_name(signal)
      << ": the best pulse so far was written to " << path << std::endl;
  return interrupt::exit_status(signal);
}
