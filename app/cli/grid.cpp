#include "app/cli/grid.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

#include "app/cli/exit_status.h"
#include "app/cli/output.h"
#include "app/cli/plot.h"
#include "app/cli/study_run.h"
#include "velm4/test.h"

namespace velm4::cli {
namespace {

std::string key_list() {
  std::string s;
  for (const std::string& k : DESIGN_KEYS) s += (s.empty() ? "" : ", ") + k;
  return s;
}

// A grid file's lines: each a JSON object of design keys over the base.
// An error is (status, message).
struct Failed {
  int status;
  std::string message;
};

// The grid file's bytes, or the read error.
std::optional<Failed> read_text(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failed{1, "--grid " + path + ": cannot read: " + std::strerror(errno)};
  text.clear();
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, size_t(in.gcount()));
    // No text holds a NUL byte: the line that has it is refused (and
    // /dev/zero is not read without end).
    if (std::memchr(buf, 0, size_t(in.gcount())) != nullptr) break;
  }
  if (in.bad()) return Failed{1, "--grid " + path + ": cannot read: " + std::strerror(errno)};
  return std::nullopt;
}

// A value as a message quotes it: its compact JSON text (strings and keys
// escaped, so on one line), nested at most EXCERPT_DEPTH levels and cut
// after about EXCERPT_CHARS characters. (A deeply nested value would take
// the stack with it in a whole dump, a long one the message.)
constexpr int EXCERPT_DEPTH = 4;
constexpr size_t EXCERPT_CHARS = 60;
std::string excerpt(const nlohmann::json& v, int depth = 0) {
  if (v.is_array() || v.is_object()) {
    const bool array = v.is_array();
    if (depth >= EXCERPT_DEPTH) return array ? "[...]" : "{...}";
    std::string s = array ? "[" : "{";
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (s.size() > EXCERPT_CHARS) {
        s += "...";
        break;
      }
      if (it != v.begin()) s += ",";
      if (!array) s += nlohmann::json(it.key()).dump() + ":";
      s += excerpt(*it, depth + 1);
    }
    return s + (array ? "]" : "}");
  }
  const std::string s = v.dump();
  return s.size() > EXCERPT_CHARS ? s.substr(0, EXCERPT_CHARS - 3) + "..." : s;
}

std::optional<Failed> read_grid_file(const std::string& path, const std::string& text, const KeyValues& base,
                                     std::vector<GridDesign>& out) {
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const std::string where = path + ":" + std::to_string(number);
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      return Failed{2, where + ": not a JSON object of design keys ({\"nobs\": 200, \"y\": \"logistic:4\"})"};
    }
    KeyValues values;
    for (const auto& [key, v] : j.items()) {
      if (!is_design_key(key)) {
        return Failed{2, where + ": unknown key " + excerpt(nlohmann::json(key)) + " (the keys are " + key_list() + ")"};
      }
      std::string typed;
      if (v.is_number_integer()) {
        typed = v.dump();
      } else if (v.is_number_float()) {
        typed = shortest_double(v.get<double>());
      } else if (v.is_string()) {
        typed = v.get<std::string>();
      } else if (v.is_boolean()) {
        typed = v.get<bool>() ? "true" : "false";
      } else {
        return Failed{2, where + ": key \"" + key + "\": " + excerpt(v) + " is neither a number nor a string"};
      }
      values[key] = typed;
    }
    if (std::optional<KeyError> e = lengths_error(values)) {
      return Failed{2, where + ": key \"" + e->key + "\" " + e->message};
    }
    out.push_back({merged(base, values), where});
  }
  if (out.empty()) return Failed{2, "--grid " + path + " holds no design"};
  return std::nullopt;
}

