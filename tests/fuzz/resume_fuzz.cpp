// A resumed grid's kept files, damaged: the JSON mutated as text and as a
// structure (keys removed, values of another type, deep nesting), the CSV
// and the report cut. A design is kept only when every value the grid
// reads from it is there with its type (and reading them then throws
// nothing); otherwise it runs again. Never a crash, an uncaught exception
// or a sanitizer report. An input is two bytes that say where the CSV and
// the report are cut (0: whole), then the JSON's text.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/grid.h"
#include "app/cli/front.h"
#include "app/cli/study_run.h"
#include "tests/fuzz/fuzz_driver.h"
#include "velm4/design.h"

namespace {

using velm4::fuzz::expect;
using Json = nlohmann::ordered_json;

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
void write(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A design with permutations and a report, run once into a folder of this
// process's own: the files every run damages.
struct Folder {
  Folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velm4-fuzz-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    design.reps = 20;
    design.permutations = 9;
    design.gap = 2;
    velm4::cli::RunContext c;
    c.alphas = alphas;
    const velm4::cli::DesignRun r =
        velm4::cli::run_design(design, {dir + "/d.out", dir + "/d.csv", dir + "/d.json", "", false, false}, c);
    if (r.status != 0) std::abort();
    json = read(dir + "/d.json");
    csv = read(dir + "/d.csv");
    report = read(dir + "/d.out");
    shape = velm4::cli::design_json(design);
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string dir, json, csv, report;
  velm4::Design design;
  Json shape;
  std::vector<double> alphas = velm4::cli::DEFAULT_ALPHAS;
};
Folder& folder() {
  static Folder f;
  return f;
}

std::string cut(const std::string& text, unsigned char where) {
  if (where == 0) return text;
  if (where == 255) return text + "1,2,3\n";
  return text.substr(0, text.size() * where / 255);
}

void one(std::string_view input) {
  Folder& f = folder();
  const unsigned char csv_cut = input.size() > 0 ? static_cast<unsigned char>(input[0]) : 0;
  const unsigned char report_cut = input.size() > 1 ? static_cast<unsigned char>(input[1]) : 0;
  const std::string_view json = input.size() > 2 ? input.substr(2) : std::string_view();
  write(f.dir + "/d.json", json);
  write(f.dir + "/d.csv", cut(f.csv, csv_cut));
  write(f.dir + "/d.out", cut(f.report, report_cut));
  const std::optional<Json> kept =
      velm4::cli::kept_design(f.dir + "/d.json", f.dir + "/d.csv", f.dir + "/d.out", f.shape, f.alphas);
  if (!kept) return;
  expect(csv_cut == 0 && report_cut == 0, "a design kept beside a damaged CSV or report", input);
  const std::vector<double> thresholds = velm4::cli::thresholds_of(f.alphas);
  expect(velm4::cli::holds_grid_values(*kept, thresholds, f.alphas), "a kept design that does not hold up", input);
  // What the grid reads from a kept design: its row, and the figure's and
  // the summary's rates.
  const Json& j = *kept;
  const std::vector<Json> row = velm4::cli::grid_values(1, j, thresholds, f.alphas);
  std::string line;
  for (const Json& v : row) line += velm4::cli::csv_field(v) + ",";
  const std::string z = velm4::cli::shortest_double(velm4::cli::threshold_of(f.alphas[0]));
  const std::string a = velm4::cli::shortest_double(f.alphas[0]);
  volatile double sum = j["rate"][z].get<double>() + j["rate_se"][z].get<double>() +
                        j["perm_rate"][a].get<double>() + j["perm_rate_se"][a].get<double>();
  (void)sum;
}

// A value of another kind where one stood, a key gone, deep nesting.
std::string mutate(const std::string& input, velm4::SplitMix& g) {
  const std::string head = input.substr(0, std::min<size_t>(input.size(), 2));
  Json j = Json::parse(input.size() > 2 ? input.substr(2) : std::string(), nullptr, false);
  if (j.is_discarded()) return input;
  Json* node = &j;
  for (int depth = int(g.below(4)); depth > 0 && (node->is_object() || node->is_array()) && !node->empty(); --depth) {
    auto it = node->begin();
    std::advance(it, std::ptrdiff_t(g.below(node->size())));
    node = &*it;
  }
  switch (g.below(8)) {
    case 0:
      if (node->is_object() && !node->empty()) {
        auto it = node->begin();
        std::advance(it, std::ptrdiff_t(g.below(node->size())));
        node->erase(it);
      }
      break;
    case 1:
      *node = nullptr;
      break;
    case 2:
      *node = "x";
      break;
    case 3: {
      const double numbers[] = {0, -1, 0.5, 1, 20, 21, 1e308, -0.0, 9.5};
      *node = numbers[g.below(9)];
      break;
    }
    case 4:
      *node = int64_t(g.below(40)) - 10;
      break;
    case 5:
      *node = g.below(2) == 0 ? Json::array() : Json::object();
      break;
    case 6: {
      Json deep = 1;
      for (int i = 0; i < 1000; ++i) deep = Json::array({std::move(deep)});
      *node = std::move(deep);
      break;
    }
    default:
      *node = true;
  }
  return head + j.dump() + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  one(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

#ifndef VELM4_LIBFUZZER
int main(int argc, char** argv) {
  const std::string whole = folder().json;
  const velm4::fuzz::Target target{
      {std::string(2, '\0') + whole, std::string("\x80\0", 2) + whole, std::string("\0\xff", 2) + whole},
      {"null", "\"x\"", "[]", "{}", "1e999", "-0", "0.5", "20", "21", "true", "\"mean\"", "\"sd\"", "\"s\"",
       "\"rate\"", "\"rate_se\"", "\"perm_rate\"", "\"program\"", "\"reps\"", "\"1.645\"", "\"0.05\"", ",", ":", "{",
       "}", "[", "]"},
      one,
      mutate,
      1 << 16};
  return velm4::fuzz::run(argc, argv, target);
}
#endif
