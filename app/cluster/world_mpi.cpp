// The communicator of an MPI job. Only the main thread of each process
// calls MPI (MPI_THREAD_FUNNELED): the worker threads compute, the main
// thread sends, receives and broadcasts.
#include <mpi.h>

#include <cstdlib>
#include <ctime>
#include <vector>

#include "app/cluster/pieced.h"
#include "app/cluster/world.h"

namespace velm4::cluster {
namespace {

constexpr int TAG_DATA = 1;
constexpr int TAG_STOP = 2;

// Messages go in pieces (app/cluster/pieced.h) of at most a GiB, or of
// VELM4_MPI_PIECE_BYTES: a small size there sends every message of a run in
// many pieces, which is how the tests check the piecing on real ranks.
uint64_t piece_bytes() {
  const char* v = std::getenv("VELM4_MPI_PIECE_BYTES");
  if (v == nullptr) return MAX_PIECE;
  const unsigned long long n = std::strtoull(v, nullptr, 10);
  return n > 0 && n < MAX_PIECE ? n : MAX_PIECE;
}

class Mpi final : public PiecedCommunicator {
 public:
  Mpi() : PiecedCommunicator(piece_bytes()) {
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
  }
  ~Mpi() override { MPI_Finalize(); }

  int rank() const override { return rank_; }
  int size() const override { return size_; }

  void stop_others() override {
    for (int r = 1; r < size_; ++r) MPI_Send(nullptr, 0, MPI_BYTE, r, TAG_STOP, MPI_COMM_WORLD);
  }

  bool stopped() override {
    if (stopped_) return true;
    int flag = 0;
    MPI_Iprobe(0, TAG_STOP, MPI_COMM_WORLD, &flag, MPI_STATUS_IGNORE);
    if (flag) {
      MPI_Recv(nullptr, 0, MPI_BYTE, 0, TAG_STOP, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      stopped_ = true;
    }
    return stopped_;
  }

 private:
  void post(int to, const char* data, int count) override {
    MPI_Request request;
    MPI_Isend(data, count, MPI_BYTE, to, TAG_DATA, MPI_COMM_WORLD, &request);
    requests_.push_back(request);
  }

  bool complete_posts() override {
    for (;;) {
      int done = 0;
      MPI_Testall(int(requests_.size()), requests_.data(), &done, MPI_STATUSES_IGNORE);
      if (done) {
        requests_.clear();
        return true;
      }
      if (stopped()) {
        for (MPI_Request& r : requests_) {
          if (r != MPI_REQUEST_NULL) MPI_Request_free(&r);
        }
        requests_.clear();
        return false;
      }
      const timespec pause{0, 20000};
      nanosleep(&pause, nullptr);
    }
  }

  int next_length(int from) override {
    // Polled with pauses rather than a blocking probe, which Open MPI
    // spins in: the waiting thread leaves its core to the workers.
    MPI_Status status;
    for (int flag = 0;;) {
      MPI_Iprobe(from, TAG_DATA, MPI_COMM_WORLD, &flag, &status);
      if (flag) break;
      const timespec pause{0, 50000};
      nanosleep(&pause, nullptr);
    }
    int count = 0;
    MPI_Get_count(&status, MPI_BYTE, &count);
    return count;
  }

  void take(int from, char* data, int count) override {
    MPI_Recv(data, count, MPI_BYTE, from, TAG_DATA, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  }

  void share(char* data, int count) override { MPI_Bcast(data, count, MPI_BYTE, 0, MPI_COMM_WORLD); }

  int rank_ = 0, size_ = 1;
  bool stopped_ = false;
  std::vector<MPI_Request> requests_;
};

// Started by a launcher that gives the process a rank (Open MPI's mpirun,
// PMIx or PMI, as srun does); otherwise a plain run of one process that
// never initialises MPI.
bool launched() {
  for (const char* v : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"}) {
    if (std::getenv(v) != nullptr) return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<Communicator> join_world(int& argc, char**& argv) {
  if (!launched()) return std::make_unique<SingleProcess>();
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  return std::make_unique<Mpi>();
}

bool has_mpi() { return true; }

const char* build_kind() { return "MPI (mpirun or srun --mpi=pmix share the work among its ranks)"; }

}  // namespace velm4::cluster
