#pragma once

// A communicator over a transport that counts a message's bytes in an int,
// as MPI 3.1 does (Open MPI 4.1, Debian's, has no large-count calls): one
// such message carries less than 2 GiB, while the pair averages of a long
// series' test or a study's replications may be larger. Each message goes
// as its length (8 bytes) and then pieces of at most max_piece bytes; a
// broadcast as its length and then its pieces. The receiving side knows
// from the length how many pieces follow and how long each is.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "velm4/communicator.h"

namespace velm4::cluster {

// A piece: its offset into the message and its length.
struct Piece {
  uint64_t at = 0;
  int length = 0;
};
// The pieces of a message of n bytes, in order (none for an empty one).
std::vector<Piece> pieces_of(uint64_t n, uint64_t max_piece);

// Below INT_MAX, and a round size for the transport's buffers.
inline constexpr uint64_t MAX_PIECE = uint64_t{1} << 30;

class PiecedCommunicator : public Communicator {
 public:
  // max_piece: 1 to INT_MAX.
  explicit PiecedCommunicator(uint64_t max_piece = MAX_PIECE);

  bool send(int to, std::string_view bytes) final;
  // Throws std::runtime_error when what arrives is not a framed message
  // (a piece of another length than its header announced).
  std::string receive(int from) final;
  std::string broadcast(std::string bytes) final;

 protected:
  // The transport, for messages of at most max_piece bytes.
  // Starts sending count bytes at data to rank to (they stay valid).
  virtual void post(int to, const char* data, int count) = 0;
  // Waits until every posted send has completed: true; false when rank 0
  // stopped the run meanwhile (the sends are then abandoned).
  virtual bool complete_posts() = 0;
  // Waits for the next message from rank from: its length.
  virtual int next_length(int from) = 0;
  // Receives that message into data (count bytes).
  virtual void take(int from, char* data, int count) = 0;
  // Every rank calls it with the same count: rank 0's bytes reach all.
  virtual void share(char* data, int count) = 0;

 private:
  uint64_t max_piece_;
  // The bytes of each send stay here until it completes, or to the end of
  // the run when a stop abandoned it: the transport may still read them.
  std::deque<std::string> pending_;
};

}  // namespace velm4::cluster
