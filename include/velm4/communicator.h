#pragma once

// The processes of one run and the few things they say to each other: a
// study's replications and a test's relabellings are shared among them, and
// their results reach rank 0, which alone writes. A plain run is one
// process (rank 0 of 1) and needs none of this; an MPI run (velm4 built
// with VELM4_MPI and started by mpirun or srun) gives each process its rank.
// Messages between two ranks arrive in the order they were sent.

#include <cstdint>
#include <string>
#include <string_view>

namespace velm4 {

class Communicator {
 public:
  virtual ~Communicator() = default;
  virtual int rank() const = 0;
  virtual int size() const = 0;
  // Sends bytes to rank to; false when rank 0 stopped the run meanwhile
  // (the message may then never arrive).
  virtual bool send(int to, std::string_view bytes) = 0;
  // The next message from rank from, waiting for it.
  virtual std::string receive(int from) = 0;
  // Rank 0 tells every other rank to stop the work in hand; they see it
  // through stopped().
  virtual void stop_others() = 0;
  virtual bool stopped() = 0;
  // Every rank calls it; all return rank 0's bytes.
  virtual std::string broadcast(std::string bytes) = 0;
};

// The one process of a plain run.
class SingleProcess final : public Communicator {
 public:
  int rank() const override { return 0; }
  int size() const override { return 1; }
  bool send(int, std::string_view) override { return false; }
  std::string receive(int) override { return {}; }
  void stop_others() override {}
  bool stopped() override { return false; }
  std::string broadcast(std::string bytes) override { return bytes; }
};

}  // namespace velm4