// Every combination of the lists, the last varying fastest.
std::vector<GridDesign> combinations(const KeyValues& base, const std::vector<GridKey>& lists) {
  std::vector<GridDesign> out;
  std::vector<size_t> at(lists.size(), 0);
  for (;;) {
    KeyValues over;
    std::string where = "design " + std::to_string(out.size() + 1) + " (";
    for (size_t k = 0; k < lists.size(); ++k) {
      over[lists[k].key] = lists[k].values[at[k]];
      where += (k == 0 ? "--" : " --") + lists[k].key + " " + lists[k].values[at[k]];
    }
    out.push_back({merged(base, over), where + ")"});
    size_t k = lists.size();
    while (k > 0 && ++at[k - 1] == lists[k - 1].values.size()) at[--k] = 0;
    if (k == 0) return out;
  }
}

std::string join_path(const std::string& dir, const std::string& name) {
  return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

bool is_regular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder's entries, "." and ".." left out; nullopt when it is not a
// readable folder.
std::optional<std::vector<std::string>> entries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

// A temporary file a grid's output leaves while it is written (".NAME",
// the mark and six characters, see output.h) for one of the grid's own
// names; nothing else, though it looks alike.
bool is_temporary(const std::string& name) {
  const size_t tail = TEMPORARY_MARK.size() + 6;
  if (name.size() < tail + 2 || name[0] != '.' ||
      std::string_view(name).substr(name.size() - tail, TEMPORARY_MARK.size()) != TEMPORARY_MARK) {
    return false;
  }
  const std::string inner = name.substr(1, name.size() - tail - 1);
  if (inner == "grid.csv" || inner == "plot.dat") return true;
  if (!inner.starts_with("design-")) return false;
  const size_t dot = inner.find('.', 7);
  if (dot == std::string::npos || dot == 7) return false;
  const std::string number = inner.substr(7, dot - 7), ext = inner.substr(dot + 1);
  return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         (ext == "json" || ext == "csv" || ext == "out");
}

// The file in a grid's folder that the runs writing it lock (flock, which
// the kernel drops when the process ends however it ends): a run that
// completes or resumes the grid holds it alone, shards share it. It stays
// in the folder, empty: removing it would let a run lock a new file while
// another still holds the old one.
constexpr const char* LOCK_NAME = ".velm4.lock";

// The lock held on a grid's folder while this run writes into it.
class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }

  // "" once held; otherwise why not. A file system that keeps no locks
  // (ENOLCK, ENOSYS, EOPNOTSUPP) leaves the run as it was without them.
  std::string take(const std::string& dir, bool shared) {
    const std::string path = join_path(dir, LOCK_NAME);
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // Another user's lock file that this one may not write still locks
    // (flock needs no write access, except over NFS).
    if (fd_ < 0 && errno == EACCES) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return "cannot create " + path + " (the lock of --out-dir " + dir + "): " + std::strerror(errno);
    if (::flock(fd_, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0) return "";
    const int err = errno;
    if (err == ENOLCK || err == ENOSYS || err == EOPNOTSUPP) return "";
    if (err == EWOULDBLOCK) {
      return "--out-dir " + dir + " is in use by another velm4 run (it holds " + path +
             "); wait for it to end, or give another folder";
    }
    return "cannot lock " + path + ": " + std::strerror(err);
  }

 private:
  int fd_ = -1;
};

// The folder's entries that a grid's outputs or a user put there (the lock
// file is neither).
bool holds_anything(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [](const std::string& n) { return n != LOCK_NAME; });
}

