// Messages of any length over a transport that counts bytes in an int:
// here a fake one whose messages may hold only a few bytes (MPI's limit is
// 2 GiB - 1), which refuses any longer message, so that every length and
// its pieces are checked without gigabytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/cluster/pieced.h"

namespace velm4::cluster {
namespace {

// The messages in flight between the ranks of one process: one queue per
// (from, to), and rank 0's broadcast pieces per rank.
struct Wire {
  explicit Wire(int n, int most) : size(n), limit(most), boxes(size_t(n * n)), said(size_t(n)) {}
  int size;
  int limit;  // the longest message the transport carries
  std::vector<std::deque<std::string>> boxes;
  std::vector<std::deque<std::string>> said;
  int64_t messages = 0;
};

class FakeRank final : public PiecedCommunicator {
 public:
  FakeRank(Wire& wire, int rank, uint64_t max_piece) : PiecedCommunicator(max_piece), wire_(wire), rank_(rank) {}
  int rank() const override { return rank_; }
  int size() const override { return wire_.size; }
  void stop_others() override {}
  bool stopped() override { return false; }
  // A message as the transport carries it, for a sender that breaks the
  // framing.
  void raw(int to, std::string bytes) { wire_.boxes[box(rank_, to)].push_back(std::move(bytes)); }

 private:
  size_t box(int from, int to) const { return size_t(from * wire_.size + to); }
  void carried(int count) {
    if (count < 0 || count > wire_.limit) throw std::logic_error("the transport cannot carry " + std::to_string(count));
    ++wire_.messages;
  }
  void post(int to, const char* data, int count) override {
    carried(count);
    wire_.boxes[box(rank_, to)].emplace_back(data, size_t(count));
  }
  bool complete_posts() override { return true; }
  int next_length(int from) override {
    const auto& q = wire_.boxes[box(from, rank_)];
    if (q.empty()) throw std::logic_error("nothing was sent");
    return int(q.front().size());
  }
  void take(int from, char* data, int count) override {
    auto& q = wire_.boxes[box(from, rank_)];
    q.front().copy(data, size_t(count));
    q.pop_front();
  }
  void share(char* data, int count) override {
    if (rank_ == 0) {
      carried(count);
      for (int r = 1; r < wire_.size; ++r) wire_.said[size_t(r)].emplace_back(data, size_t(count));
      return;
    }
    auto& q = wire_.said[size_t(rank_)];
    if (q.empty() || q.front().size() != size_t(count)) throw std::logic_error("a broadcast of another length");
    q.front().copy(data, size_t(count));
    q.pop_front();
  }

  Wire& wire_;
  int rank_;
};

std::string bytes_of(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(i * 7 + 3);
  return s;
}

TEST(Pieced, EveryLengthArrivesWholeInPiecesTheTransportCarries) {
  struct Case {
    size_t length;
    int max_piece;
  };
  const std::vector<Case> cases = {{0, 5}, {1, 5}, {4, 5}, {5, 5}, {6, 5}, {17, 5}, {1000, 7}, {3, 1}, {64, 8},
                                   {65, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " bytes in pieces of " + std::to_string(c.max_piece));
    // The length header takes 8 bytes, a message at least that much.
    Wire wire(3, std::max(c.max_piece, 8));
    FakeRank r0(wire, 0, uint64_t(c.max_piece)), r1(wire, 1, uint64_t(c.max_piece)), r2(wire, 2, uint64_t(c.max_piece));
    const std::string m = bytes_of(c.length);
    ASSERT_TRUE(r1.send(0, m));
    ASSERT_TRUE(r2.send(0, "second"));
    ASSERT_TRUE(r1.send(0, m + "x"));
    EXPECT_EQ(wire.messages, int64_t(3 + (c.length + size_t(c.max_piece) - 1) / size_t(c.max_piece) +
                                     (6 + size_t(c.max_piece) - 1) / size_t(c.max_piece) +
                                     (c.length + 1 + size_t(c.max_piece) - 1) / size_t(c.max_piece)));
    // Each sender's messages in order, whatever the other sent between.
    EXPECT_EQ(r0.receive(2), "second");
    EXPECT_EQ(r0.receive(1), m);
    EXPECT_EQ(r0.receive(1), m + "x");
    EXPECT_EQ(r0.broadcast(m), m);
    EXPECT_EQ(r1.broadcast(""), m);
    EXPECT_EQ(r2.broadcast("ignored"), m);
  }
}

TEST(Pieced, AMessagePast2GiBGoesInPiecesBelowTheIntLimit) {
  const uint64_t n = (uint64_t{5} << 30) + 3;
  const std::vector<Piece> p = pieces_of(n, MAX_PIECE);
  ASSERT_EQ(p.size(), 6u);
  uint64_t at = 0;
  for (const Piece& piece : p) {
    EXPECT_EQ(piece.at, at);
    EXPECT_GT(piece.length, 0);
    EXPECT_LE(uint64_t(piece.length), MAX_PIECE);
    at += uint64_t(piece.length);
  }
  EXPECT_EQ(at, n);
  EXPECT_EQ(p.back().length, 3);
  EXPECT_TRUE(pieces_of(0, MAX_PIECE).empty());
}

TEST(Pieced, AMessageThatBreaksTheFramingIsAnErrorNamingTheRanks) {
  Wire wire(2, 100);
  FakeRank r0(wire, 0, 4), r1(wire, 1, 4);
  r1.raw(0, "abc");  // no length header
  try {
    (void)r0.receive(1);
    FAIL() << "a message without its length was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "rank 0 received a message of 3 bytes from rank 1 where 8 were due");
  }
  // A length of 6, then a piece of 3 where 4 were due.
  const uint64_t six = 6;
  r1.raw(0, std::string(reinterpret_cast<const char*>(&six), sizeof six));
  r1.raw(0, "abc");
  EXPECT_THROW((void)r0.receive(1), std::runtime_error);
}

}  // namespace
}  // namespace velm4::cluster
