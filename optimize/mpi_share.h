// pulsegrape's ensemble spread over MPI ranks: every rank runs the same
// program on the same inputs (read by rank 0, mpi_input.h) and the same
// searches in the same order; within each sum over the ensemble a rank
// computes a fixed contiguous range of the sum's blocks, and the ranks
// exchange the blocks' partials (MPI_Allgatherv) so that each adds all of
// them in block order (core/block_share.h). Every rank thus holds the same
// bits after every evaluation and takes the same path; rank 0 alone prints
// and writes files.
#ifndef PULSE_OPTIMIZE_MPI_SHARE_H_
#define PULSE_OPTIMIZE_MPI_SHARE_H_

#include <mpi.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/block_share.h"
#include "core/input_source.h"

// Returns where `status` of the MPI function `call` is MPI_SUCCESS; else
// one line on standard error and the whole job ends (MPI_Abort).
void mpi_check(int status, const char* call);

class MpiBlockShare : public BlockShare {
 public:
  explicit MpiBlockShare(MPI_Comm comm);
  // Rank r of R computes blocks [blocks r / R, blocks (r + 1) / R).
  BlockRange mine(std::int64_t blocks) const override;
  std::vector<BlockPartial> gather(
      std::int64_t blocks, const std::vector<BlockPartial>& own,
      std::size_t gradient_size) const override;
  int processes() const override { return size_; }
  bool agreed_stop(bool here) const override;
  [[noreturn]] void abandon(const std::string& line) const override;
  int rank() const { return rank_; }
  MPI_Comm comm() const { return comm_; }
  // Waits for `request` to complete at most `bound` seconds, then ends the
  // job with one line (abandon): a rank that does not answer by then
  // hangs, or its node is lost, and would otherwise hold the others until
  // the scheduler's limit.
  void wait_bounded(MPI_Request& request, double bound) const;
  // The least time a rank waits for the others: 60 s or
  // PULSEGRAPE_MPI_WAIT on rank 0, twice that on the others, so that they
  // speak only where rank 0 is the one that does not answer.
  double least_wait() const { return wait_floor_ * (rank_ == 0 ? 1 : 2); }
  // Sends this rank's console to /dev/null, keeping standard error for
  // abandon().
  void silence();

 private:
  BlockRange range_of(int rank, std::int64_t blocks) const;
  // MPI_Allgatherv of `sent` into `all`, waited for at most the bound of
  // mpi_share.cpp (kWaitFactor times this rank's own share, least_wait()
  // at least).
  void exchange(const std::vector<double>& sent, const std::vector<int>& counts,
                const std::vector<int>& displs, std::vector<double>& all) const;
  // Adds what the ranks' heads say to the agreed stop.
  void agree(const std::vector<double>& all, const std::vector<int>& displs) const;
  MPI_Comm comm_;
  int rank_ = 0, size_ = 1;
  mutable bool here_ = false, agreed_ = false;
  int errors_ = 2;  // standard error as it was before silence()
  double wait_floor_ = 0;
  // When this rank's last exchange ended (or the share began).
  mutable std::chrono::steady_clock::time_point last_;
};

// The MPI session of one pulsegrape process: MPI initialised (the sums'
// exchanges are made from the thread that started the run, so
// MPI_THREAD_FUNNELED), the share installed for every sum, the input files
// read by rank 0 and sent to the others (mpi_input.h), and on every rank
// but 0 the console closed and files left unwritten. Ends MPI when it
// goes.
class MpiSession {
 public:
  MpiSession(int& argc, char**& argv);
  ~MpiSession();
  MpiSession(const MpiSession&) = delete;
  MpiSession& operator=(const MpiSession&) = delete;

 private:
  MpiBlockShare* share_ = nullptr;
  InputSource* input_ = nullptr;
};

#endif  // PULSE_OPTIMIZE_MPI_SHARE_H_
