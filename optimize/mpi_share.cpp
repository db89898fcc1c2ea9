#include "optimize/mpi_share.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "optimize/interrupt.h"
#include "optimize/mpi_input.h"
#include "optimize/result_file.h"

namespace {

// A partial on the wire: total, verdict, present, then the gradient.
constexpr std::size_t kHead = 3;
// Each rank's part of an exchange begins with its stop: the signal it
// received (0: none) and whether it is to stop for another reason.
constexpr std::size_t kRankHead = 2;
// A rank waits in an exchange for the others at most kWaitFactor times
// what its own share of the sum took, and at least kWaitFloor seconds
// (the ranks compute equal shares, so a healthy one is never that far
// behind; the floor covers the first exchange after the start-up and a
// checkpoint's write on rank 0).
constexpr double kWaitFactor = 100;
constexpr double kWaitFloor = 60;

void pack(const BlockPartial& p, std::size_t gradient_size, double* out) {
  out[0] = p.total;
  out[1] = static_cast<double>(static_cast<int>(p.verdict));
  out[2] = p.present ? 1.0 : 0.0;
  for (std::size_t k = 0; k < gradient_size; ++k) {
    out[kHead + k] = k < p.grad.size() ? p.grad[k] : 0.0;
  }
}

BlockPartial unpack(const double* in, std::size_t gradient_size) {
  BlockPartial p;
  p.total = in[0];
  p.verdict = static_cast<Differentiability>(static_cast<int>(in[1]));
  p.present = in[2] != 0.0;
  p.grad.assign(in + kHead, in + kHead + gradient_size);
  return p;
}

// The least time a rank waits in an exchange for the others: 60 s, or
// the seconds of PULSEGRAPE_MPI_WAIT (a positive number) where a site's
// ranks may differ more, or a test wants it short.
double wait_floor() {
  const char* text = std::getenv("PULSEGRAPE_MPI_WAIT");
  if (text == nullptr) return kWaitFloor;
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  return end != text && *end == '\0' && seconds > 0 && std::isfinite(seconds)
             ? seconds
             : kWaitFloor;
}

std::string no_answer(double bound) {
  std::ostringstream line;
  line << "Error: not every rank answered within " << bound
       << " s (a rank hangs, or its node is lost); the run ends, "
          "optpulse.dat is the best pulse of the last checkpoint or the "
          "file of before";
  return line.str();
}

}  // namespace

// A rank that cannot take part ends the whole job: the others would wait
// for it in the next exchange.
void mpi_check(int status, const char* call) {
  if (status == MPI_SUCCESS) return;
  std::fprintf(stderr, "Error: %s failed (MPI error %d)\n", call, status);
  MPI_Abort(MPI_COMM_WORLD, 1);
}

MpiBlockShare::MpiBlockShare(MPI_Comm comm)
    : comm_(comm), last_(std::chrono::steady_clock::now()) {
  MPI_Comm_rank(comm_, &rank_);
  MPI_Comm_size(comm_, &size_);
  wait_floor_ = wait_floor();
}

BlockRange MpiBlockShare::range_of(int rank, std::int64_t blocks) const {
  return {blocks * rank / size_, blocks * (rank + 1) / size_};
}

BlockRange MpiBlockShare::mine(std::int64_t blocks) const {
  return range_of(rank_, blocks);
}

std::vector<BlockPartial> MpiBlockShare::gather(
    std::int64_t blocks, const std::vector<BlockPartial>& own,
    std::size_t gradient_size) const {
  const std::size_t stride = kHead + gradient_size;
  std::vector<int> counts(static_cast<std::size_t>(size_));
  std::vector<int> displs(static_cast<std::size_t>(size_));
  for (int r = 0; r < size_; ++r) {
    const BlockRange range = range_of(r, blocks);
    counts[r] = static_cast<int>(
        kRankHead + (range.end - range.first) * static_cast<std::int64_t>(stride));
    displs[r] = static_cast<int>(
        kRankHead * r + range.first * static_cast<std::int64_t>(stride));
  }
  std::vector<double> sent(kRankHead + own.size() * stride);
  sent[0] = interrupt::received();
  sent[1] = here_ ? 1.0 : 0.0;
  for (std::size_t b = 0; b < own.size(); ++b) {
    pack(own[b], gradient_size, &sent[kRankHead + b * stride]);
  }
  std::vector<double> all(kRankHead * size_ +
                          static_cast<std::size_t>(blocks) * stride);
  exchange(sent, counts, displs, all);
  agree(all, displs);
  std::vector<BlockPartial> partials;
  partials.reserve(static_cast<std::size_t>(blocks));
  for (int r = 0; r < size_; ++r) {
    const BlockRange range = range_of(r, blocks);
    const double* at = &all[displs[r] + kRankHead];
    for (std::int64_t b = range.first; b < range.end; ++b, at += stride) {
      partials.push_back(unpack(at, gradient_size));
    }
  }
  return partials;
}

