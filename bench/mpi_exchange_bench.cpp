// The time of one exchange of pulsegrape-mpi's sums (MpiBlockShare::gather):
// the blocks' partials of an ensemble of `members` members, each with a
// gradient of `gradient` entries, gathered by every rank. Run under mpirun:
//   mpirun -np 2 build/bench/mpi_exchange_bench [members] [gradient]
// Rank 0 prints the median of 2,000 exchanges after 200 to warm up.
#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "optimize/mpi_share.h"

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  const long members = argc > 1 ? std::atol(argv[1]) : 4000;
  const std::size_t gradient = argc > 2 ? std::atol(argv[2]) : 200;
  {
    const MpiBlockShare share(MPI_COMM_WORLD);
    const std::int64_t blocks = blocks_of(members);
    const BlockRange mine = share.mine(blocks);
    std::vector<BlockPartial> own(static_cast<std::size_t>(mine.end - mine.first));
    for (BlockPartial& p : own) {
      p.present = true;
      p.grad.assign(gradient, 1.0);
    }
    std::vector<double> seconds;
    for (int i = 0; i < 2200; ++i) {
      MPI_Barrier(MPI_COMM_WORLD);
      const auto start = std::chrono::steady_clock::now();
      const std::vector<BlockPartial> all = share.gather(blocks, own, gradient);
      const std::chrono::duration<double> took =
          std::chrono::steady_clock::now() - start;
      if (i >= 200) seconds.push_back(took.count());
      if (all.size() != static_cast<std::size_t>(blocks)) MPI_Abort(MPI_COMM_WORLD, 1);
    }
    std::nth_element(seconds.begin(), seconds.begin() + seconds.size() / 2,
                     seconds.end());
    if (share.rank() == 0) {
      std::printf("%d ranks, %ld members (%lld blocks), gradient %zu: "
                  "exchange %.2f us (median)\n",
                  share.processes(), members, static_cast<long long>(blocks),
                  gradient, seconds[seconds.size() / 2] * 1e6);
    }
  }
  MPI_Finalize();
  return 0;
}
