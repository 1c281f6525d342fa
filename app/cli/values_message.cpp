#include "app/cli/values_message.h"

#include <cstdint>
#include <cstring>

namespace velm4::cli {

std::string values_message(const std::vector<double>& x, const std::vector<double>& y) {
  std::string m;
  for (const std::vector<double>* v : {&x, &y}) {
    const uint64_t n = v->size();
    m.append(reinterpret_cast<const char*>(&n), sizeof n);
    m.append(reinterpret_cast<const char*>(v->data()), v->size() * sizeof(double));
  }
  return m;
}

bool read_values_message(std::string_view m, std::vector<double>& x, std::vector<double>& y) {
  for (std::vector<double>* v : {&x, &y}) {
    uint64_t n = 0;
    if (m.size() < sizeof n) return false;
    std::memcpy(&n, m.data(), sizeof n);
    m.remove_prefix(sizeof n);
    if (n > m.size() / sizeof(double)) return false;
    v->resize(size_t(n));
    std::memcpy(v->data(), m.data(), size_t(n) * sizeof(double));
    m.remove_prefix(size_t(n) * sizeof(double));
  }
  return m.empty();
}

}  // namespace velm4::cli
