#include "app/cluster/pieced.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace velm4::cluster {
namespace {

constexpr int HEADER = int(sizeof(uint64_t));

std::string length_header(uint64_t n) {
  std::string h(size_t(HEADER), '\0');
  std::memcpy(h.data(), &n, sizeof n);
  return h;
}

}  // namespace

std::vector<Piece> pieces_of(uint64_t n, uint64_t max_piece) {
  std::vector<Piece> out;
  out.reserve(size_t((n + max_piece - 1) / max_piece));
  for (uint64_t at = 0; at < n; at += max_piece) out.push_back({at, int(std::min(max_piece, n - at))});
  return out;
}

PiecedCommunicator::PiecedCommunicator(uint64_t max_piece)
    : max_piece_(std::clamp<uint64_t>(max_piece, 1, uint64_t{INT_MAX})) {}

bool PiecedCommunicator::send(int to, std::string_view bytes) {
  pending_.push_back(length_header(bytes.size()));
  std::string& m = pending_.back();
  m.append(bytes);
  post(to, m.data(), HEADER);
  for (const Piece& p : pieces_of(bytes.size(), max_piece_)) post(to, m.data() + HEADER + p.at, p.length);
  if (!complete_posts()) return false;
  pending_.pop_back();
  return true;
}

std::string PiecedCommunicator::receive(int from) {
  auto unexpected = [&](int got, int64_t due) {
    return std::runtime_error("rank " + std::to_string(rank()) + " received a message of " + std::to_string(got) +
                              " bytes from rank " + std::to_string(from) + " where " + std::to_string(due) +
                              " were due");
  };
  uint64_t n = 0;
  if (const int got = next_length(from); got != HEADER) throw unexpected(got, HEADER);
  take(from, reinterpret_cast<char*>(&n), HEADER);
  std::string bytes(size_t(n), '\0');
  for (const Piece& p : pieces_of(n, max_piece_)) {
    if (const int got = next_length(from); got != p.length) throw unexpected(got, p.length);
    take(from, bytes.data() + p.at, p.length);
  }
  return bytes;
}

std::string PiecedCommunicator::broadcast(std::string bytes) {
  uint64_t n = bytes.size();
  share(reinterpret_cast<char*>(&n), HEADER);
  bytes.resize(size_t(n));
  for (const Piece& p : pieces_of(n, max_piece_)) share(bytes.data() + p.at, p.length);
  return bytes;
}

}  // namespace velm4::cluster
