#include "tests/fuzz/fuzz_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velm4::fuzz {
namespace {

const char INTERESTING[] = {'\0', '\n', '\r', '\t', ' ', ',', ';', '.', '-', '+', 'e', 'E', '0', '9', '"', '\\',
                            '{',  '}',  '[',  ']',  ':', 'n', 'a', '\x7f', '\x80', '\xff'};

std::string escaped(std::string_view s) {
  std::string out;
  for (const char ch : s.substr(0, 2000)) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += char(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return s.size() > 2000 ? out + "..." : out;
}

std::string mutate_bytes(std::string s, const std::vector<std::string>& corpus, const Target& t, SplitMix& g) {
  const int steps = 1 + int(g.below(4));
  for (int k = 0; k < steps; ++k) {
    const size_t at = s.empty() ? 0 : size_t(g.below(s.size()));
    switch (g.below(9)) {
      case 0:
        if (!s.empty()) s[at] = char(s[at] ^ (1 << g.below(8)));
        break;
      case 1:
        if (!s.empty()) s[at] = INTERESTING[g.below(sizeof INTERESTING)];
        break;
      case 2:
        s.insert(s.begin() + std::ptrdiff_t(at), INTERESTING[g.below(sizeof INTERESTING)]);
        break;
      case 3:
        if (!s.empty()) s.erase(at, size_t(g.below(std::min<size_t>(s.size() - at, 64) + 1)));
        break;
      case 4:
        if (!s.empty()) s.insert(at, s.substr(size_t(g.below(s.size())), size_t(g.below(64) + 1)));
        break;
      case 5:
        if (!t.tokens.empty()) s.insert(at, t.tokens[g.below(t.tokens.size())]);
        break;
      case 6: {
        const std::string& other = corpus[g.below(corpus.size())];
        s = s.substr(0, at) + other.substr(other.empty() ? 0 : size_t(g.below(other.size())));
        break;
      }
      case 7:
        s.resize(at);
        break;
      default: {
        // A long run of one token or byte: deep nesting, long fields.
        const std::string piece =
            !t.tokens.empty() && g.below(2) == 0 ? t.tokens[g.below(t.tokens.size())]
                                                 : std::string(1, INTERESTING[g.below(sizeof INTERESTING)]);
        const size_t times = size_t(1) << g.below(13);
        std::string run;
        for (size_t i = 0; i < times && run.size() < t.max_size; ++i) run += piece;
        s.insert(at, run);
      }
    }
  }
  if (s.size() > t.max_size) s.resize(t.max_size);
  return s;
}

}  // namespace

void expect(bool ok, std::string_view what, std::string_view input) {
  if (ok) return;
  std::fprintf(stderr, "fuzz: %.*s\ninput: %s\n", int(what.size()), what.data(), escaped(input).c_str());
  std::abort();
}

bool one_short_line(std::string_view message, size_t at_most) {
  return !message.empty() && message.size() <= at_most && message.find('\n') == std::string_view::npos &&
         message.find('\r') == std::string_view::npos;
}

int run(int argc, char** argv, const Target& t) {
  int64_t runs = 10000;
  uint64_t seed = 1;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::atoll(argv[++i]);
    } else if (a == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else {
      files.push_back(a);
    }
  }
  if (!files.empty()) {
    for (const std::string& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      t.one(text.str());
    }
    std::printf("%zu inputs run\n", files.size());
    return 0;
  }
  for (const std::string& s : t.seeds) t.one(s);
  // The seeds and the most recent mutants, which the runs mutate further.
  std::vector<std::string> corpus = t.seeds;
  if (corpus.empty()) corpus.emplace_back();
  const size_t keep = corpus.size() + 256;
  SplitMix g{seed};
  for (int64_t r = 0; r < runs; ++r) {
    const std::string& base = corpus[g.below(corpus.size())];
    std::string input = t.mutate && g.below(2) == 0 ? t.mutate(base, g) : mutate_bytes(base, corpus, t, g);
    if (input.size() > t.max_size) input.resize(t.max_size);
    t.one(input);
    if (corpus.size() < keep) {
      corpus.push_back(std::move(input));
    } else {
      corpus[t.seeds.size() + size_t(g.below(keep - t.seeds.size()))] = std::move(input);
    }
  }
  std::printf("%lld runs from seed %llu: no fault\n", static_cast<long long>(runs), static_cast<unsigned long long>(seed));
  return 0;
}

}  // namespace velm4::fuzz
