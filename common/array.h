#pragma once

#include <cstddef>
#include <cstdint>

// Fixed-capacity arrays indexed from 1, every access checked against the
// declared bounds. An index outside them stops the run at once with a
// diagnostic naming the array, the index and its bounds.

[[noreturn]] void BOUNDSFAIL(const char* name, int32_t index, int32_t lo, int32_t hi);

// A view of a 1-based array with its bounds, for routines that take "an
// array" (the generator's fill).
template <class T>
class ARRAYREF {
 public:
  ARRAYREF(const char* name, T* data, int32_t hi) : NAME(name), DATA(data), HI(hi) {}
  T& operator()(int32_t i) const {
    if (i < 1 || i > HI) BOUNDSFAIL(NAME, i, 1, HI);
    return DATA[i - 1];
  }
  int32_t upper() const { return HI; }
  const char* name() const { return NAME; }

 private:
  const char* NAME;
  T* DATA;
  int32_t HI;
};

template <class T, int32_t N>
class ARRAY {
 public:
  static_assert(N >= 1);
  explicit constexpr ARRAY(const char* name) : NAME(name), DATA{} {}

  T& operator()(int32_t i) {
    if (i < 1 || i > N) BOUNDSFAIL(NAME, i, 1, N);
    return DATA[i - 1];
  }
  const T& operator()(int32_t i) const {
    if (i < 1 || i > N) BOUNDSFAIL(NAME, i, 1, N);
    return DATA[i - 1];
  }

  // Elements first..last as a raw pointer, after checking both ends once:
  // for a loop whose index range is known before it starts.
  const T* range(int32_t first, int32_t last) const {
    if (first < 1 || first > N) BOUNDSFAIL(NAME, first, 1, N);
    if (last < first || last > N) BOUNDSFAIL(NAME, last, 1, N);
    return DATA + (first - 1);
  }

  operator ARRAYREF<T>() { return ARRAYREF<T>(NAME, DATA, N); }
  static constexpr int32_t upper() { return N; }
  const char* name() const { return NAME; }

 private:
  const char* NAME;
  T DATA[static_cast<unsigned>(N)];
};