// The folder made ready and locked: created when missing (its parent must
// exist), refused when it holds anything and the grid does not resume it,
// or when another run writes it (shards may write it together).
std::optional<std::string> prepare_folder(const std::string& dir, bool resume, bool shard, FolderLock& lock,
                                          bool made_by_another = false) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    if (::mkdir(dir.c_str(), 0777) == 0) {
      if (std::string bad = lock.take(dir, shard); !bad.empty()) return bad;
      return std::nullopt;
    }
    const int err = errno;
    // Another run (a shard, a second resume) made it first: it is looked
    // at again, once.
    if (err == EEXIST && !made_by_another) return prepare_folder(dir, resume, shard, lock, true);
    const size_t slash = dir.find_last_of('/', dir.size() - 2);
    if (err == ENOENT) {
      return "cannot create --out-dir " + dir + ": the folder " + (slash == std::string::npos ? "." : dir.substr(0, slash)) +
             " does not exist";
    }
    return "cannot create --out-dir " + dir + ": " + std::strerror(err);
  }
  if (!S_ISDIR(st.st_mode)) return "--out-dir " + dir + " is not a folder";
  std::optional<std::vector<std::string>> names = entries(dir);
  if (!names) return "cannot read --out-dir " + dir + ": " + std::strerror(errno);
  const std::string not_empty =
      "--out-dir " + dir + " is not empty: --resume continues the grid it holds; or give an empty or new folder";
  // A folder that is refused anyway is not touched, not even by the lock.
  if (!shard && !resume && holds_anything(*names)) return not_empty;
  if (std::string bad = lock.take(dir, shard); !bad.empty()) return bad;
  // Shards write into one folder at once: none may touch another's files.
  if (shard) return std::nullopt;
  if (!resume) {
    // Looked at again under the lock: a run that held it may have filled it.
    names = entries(dir);
    if (!names) return "cannot read --out-dir " + dir + ": " + std::strerror(errno);
    if (holds_anything(*names)) return not_empty;
  }
  return std::nullopt;
}

// The whole file, or nothing when it cannot be read.
std::optional<std::string> whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// Whether text is lines lines, each ending in end (the last one too).
bool whole_lines(const std::string& text, std::string_view end, int64_t lines) {
  if (!text.ends_with(end)) return false;
  int64_t n = 0;
  for (size_t at = text.find(end); at != std::string::npos; at = text.find(end, at + end.size())) ++n;
  return n == lines;
}

// A resumed folder loses the temporary files a killed run left.
void remove_temporaries(const std::string& dir) {
  for (const std::string& name : entries(dir).value_or(std::vector<std::string>{})) {
    if (is_temporary(name)) ::unlink(join_path(dir, name).c_str());
  }
}

// A design's outputs already whole: its JSON written by this version for
// this design and these levels (the JSON is renamed into place after the
// CSV and the report), holding every value the grid takes from it, and
// the CSV (a header and a line per replication) and the report (its 17
// header records, one per replication and 19 closing ones) whole beside
// it. Anything else, the design runs again.
std::optional<nlohmann::ordered_json> whole_design(const std::string& json_path, const std::string& csv_path,
                                                   const std::string& report_path, const nlohmann::ordered_json& design,
                                                   const std::vector<double>& alphas) {
  if (!is_regular(json_path) || !is_regular(csv_path) || (!report_path.empty() && !is_regular(report_path))) {
    return std::nullopt;
  }
  const std::optional<std::string> text = whole_file(json_path);
  if (!text) return std::nullopt;
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || j["program"] != nlohmann::ordered_json(PROGRAM) || !is_design_of(j["design"], design) ||
      j["alpha"] != nlohmann::ordered_json(alphas) || !holds_grid_values(j, thresholds_of(alphas), alphas)) {
    return std::nullopt;
  }
  const int64_t reps = j["reps"].get<int64_t>();
  const std::optional<std::string> csv = whole_file(csv_path);
  if (!csv || !whole_lines(*csv, "\n", reps + 1)) return std::nullopt;
  if (!report_path.empty()) {
    const std::optional<std::string> report = whole_file(report_path);
    if (!report || !whole_lines(*report, "\r\n", reps + 36)) return std::nullopt;
  }
  return j;
}

std::string grid_header(const std::vector<double>& thresholds, const std::vector<double>& alphas) {
  std::string h;
  for (const std::string& c : grid_columns(thresholds, alphas)) h += (h.empty() ? "" : ",") + c;
  return h + "\n";
}

std::string grid_row(size_t i, const nlohmann::ordered_json& j, const std::vector<double>& thresholds,
                     const std::vector<double>& alphas) {
  std::string row;
  for (const nlohmann::ordered_json& v : grid_values(i, j, thresholds, alphas)) {
    if (!row.empty()) row += ',';
    row += csv_field(v);
  }
  row += '\n';
  return row;
}

