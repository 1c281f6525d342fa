// The communicator of an MPI job. Only the main thread of each process
// calls MPI (MPI_THREAD_FUNNELED): the worker threads compute, the main
// thread sends, receives and broadcasts.
#include <mpi.h>

#include <cstdlib>
#include <ctime>
#include <deque>

#include "app/cluster/world.h"

namespace velm4::cluster {
namespace {

constexpr int TAG_DATA = 1;
constexpr int TAG_STOP = 2;

class Mpi final : public Communicator {
 public:
  Mpi() {
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
  }
  ~Mpi() override { MPI_Finalize(); }

  int rank() const override { return rank_; }
  int size() const override { return size_; }

  bool send(int to, std::string_view bytes) override {
    // The bytes stay with the communicator until the run ends: a send that
    // a stop abandons may still be reading them.
    pending_.emplace_back(bytes);
    MPI_Request request;
    MPI_Isend(pending_.back().data(), int(pending_.back().size()), MPI_BYTE, to, TAG_DATA, MPI_COMM_WORLD, &request);
    for (;;) {
      int done = 0;
      MPI_Test(&request, &done, MPI_STATUS_IGNORE);
      if (done) {
        pending_.pop_back();
        return true;
      }
      if (stopped()) {
        MPI_Request_free(&request);
        return false;
      }
      const timespec pause{0, 20000};
      nanosleep(&pause, nullptr);
    }
  }

  std::string receive(int from) override {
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
    std::string bytes(size_t(count), '\0');
    MPI_Recv(bytes.data(), count, MPI_BYTE, from, TAG_DATA, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    return bytes;
  }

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

  std::string broadcast(std::string bytes) override {
    auto n = static_cast<unsigned long long>(bytes.size());
    MPI_Bcast(&n, 1, MPI_UNSIGNED_LONG_LONG, 0, MPI_COMM_WORLD);
    bytes.resize(size_t(n));
    MPI_Bcast(bytes.data(), int(n), MPI_BYTE, 0, MPI_COMM_WORLD);
    return bytes;
  }

 private:
  int rank_ = 0, size_ = 1;
  bool stopped_ = false;
  std::deque<std::string> pending_;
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
