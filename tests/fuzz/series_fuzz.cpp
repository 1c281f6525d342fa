// The series reader on any bytes, with any of its options: a value or a
// one-line error (status 1 or 2) naming the file, never a crash, a hang or
// a sanitizer report. The first byte of an input chooses the options and
// the column, the rest is the file.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/cli/series_input.h"
#include "tests/fuzz/fuzz_driver.h"

namespace {

using velm4::fuzz::expect;

// The file each run writes, in a folder of this process's own.
struct Scratch {
  Scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velm4-fuzz-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    file = dir + "/s.csv";
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string dir, file;
};
Scratch& scratch() {
  static Scratch s;
  return s;
}

void one(std::string_view input) {
  const unsigned char how = input.empty() ? 0 : static_cast<unsigned char>(input[0]);
  const std::string_view body = input.empty() ? input : input.substr(1);
  {
    std::ofstream out(scratch().file, std::ios::binary | std::ios::trunc);
    out.write(body.data(), std::streamsize(body.size()));
  }
  velm4::cli::ReadOptions o;
  const char seps[] = {0, ',', ';', '\t', ' '};
  o.sep = seps[how % 5];
  o.decimal = (how & 8) != 0 && o.sep != ',' ? ',' : '.';
  o.skip_blank = (how & 16) != 0;
  o.in_float = (how & 32) != 0;
  const char* columns[] = {"", ":1", ":2", ":b", ":value", ":0", ":99999999999", ":\xff"};
  const std::string source = scratch().file + columns[(how >> 6) | ((how & 4) != 0 ? 4 : 0)];
  const velm4::Result<velm4::cli::Series> r = velm4::cli::read_series(source, o);
  if (!r) {
    expect(velm4::fuzz::one_short_line(r.error().message, 600 + source.size()), "an error that is not one short line: " + r.error().message, input);
    expect(r.error().status == 1 || r.error().status == 2, "an error of another status", input);
    expect(r.error().message.find(scratch().file) != std::string::npos, "an error that names no file: " + r.error().message, input);
    return;
  }
  const velm4::cli::Series& s = *r;
  expect(s.values.size() == s.lines.size(), "values and their lines differ in number", input);
  expect(!s.values.empty(), "a series of no value", input);
  expect(s.column >= 1 && s.column <= s.columns, "a column outside the table", input);
  for (size_t i = 0; i < s.values.size(); ++i) {
    expect(std::isfinite(s.values[i]), "a value that is not finite", input);
    expect(!o.in_float || double(float(s.values[i])) == s.values[i], "a value that is no float", input);
    expect(i == 0 || s.lines[i] > s.lines[i - 1], "lines out of order", input);
  }
  expect(s.first_line == s.lines.front() && s.last_line == s.lines.back(), "first and last lines", input);
}

const velm4::fuzz::Target TARGET{
    {std::string("\x00", 1) + "1.5\n2\n-3e2\n4.25\n",
     "\x01" "a,b\n1,2\n3,4\n5,6\n",
     "\x0a" "x;y\n1,5;2,5\n3,25;4\n",
     "\x13" "# a comment\n\n1\nNA\n2\n\n3\n",
     "\x44" "t\tvalue\n1\t0.5\n2\t0.25\n3\t-0.125\n",
     "\x84" "\"a\",\"b\"\n\"1\",\"1.5\"\n\"2\",\"2.5\"\n",
     "\x20" "1e38\n3.4028235e38\n1e-46\n",
     "\x00" "1\r2\r3\r",
     "\x00" "1\r\n2\r\n3\r\n"},
    {"\n", "\r\n", ",", ";", "\t", "  ", "NA", "nan", "inf", "-inf", "1e999", "-0", "+1", "+-1", "0x10", "1,5",
     "\"", "\"\"", "#", "\xef\xbb\xbf", "1.7976931348623157e308", "4.9e-324", "\xc3\xa9", "\x1b[2J"},
    one,
    {},
    1 << 16};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  one(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

#ifndef VELM4_LIBFUZZER
int main(int argc, char** argv) { return velm4::fuzz::run(argc, argv, TARGET); }
#endif