// The whole grid's progress on a terminal: designs and replications done,
// and the time left at the pace of this run.
class GridProgress {
 public:
  GridProgress(bool on, size_t designs, int64_t reps)
      : on_(on), designs_(designs), total_(reps), start_(std::chrono::steady_clock::now()) {}
  void skip(int64_t reps) { skipped_ += reps; }
  void step(size_t design, int64_t done_in_design, int64_t before) {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - shown_ < std::chrono::milliseconds(100) && done_in_design > 1) return;
    shown_ = now;
    const int64_t done = before + done_in_design;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double run = double(done - skipped_);
    const double left = run > 0 ? elapsed * double(total_ - done) / run : 0;
    std::fprintf(stderr, "\rvelm4 study: design %zu of %zu, replication %lld of %lld (%lld%%), about %.0f s left   ",
                 design, designs_, static_cast<long long>(done), static_cast<long long>(total_),
                 static_cast<long long>(done * 100 / total_), left);
  }
  void done() {
    if (!on_) return;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::fprintf(stderr, "\rvelm4 study: %zu designs, %lld replications in %.2f s%40s\n", designs_,
                 static_cast<long long>(total_), s, "");
  }

 private:
  bool on_;
  size_t designs_;
  int64_t total_, skipped_ = 0;
  std::chrono::steady_clock::time_point start_, shown_{};
};

// The keys that differ between the designs, in the design's key order;
// nobs when both lengths vary together.
std::vector<std::string> varying_keys(const std::vector<nlohmann::ordered_json>& designs) {
  std::vector<std::string> keys;
  for (const auto& [key, first] : designs[0].items()) {
    for (const nlohmann::ordered_json& d : designs) {
      if (d.value(key, nlohmann::ordered_json()) != first) {
        keys.push_back(key);
        break;
      }
    }
  }
  // (A design names these only when they are not the default.)
  for (const char* optional : {"diff", "kernel"}) {
    for (const auto& d : designs) {
      if (d.contains(optional) != designs[0].contains(optional)) {
        if (std::find(keys.begin(), keys.end(), optional) == keys.end()) keys.emplace_back(optional);
        break;
      }
    }
  }
  const auto n1 = std::find(keys.begin(), keys.end(), "nobs1");
  const auto n2 = std::find(keys.begin(), keys.end(), "nobs2");
  if (n1 != keys.end() && n2 != keys.end() &&
      std::all_of(designs.begin(), designs.end(), [](const auto& d) { return d["nobs1"] == d["nobs2"]; })) {
    *n1 = "nobs";
    keys.erase(std::find(keys.begin(), keys.end(), "nobs2"));
  }
  return keys;
}

nlohmann::ordered_json key_value(const nlohmann::ordered_json& design, const std::string& key) {
  if (key == "nobs") return design["nobs1"];
  if (key == "diff") return design.contains("diff");
  if (key == "kernel") return design.value("kernel", "exact");
  return design.value(key, nlohmann::ordered_json());
}

bool aggregated(const nlohmann::ordered_json& design) { return design["bandwidth"] == "auto"; }

std::string shown(const nlohmann::ordered_json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_float()) return shortest_double(v.get<double>());
  return v.dump();
}

