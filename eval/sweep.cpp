#include "eval/sweep.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <new>
#include <thread>

#include "core/out_of_memory.h"
#include "optimize/startup.h"
#include "optimize/state.h"

double scan_point(const std::vector<double>& x, double offset,
                  bool& zero_field) {
  using namespace sim;
  const Mat4 Heff_x = Heff_gen(Sx, Sy, Sz, Izmat, IzSzmat, IxSzmat, Id,
                               offset, length, time_step, time_length, x);
  const Mat2 Heff_x_1spin = Heff_gen1spin(Ix1, Iy1, Iz1, Id1, offset, length,
                                          time_step, time_length, x);
  return FOM(Heff_x, Heff_x_1spin, Ix1, Iy1, Iz1, Sx, Sy, Sz, Ip, Im, Iz,
             rho0, time_length, rep_number, zero_field);
}

namespace {

const char kSweepMemory[] = "the working memory of the offset sweep";

bool write_row(std::ostream& out, double offset, double fom) {
  out << offset << " " << fom << "\n";
  out.flush();
  return static_cast<bool>(out);
}

// Points in flight at most: computed and waiting for their row, or being
// computed. Rows are written in sweep order, so a point may start only when
// the row one window before it is out; the window keeps the memory of a
// sweep independent of its number of points.
constexpr std::int64_t kWindow = 4096;

// The window of sweep points as they complete, and the next row to write.
class SweepRows {
 public:
  explicit SweepRows(std::int64_t points)
      : points_(points),
        slots_(static_cast<std::size_t>(std::min(points, kWindow))) {}

  // Where the rows go; set before the first point completes.
  void write_to(std::ostream& out) { out_ = &out; }

  bool failed() const { return failed_; }

  // No more points will complete: a point could not be computed.
  void abandon() { abandoned_ = true; }

  // Waits until point i fits in the window: until row i - kWindow is
  // written, helping to write rows meanwhile. Returns false when no more
  // rows will be written.
  bool admit(std::int64_t i) {
    while (i - next_.load(std::memory_order_acquire) >= kWindow) {
      if (failed_ || abandoned_) return false;
      write_ready_rows();
      std::this_thread::yield();
    }
    return !failed_ && !abandoned_;
  }

  // Records point i, then writes every row now complete in sweep order,
  // unless another thread is writing: that one then writes this row too,
  // and this thread goes back to computing instead of waiting for a file
  // system call of another. A zero effective field ends the process when
  // its row is reached, so the file then holds exactly the rows before it.
  void complete(std::int64_t i, double fom, bool zero_field) {
    Slot& slot = slot_of(i);
    slot.fom = fom;
    slot.zero_field = zero_field;
    slot.point.store(i, std::memory_order_release);
    write_ready_rows();
  }

 private:
  struct Slot {
    double fom = 0.0;
    bool zero_field = false;
    std::atomic<std::int64_t> point{-1};  // the point whose result it holds
  };

  Slot& slot_of(std::int64_t i) {
    return slots_[static_cast<std::size_t>(i % kWindow)];
  }

  bool ready(std::int64_t next) {
    return next < points_ &&
           slot_of(next).point.load(std::memory_order_acquire) == next;
  }

  void write_ready_rows() {
    while (writer_.try_lock()) {
      write_rows_in_order();
      writer_.unlock();
      // A row completed after the last look but before the unlock would be
      // left behind by its own thread, which found the lock taken.
      if (failed_ || !ready(next_.load(std::memory_order_acquire))) break;
    }
  }

  void write_rows_in_order() {
    std::int64_t next = next_.load(std::memory_order_relaxed);
    while (!failed_ && ready(next)) {
      const Slot& slot = slot_of(next);
      if (slot.zero_field) exit_no_effective_field();
      const double offset = offset_at(static_cast<int>(next),
                                      static_cast<int>(points_), sim::zero_off,
                                      sim::e_offS);
      if (!write_row(*out_, offset, slot.fom)) failed_ = true;
      next_.store(++next, std::memory_order_release);
    }
  }

  const std::int64_t points_;
  std::vector<Slot> slots_;
  std::atomic<std::int64_t> next_{0};
  std::atomic<bool> failed_{false};
  std::atomic<bool> abandoned_{false};
  std::mutex writer_;
  std::ostream* out_ = nullptr;
};

// The sweep into `rows`. The window is the sweep's memory, allocated before
// the result file is opened, so that running out of it leaves the file as
// it was found; what remains are the few hundred bytes the matrix logarithm
// takes per point, which only a machine already out of memory lacks, and
// which then end the sweep like any early end, with the rows before.
bool sweep_into(SweepRows& rows, const std::vector<double>& x,
                std::ostream& out) {
  using namespace sim;
  const int points = pts;
  rows.write_to(out);
  out << std::setprecision(16) << "#Electron offset frequency (MHz), FOM\n";
  out.flush();
  if (!out) return false;
  bool out_of_memory = false;
  // Points are handed out one at a time, in order; a thread waits only when
  // its point lies a whole window ahead of the rows written.
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < points; ++i) {
    if (!rows.admit(i)) continue;
    bool zero_field = false;
    const double offset = offset_at(i, points, zero_off, e_offS);
    try {
      const double fom = scan_point(x, offset, zero_field);
      rows.complete(i, fom, zero_field);
    } catch (const std::bad_alloc&) {
      rows.abandon();
#pragma omp atomic write
      out_of_memory = true;
    }
  }
  if (out_of_memory) {
    memory::failed_allocating(kSweepMemory);
    throw std::bad_alloc();
  }
  return !rows.failed();
}

}  // namespace

bool sweep_offsets(const std::vector<double>& x, std::ostream& out) {
  memory::Allocating scope(kSweepMemory);
  SweepRows rows(sim::pts);
  return sweep_into(rows, x, out);
}

int run_sweep(const std::vector<double>& x) {
  std::cout << "Results will be printed in FOM_outfile.dat" << std::endl;
  memory::Allocating scope(kSweepMemory);
  SweepRows rows(sim::pts);
  std::ofstream outfile("FOM_outfile.dat");
  if (!outfile) {
    std::cerr << "Error opening file for writing" << std::endl;
    return 1;
  }
  bool ok = sweep_into(rows, x, outfile);
  outfile.close();
  if (!ok || !outfile) {
    std::cerr << "Error writing to FOM_outfile.dat" << std::endl;
    return 1;
  }
  return 0;
}
