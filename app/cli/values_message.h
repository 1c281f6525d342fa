#pragma once

// The two series of a test as one message, from rank 0 to the others: each
// one's length (8 bytes), then its values (doubles of this machine: the
// ranks of one job run the same binary).

#include <string>
#include <string_view>
#include <vector>

namespace velm4::cli {

std::string values_message(const std::vector<double>& x, const std::vector<double>& y);

// The series of such a message into x and y; false when its bytes are not
// two lengths and their values (nothing read past the message).
bool read_values_message(std::string_view m, std::vector<double>& x, std::vector<double>& y);

}  // namespace velm4::cli