// Why a folder that a run resumes (or a shard joins) holds another grid:
// a design's JSON whole and written by this version, but for a design past
// this grid's last, another design or other levels. "" when none does; a
// JSON that is not whole or of another version is only run again.
std::string other_grid(const std::string& dir, const std::vector<nlohmann::ordered_json>& designs,
                       const std::vector<double>& alphas) {
  std::vector<std::pair<size_t, std::string>> found;
  for (const std::string& name : entries(dir).value_or(std::vector<std::string>{})) {
    if (!name.starts_with("design-") || !name.ends_with(".json")) continue;
    const std::string number = name.substr(7, name.size() - 12);
    if (number.empty() || number.size() > 9 || number[0] == '0' ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    found.emplace_back(std::stoul(number), name);
  }
  std::sort(found.begin(), found.end());
  const std::string refuse = "; --resume continues only the grid a folder holds: give another folder";
  for (const auto& [i, name] : found) {
    std::ifstream in(join_path(dir, name));
    std::stringstream text;
    text << in.rdbuf();
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(text.str(), nullptr, false);
    // (A damaged JSON, whatever its values' types, only runs again.)
    if (j.is_discarded() || !j.is_object() || !j.contains("program") || !j["program"].is_string() ||
        j["program"] != PROGRAM || !j.contains("design") || !j["design"].is_object()) {
      continue;
    }
    const std::string there = "--out-dir " + dir + " holds another grid: " + name;
    if (i > designs.size()) {
      return there + " is past the " + std::to_string(designs.size()) + " designs of this one" + refuse;
    }
    const nlohmann::ordered_json& old = j["design"];
    if (!is_design_of(old, designs[i - 1])) {
      // Told apart in the form the folder's design was written in.
      const nlohmann::ordered_json now = old.contains("block_rule") || old.contains("bandwidth_rule")
                                             ? document_design(designs[i - 1])
                                             : designs[i - 1];
      std::string key;
      for (const auto& [k, v] : now.items()) {
        if (old.value(k, nlohmann::ordered_json()) != v) {
          key = k;
          break;
        }
      }
      if (key.empty()) {
        for (const auto& [k, v] : old.items()) {
          if (!now.contains(k)) {
            key = k;
            break;
          }
        }
      }
      const nlohmann::ordered_json was = old.value(key, nlohmann::ordered_json());
      const nlohmann::ordered_json is = now.value(key, nlohmann::ordered_json());
      return there + " has " + key + " " + (was.is_null() ? "unset" : shown(was)) + " where design " +
             std::to_string(i) + " of this grid has " + (is.is_null() ? "it unset" : shown(is)) + refuse;
    }
    if (j["alpha"] != nlohmann::ordered_json(alphas)) {
      std::string levels;
      for (const auto& a : j["alpha"]) levels += (levels.empty() ? "" : ",") + shown(a);
      return there + " was run at --alpha " + levels + refuse;
    }
  }
  return "";
}

}  // namespace

std::optional<std::string> grid_file_designs(const std::string& path, const std::string& text, const KeyValues& base,
                                             std::vector<GridDesign>& out) {
  if (std::optional<Failed> f = read_grid_file(path, text, base, out)) return f->message;
  return std::nullopt;
}

std::optional<nlohmann::ordered_json> kept_design(const std::string& json_path, const std::string& csv_path,
                                                  const std::string& report_path, const nlohmann::ordered_json& design,
                                                  const std::vector<double>& alphas) {
  return whole_design(json_path, csv_path, report_path, design, alphas);
}

