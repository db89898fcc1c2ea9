#include "optimize/mpi_input.h"

#include <cstdint>
#include <streambuf>
#include <vector>

#include "optimize/mpi_share.h"

namespace {

// The bytes a rank reads of a file at a time, and the bytes each underflow
// broadcasts: a line of kMaxLineBytes (core/aux_parse.h) takes 17 of them,
// a file of a few lines one.
constexpr std::streamsize kChunkBytes = std::streamsize{1} << 16;

// MPI_Bcast from rank 0, waited for at most the share's least wait: a
// rank 0 that hangs in the start-up (a file system that no longer
// answers, a stopped process) ends the job with one line from the others
// instead of holding them until the scheduler's limit.
void broadcast(const MpiBlockShare& share, void* data, int count,
               MPI_Datatype type) {
  MPI_Request request;
  mpi_check(MPI_Ibcast(data, count, type, 0, share.comm(), &request),
            "MPI_Ibcast");
  share.wait_bounded(request, share.least_wait());
}

// The bytes of rank 0's file on every rank. Each underflow is a collective
// call: rank 0 reads the next chunk and broadcasts its length and whether
// the read failed, then the chunk; the other ranks receive them. A failed
// read throws on every rank at the same point, as a file buffer's does.
class BroadcastBuffer : public std::streambuf {
 public:
  BroadcastBuffer(const MpiBlockShare& share, std::unique_ptr<std::istream> file)
      : share_(share), file_(std::move(file)), chunk_(kChunkBytes) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (ended_) return traits_type::eof();
    // The chunk's length in bytes, and 1 where rank 0's read failed.
    std::int64_t head[2] = {0, 0};
    if (file_) {
      file_->read(chunk_.data(), kChunkBytes);
      head[0] = file_->gcount();
      head[1] = file_->bad() ? 1 : 0;
    }
    broadcast(share_, head, 2, MPI_INT64_T);
    if (head[1] != 0 || head[0] == 0) {
      ended_ = true;
      if (head[1] != 0) {
        throw std::ios_base::failure("input file: error reading the file");
      }
      return traits_type::eof();
    }
    broadcast(share_, chunk_.data(), static_cast<int>(head[0]), MPI_CHAR);
    setg(chunk_.data(), chunk_.data(), chunk_.data() + head[0]);
    return traits_type::to_int_type(*gptr());
  }

 private:
  const MpiBlockShare& share_;
  std::unique_ptr<std::istream> file_;  // rank 0's file; null elsewhere
  std::vector<char> chunk_;
  bool ended_ = false;  // the file's end or its read error was broadcast
};

class BroadcastStream : public std::istream {
 public:
  BroadcastStream(const MpiBlockShare& share, std::unique_ptr<std::istream> file)
      : std::istream(nullptr), buffer_(share, std::move(file)) {
    rdbuf(&buffer_);
  }

 private:
  BroadcastBuffer buffer_;
};

}  // namespace

MpiInputSource::MpiInputSource(const MpiBlockShare& share) : share_(share) {}

std::unique_ptr<std::istream> MpiInputSource::open(
    const std::string& path) const {
  std::unique_ptr<std::istream> file;
  int opened = 0;
  if (share_.rank() == 0) {
    file = FileInputSource().open(path);
    opened = file != nullptr;
  }
  broadcast(share_, &opened, 1, MPI_INT);
  if (opened == 0) return nullptr;
  return std::make_unique<BroadcastStream>(share_, std::move(file));
}

std::optional<std::string> MpiInputSource::reduce(const std::string& path,
                                                  const Reduction& of) const {
  std::optional<std::string> result;
  if (share_.rank() == 0) result = FileInputSource().reduce(path, of);
  // Whether there is a result, and its length.
  std::int64_t head[2] = {
      result ? 1 : 0, result ? static_cast<std::int64_t>(result->size()) : 0};
  broadcast(share_, head, 2, MPI_INT64_T);
  if (head[0] == 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(head[1]), '\0');
  broadcast(share_, text.data(), static_cast<int>(head[1]), MPI_CHAR);
  return text;
}

void MpiInputSource::fault_told() const {
  MPI_Request request;
  mpi_check(MPI_Ibarrier(share_.comm(), &request), "MPI_Ibarrier");
  share_.wait_bounded(request, share_.least_wait());
}