void MpiBlockShare::exchange(const std::vector<double>& sent,
                             const std::vector<int>& counts,
                             const std::vector<int>& displs,
                             std::vector<double>& all) const {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point begun = Clock::now();
  // How long this rank took for its own share since the last exchange: a
  // rank that computes as much takes about as long.
  const double own = std::chrono::duration<double>(begun - last_).count();
  // Rank 0 tells it; the others wait twice as long, so that they speak
  // only where rank 0 is the one that does not answer.
  const double bound =
      std::max(least_wait(), kWaitFactor * own * (rank_ == 0 ? 1 : 2));
  MPI_Request request;
  mpi_check(MPI_Iallgatherv(sent.data(), counts[rank_], MPI_DOUBLE,
                            all.data(), counts.data(), displs.data(),
                            MPI_DOUBLE, comm_, &request),
            "MPI_Iallgatherv");
  wait_bounded(request, bound);
  last_ = Clock::now();
}

void MpiBlockShare::wait_bounded(MPI_Request& request, double bound) const {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point begun = Clock::now();
  for (long polls = 0;; ++polls) {
    int done = 0;
    mpi_check(MPI_Test(&request, &done, MPI_STATUS_IGNORE), "MPI_Test");
    if (done) return;
    // The clock is read every thousand polls: a poll costs well under a
    // microsecond, the bound is seconds at least.
    if (polls % 1000 == 999 &&
        std::chrono::duration<double>(Clock::now() - begun).count() > bound) {
      abandon(no_answer(bound));
    }
  }
}

void MpiBlockShare::agree(const std::vector<double>& all,
                          const std::vector<int>& displs) const {
  for (int r = 0; r < size_; ++r) {
    const int signal = static_cast<int>(all[displs[r]]);
    // The first rank's signal in rank order, the same on every rank.
    if (signal != 0 && !agreed_) interrupt::adopt(signal);
    agreed_ = agreed_ || signal != 0 || all[displs[r] + 1] != 0.0;
  }
}

// The console of a rank other than 0: what it would print, rank 0 prints.
void MpiBlockShare::silence() {
  const int null = ::open("/dev/null", O_WRONLY);
  if (null < 0) return;
  errors_ = ::dup(STDERR_FILENO);
  ::dup2(null, STDOUT_FILENO);
  ::dup2(null, STDERR_FILENO);
  ::close(null);
}

void MpiBlockShare::abandon(const std::string& line) const {
  const std::string told = "Rank " + std::to_string(rank_) + ": " + line + "\n";
  if (errors_ >= 0 && ::write(errors_, told.data(), told.size()) < 0) {
    // Nowhere left to tell it: the job ends all the same.
  }
  MPI_Abort(comm_, 1);
  std::abort();
}

bool MpiBlockShare::agreed_stop(bool here) const {
  here_ = here_ || here;
  return agreed_;
}

MpiSession::MpiSession(int& argc, char**& argv) {
  int provided = 0;
  mpi_check(MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided),
            "MPI_Init_thread");
  // Errors in the exchanges come back as statuses, reported by mpi_check().
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  share_ = new MpiBlockShare(MPI_COMM_WORLD);
  set_block_share(share_);
  input_ = new MpiInputSource(*share_);
  set_input_source(input_);
  if (share_->rank() != 0) {
    share_->silence();
    set_files_written(false);
  }
}

MpiSession::~MpiSession() {
  set_block_share(nullptr);
  delete share_;
  set_input_source(nullptr);
  delete input_;
  MPI_Finalize();
}