int run_grid(const GridRequest& g) {
  // Every design, and every error in any of them, before anything is written.
  std::vector<GridDesign> grid;
  if (Design d; std::optional<KeyError> e = design_from(g.base, d)) return usage_error("study", "--" + e->key + ": " + e->message);
  // Rank 0 reads the file, and every rank parses what it read.
  const bool several = g.comm != nullptr && g.comm->size() > 1;
  const bool root = g.comm == nullptr || g.comm->rank() == 0;
  if (!g.file.empty()) {
    std::string text;
    std::optional<Failed> f = root ? read_text(g.file, text) : std::nullopt;
    if (several) {
      const std::string said = g.comm->broadcast(f ? "1" + f->message : "0" + text);
      if (said[0] == '1') f = Failed{1, said.substr(1)};
      text = said.substr(1);
    }
    if (!f) f = read_grid_file(g.file, text, g.base, grid);
    if (f) return f->status == 2 ? usage_error("study", f->message) : failure("study", f->message);
  } else if (!g.lists.empty()) {
    grid = combinations(g.base, g.lists);
  } else {
    grid.push_back({g.base, "design 1"});
  }
  std::vector<Design> designs;
  std::vector<nlohmann::ordered_json> shapes;
  for (const GridDesign& gd : grid) {
    Design d;
    if (std::optional<KeyError> e = design_from(gd.values, d)) {
      // A value of the command line is wrong in every design it is in.
      if (g.file.empty()) return usage_error("study", "--" + e->key + ": " + e->message);
      return usage_error("study", gd.where + ": key \"" + e->key + "\": " + e->message);
    }
    if (std::vector<std::string> bad = validate(d); !bad.empty()) {
      return usage_error("study", gd.where + ": invalid design: " + join_rules(bad));
    }
    designs.push_back(d);
    shapes.push_back(design_json(d));
  }
  const std::vector<std::string> varying = varying_keys(shapes);
  std::string x_key;
  if (!g.plot.empty()) {
    if (!g.plot.ends_with(".svg") && !g.plot.ends_with(".png")) {
      return usage_error("study", "--plot " + g.plot + ": the format comes from the extension, .svg or .png");
    }
    if (!g.plot_x.empty()) {
      if (std::find(varying.begin(), varying.end(), g.plot_x) == varying.end()) {
        return usage_error("study", "--plot-x " + g.plot_x + ": not a key that varies in this grid" +
                           (varying.empty() ? std::string(" (none does)") : " (" + [&] {
                             std::string s;
                             for (const std::string& k : varying) s += (s.empty() ? "" : ", ") + k;
                             return s;
                           }() + ")"));
      }
      x_key = g.plot_x;
    } else if (varying.empty()) {
      return usage_error("study", "--plot draws the rejection rates against a key that varies, and no key varies in this grid");
    } else {
      x_key = varying[0];
      for (const std::string& k : varying) {
        if (std::all_of(shapes.begin(), shapes.end(), [&](const auto& d) { return key_value(d, k).is_number(); })) {
          x_key = k;
          break;
        }
      }
    }
  } else if (!g.plot_x.empty()) {
    return usage_error("study", "--plot-x names the x axis of --plot: give --plot FILE");
  }

  // Rank 0 opens the figure, makes the folder ready and finds the designs
  // already whole; every rank learns which designs run ('1') and which are
  // kept ('k') or another shard's ('-').
  const bool sharded = g.shards > 0;
  std::string plan(designs.size(), '1');
  for (size_t i = 0; i < designs.size(); ++i) {
    if (sharded && int(i % size_t(g.shards)) != g.shard - 1) plan[i] = '-';
  }
  std::vector<std::optional<nlohmann::ordered_json>> kept_json(designs.size());
  std::unique_ptr<Output> plot;
  std::string failed;
  FolderLock lock;
  if (root) {
    if (!g.plot.empty()) {
      Result<std::unique_ptr<Output>> out = open_plot(g.plot);
      if (out) {
        plot = std::move(out).value();
      } else {
        failed = out.error().message;
      }
    }
    if (failed.empty()) {
      if (std::optional<std::string> bad = prepare_folder(g.out_dir, g.resume, sharded, lock)) failed = *bad;
    }
    if (failed.empty() && (g.resume || sharded)) failed = other_grid(g.out_dir, shapes, g.alphas);
    if (failed.empty() && g.resume && !sharded) remove_temporaries(g.out_dir);
    install_cleanup_handlers();
    if (failed.empty()) {
      set_interrupt_note("study", ": the designs finished are whole in " + g.out_dir + "; " +
                                      (sharded ? "the same command continues the shard"
                                               : "the same command with --resume continues the grid"));
    }
    for (size_t i = 0; i < designs.size() && failed.empty(); ++i) {
      const std::string stem = join_path(g.out_dir, "design-" + std::to_string(i + 1));
      const std::string report = has_rules(designs[i]) ? "" : stem + ".out";
      if (plan[i] == '1' && (g.resume || sharded)) {
        kept_json[i] = whole_design(stem + ".json", stem + ".csv", report, shapes[i], g.alphas);
        if (kept_json[i]) plan[i] = 'k';
      }
    }
  }
  if (several) {
    const std::string said = g.comm->broadcast(failed.empty() ? "0" + plan : "1");
    if (said[0] == '1') return root ? failure("study", failed) : 1;
    plan = said.substr(1);
  } else if (!failed.empty()) {
    return failure("study", failed);
  }

  int64_t total = 0;
  for (size_t i = 0; i < designs.size(); ++i) total += plan[i] == '-' ? 0 : designs[i].reps;
  GridProgress progress(root && !g.quiet && ::isatty(STDERR_FILENO), designs.size(), total);
  std::vector<nlohmann::ordered_json> results;
  std::vector<size_t> ran;
  size_t kept = 0;
  int64_t before = 0, offset = 0;
  for (size_t i = 0; i < designs.size(); ++i) {
    const Design& d = designs[i];
    if (plan[i] == '-') continue;
    if (plan[i] == 'k') {
      if (root) results.push_back(std::move(*kept_json[i]));
      ++kept;
      progress.skip(d.reps);
      before += d.reps;
      continue;
    }
    const std::string stem = join_path(g.out_dir, "design-" + std::to_string(i + 1));
    RunContext c;
    c.threads = g.threads;
    c.alphas = g.alphas;
    c.label = "study: design " + std::to_string(i + 1);
    c.on_replication = [&, i](int64_t k) { progress.step(i + 1, k, before); };
    c.comm = g.comm;
    c.offset = offset;
    const DesignOutputs out =
        root ? DesignOutputs{has_rules(d) ? "" : stem + ".out", stem + ".csv", stem + ".json", "", false, false}
             : DesignOutputs{};
    DesignRun run = run_design(d, out, c);
    if (run.status != 0) return run.status;
    // As read back from the file: a resumed grid sees the same values.
    if (root) results.push_back(nlohmann::ordered_json::parse(run.json.dump()));
    ran.push_back(i + 1);
    before += d.reps;
    offset += d.reps;
  }
  progress.done();
  if (!root) return 0;
  if (sharded) {
    if (!g.quiet) {
      std::string out = "velm4 study: shard " + std::to_string(g.shard) + "/" + std::to_string(g.shards) + " of " +
                        std::to_string(designs.size()) + " designs into " + g.out_dir + ": ";
      out += ran.empty() ? std::string("none run") : "ran";
      for (const size_t i : ran) out += " " + std::to_string(i);
      if (kept > 0) out += "; " + std::to_string(kept) + " kept from an earlier run";
      out += "\n";
      Result<std::unique_ptr<Output>> console = Output::open("-", "the summary");
      if (Status st = (*console)->write(out); !st) return failure("study", st.error().message);
      if (Status st = (*console)->commit(); !st) return failure("study", st.error().message);
    }
    return 0;
  }

  const std::vector<double> thresholds = thresholds_of(g.alphas);
  Result<std::unique_ptr<Output>> csv = Output::open(join_path(g.out_dir, "grid.csv"), "");
  if (!csv) return failure("study", csv.error().message);
  std::string table = grid_header(thresholds, g.alphas);
  for (size_t i = 0; i < results.size(); ++i) table += grid_row(i + 1, results[i], thresholds, g.alphas);
  if (Status st = (*csv)->write(table); !st) return failure("study", st.error().message);
  if (Status st = (*csv)->commit(); !st) return failure("study", st.error().message);

  // The rates at the first level, against the x key, one curve for each
  // combination of the other varying keys.
  const double alpha = g.alphas[0];
  const std::string z = shortest_double(threshold_of(alpha));
  if (plot) {
    GridCurves curves;
    curves.x_key = x_key;
    curves.alpha = alpha;
    curves.threshold = z;
    curves.categorical = !std::all_of(shapes.begin(), shapes.end(), [&](const auto& d) { return key_value(d, x_key).is_number(); });
    for (size_t i = 0; i < results.size(); ++i) {
      std::string label;
      for (const std::string& k : varying) {
        if (k != x_key) label += (label.empty() ? "" : ", ") + k + " " + shown(key_value(shapes[i], k));
      }
      auto it = std::find_if(curves.curves.begin(), curves.curves.end(), [&](const auto& c) { return c.label == label; });
      if (it == curves.curves.end()) {
        curves.curves.push_back({label, {}});
        it = curves.curves.end() - 1;
      }
      const nlohmann::ordered_json& j = results[i];
      GridPoint p;
      p.x = shown(key_value(shapes[i], x_key));
      // The best of several bandwidths has no normal law: no
      // asymptotic test to draw.
      p.rate = aggregated(shapes[i]) ? std::numeric_limits<double>::quiet_NaN() : j["rate"][z].get<double>();
      p.rate_se = aggregated(shapes[i]) ? 0.0 : j["rate_se"][z].get<double>();
      if (j.contains("perm_rate")) {
        p.perm_rate = j["perm_rate"][shortest_double(alpha)].get<double>();
        p.perm_rate_se = j["perm_rate_se"][shortest_double(alpha)].get<double>();
      }
      it->points.push_back(p);
    }
    Result<std::unique_ptr<Output>> dat = Output::open(join_path(g.out_dir, "plot.dat"), "");
    if (!dat) return failure("study", dat.error().message);
    if (Status st = (*dat)->write(curves_data(curves)); !st) return failure("study", st.error().message);
    if (Status st = (*dat)->commit(); !st) return failure("study", st.error().message);
    if (Status st = plot_grid(*plot, g.plot, curves, designs[0]); !st) return failure("study", st.error().message);
    if (Status st = plot->commit(); !st) return failure("study", st.error().message);
  }

  if (!g.quiet) {
    std::string out = "velm4 study: " + std::to_string(designs.size()) + " designs into " + g.out_dir + " (grid.csv";
    out += kept > 0 ? "; " + std::to_string(kept) + " kept from an earlier run)\n" : ")\n";
    std::vector<std::string> head = {"design"};
    for (const std::string& k : varying) head.push_back(k);
    head.push_back("S > " + z);
    const bool any_perm = std::any_of(designs.begin(), designs.end(), [](const Design& d) { return d.permutations > 0; });
    if (any_perm) head.push_back("perm. p <= " + shortest_double(alpha));
    std::vector<std::vector<std::string>> rows;
    for (size_t i = 0; i < results.size(); ++i) {
      std::vector<std::string> r = {std::to_string(i + 1)};
      for (const std::string& k : varying) r.push_back(shown(key_value(shapes[i], k)));
      char cell[64];
      const nlohmann::ordered_json& j = results[i];
      std::snprintf(cell, sizeof cell, "%.4f (se %.4f)", j["rate"][z].get<double>(), j["rate_se"][z].get<double>());
      r.push_back(aggregated(shapes[i]) ? "-" : cell);
      if (any_perm) {
        if (j.contains("perm_rate")) {
          std::snprintf(cell, sizeof cell, "%.4f (se %.4f)", j["perm_rate"][shortest_double(alpha)].get<double>(),
                        j["perm_rate_se"][shortest_double(alpha)].get<double>());
          r.push_back(cell);
        } else {
          r.push_back("-");
        }
      }
      rows.push_back(r);
    }
    std::vector<size_t> width(head.size());
    for (size_t c = 0; c < head.size(); ++c) {
      width[c] = head[c].size();
      for (const auto& r : rows) width[c] = std::max(width[c], r[c].size());
    }
    auto line = [&](const std::vector<std::string>& cells) {
      std::string l = " ";
      for (size_t c = 0; c < cells.size(); ++c) {
        l.append(width[c] - cells[c].size() + 1, ' ');
        l += cells[c];
      }
      l += '\n';
      return l;
    };
    out += line(head);
    for (const auto& r : rows) out += line(r);
    Result<std::unique_ptr<Output>> console = Output::open("-", "the summary");
    if (Status st = (*console)->write(out); !st) return failure("study", st.error().message);
    if (Status st = (*console)->commit(); !st) return failure("study", st.error().message);
  }
  return 0;
}

}  // namespace velm4::cli
