#include "sweep.h"

#include <atomic>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>

#include "startup.h"
#include "state.h"

double scan_point(const std::vector<double>& x, double offset,
                  bool& zero_field) {
  using namespace sim;
  const Propagation how = Propagation::fixed_size;
  const Mat4 Heff_x = Heff_gen(how, Sx, Sy, Sz, Izmat, IzSzmat, IxSzmat, Id,
                               offset, length, time_step, time_length, x);
  const Mat2 Heff_x_1spin = Heff_gen1spin(how, Ix1, Iy1, Iz1, Id1, offset,
                                          length, time_step, time_length, x);
  return FOM(Heff_x, Heff_x_1spin, Ix1, Iy1, Iz1, Sx, Sy, Sz, Ip, Im, Iz,
             rho0, time_length, rep_number, zero_field);
}

namespace {

bool write_row(std::ostream& out, double offset, double fom) {
  out << offset << " " << fom << "\n";
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace

namespace {

// Results of the sweep points as they complete, and the next row to write.
class SweepRows {
 public:
  SweepRows(int points, std::ostream& out)
      : points_(points),
        fom_(points),
        zero_field_(points),
        done_(new std::atomic<bool>[points]),
        out_(out) {
    for (int i = 0; i < points; ++i) done_[i] = false;
  }

  bool failed() const { return failed_; }

  // Records point i, then writes every row now complete in sweep order,
  // unless another thread is writing: that one then writes this row too,
  // and this thread goes back to computing instead of waiting for a file
  // system call of another. A zero effective field ends the process when
  // its row is reached, so the file then holds exactly the rows before it.
  void complete(int i, double fom, bool zero_field) {
    fom_[i] = fom;
    zero_field_[i] = zero_field;
    done_[i].store(true, std::memory_order_release);
    while (writer_.try_lock()) {
      write_ready_rows();
      writer_.unlock();
      // A row completed after the last look but before the unlock would be
      // left behind by its own thread, which found the lock taken.
      const int next = next_.load(std::memory_order_acquire);
      if (failed_ || next >= points_ ||
          !done_[next].load(std::memory_order_acquire)) {
        break;
      }
    }
  }

 private:
  void write_ready_rows() {
    int next = next_.load(std::memory_order_relaxed);
    while (next < points_ && !failed_ &&
           done_[next].load(std::memory_order_acquire)) {
      if (zero_field_[next]) exit_no_effective_field();
      const double offset =
          offset_at(next, points_, sim::zero_off, sim::e_offS);
      if (!write_row(out_, offset, fom_[next])) failed_ = true;
      next_.store(++next, std::memory_order_release);
    }
  }

  const int points_;
  std::vector<double> fom_;
  std::vector<char> zero_field_;
  std::unique_ptr<std::atomic<bool>[]> done_;
  std::atomic<int> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex writer_;
  std::ostream& out_;
};

}  // namespace

bool sweep_offsets(const std::vector<double>& x, std::ostream& out) {
  using namespace sim;
  const int points = pts;
  out << std::setprecision(16) << "#Electron offset frequency (MHz), FOM\n";
  out.flush();
  if (!out) return false;
  SweepRows rows(points, out);
  // Points are handed out one at a time; no thread waits for another.
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < points; ++i) {
    if (rows.failed()) continue;
    bool zero_field = false;
    const double offset = offset_at(i, points, zero_off, e_offS);
    const double fom = scan_point(x, offset, zero_field);
    rows.complete(i, fom, zero_field);
  }
  return !rows.failed();
}

int run_sweep(const std::vector<double>& x) {
  std::cout << "Results will be printed in FOM_outfile.dat" << std::endl;
  std::ofstream outfile("FOM_outfile.dat");
  if (!outfile) {
    std::cerr << "Error opening file for writing" << std::endl;
    return 1;
  }
  bool ok = sweep_offsets(x, outfile);
  outfile.close();
  if (!ok || !outfile) {
    std::cerr << "Error writing to FOM_outfile.dat" << std::endl;
    return 1;
  }
  return 0;
}
