// What matching up to normalization costs: extraction throughput of each
// key kind against the plain kind of its case mode, side by side in one
// run, over three texts of about 8 MB each:
//   - English: ASCII words;
//   - French/German: already normalized (NFC) text, a fifth of its words
//     with precomposed letters (é, ü, ß);
//   - mixed script: Latin with decomposed marks (e + U+0301), compatibility
//     characters (ligatures, full-width letters, circled digits), Greek,
//     Cyrillic, Han and Hangul.
// 10,000 keywords per text (70% single words, 30% two-word phrases), drawn
// from the text's own vocabulary, so that the matches are real.
//
//   normalize_bench [runs] [text MB] [text]   (default 5 runs, 8 MB, every
//                                              text; build in Release)
//
// A text argument runs only the texts whose name contains it ("mixed").
//
// The runs are interleaved (each run times every key kind once, in turn), so
// that a busy machine weighs on all alike; figures are medians of process
// CPU time. Everything is generated in process from fixed seeds.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "matcher.h"

namespace {

using libloom::Matcher;
using libloom::MatchOptions;
using libloom::engine::Normalization;

double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Words of a vocabulary: the given common words, then words made of the
// syllables.
std::vector<std::string> vocabulary(const std::vector<std::string>& common,
                                    const std::vector<std::string>& syllables, size_t size,
                                    uint64_t seed) {
  std::vector<std::string> words = common;
  std::mt19937_64 rng(seed);
  while (words.size() < size) {
    std::string word;
    for (int n = 2 + static_cast<int>(rng() % 3); n > 0; --n) word += syllables[rng() % syllables.size()];
    words.push_back(word);
  }
  return words;
}

class ZipfSampler {
 public:
  explicit ZipfSampler(size_t n) {
    double total = 0;
    for (size_t rank = 1; rank <= n; ++rank) cumulative_.push_back(total += 1.0 / double(rank));
  }
  size_t operator()(std::mt19937_64& rng) const {
    const double x = std::uniform_real_distribution<double>(0, cumulative_.back())(rng);
    return std::min(cumulative_.size() - 1,
                    size_t(std::upper_bound(cumulative_.begin(), cumulative_.end(), x) -
                           cumulative_.begin()));
  }

 private:
  std::vector<double> cumulative_;
};

std::string text_of(const std::vector<std::string>& words, size_t bytes, uint64_t seed) {
  std::mt19937_64 rng(seed);
  const ZipfSampler zipf(words.size());
  std::string text;
  while (text.size() < bytes) {
    text += words[zipf(rng)];
    const unsigned r = rng() % 20;
    text += r == 0 ? ", " : r == 1 ? ". " : " ";
  }
  return text;
}

std::vector<std::string> keywords_of(const std::vector<std::string>& words, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::string> out;
  for (int i = 0; i < 10000; ++i) {
    std::string keyword = words[rng() % words.size()];
    if (rng() % 10 < 3) keyword.append(" ").append(words[rng() % words.size()]);
    out.push_back(keyword);
  }
  return out;
}

struct Corpus {
  const char* name;
  std::string text;
  std::vector<std::string> keywords;
};

struct Kind {
  const char* name;
  MatchOptions options;
  int plain;  // the index of the plain kind of its case mode
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const size_t megabytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 8;
  const size_t bytes = megabytes << 20;
  const std::string only = argc > 3 ? argv[3] : "";

  const std::vector<std::string> english_common = {
      "the", "of", "and", "to", "a", "in", "is", "it", "you", "that", "he", "was", "for",
      "on", "are", "with", "as", "I", "his", "they", "be", "at", "one", "have", "this"};
  const std::vector<std::string> english_syllables = {"ka", "lo", "mi", "ne", "ra", "to", "su",
                                                      "vi", "be", "do", "ga", "pe", "st", "er"};
  const std::vector<std::string> french_common = {
      "le", "la", "de", "et", "les", "des", "est", "un", "une", "du", "\u00e0", "pour", "que",
      "der", "die", "und", "das", "ist", "nicht", "\u00fcber", "f\u00fcr", "\u00e9t\u00e9",
      "d\u00e9j\u00e0", "o\u00f9", "Stra\u00dfe", "gro\u00df", "sch\u00f6n", "tr\u00e8s"};
  // About one syllable in twelve precomposed: a fifth of the words.
  const std::vector<std::string> french_syllables = {
      "ma", "ri", "on", "te", "lu", "ne", "sa", "ber", "gen", "ach", "ter", "ien",
      "pa", "vo", "ch", "st", "ra", "le", "mo", "ni", "qu", "ve", "sch", "ei",
      "\u00e9", "\u00e8", "\u00fc", "\u00f6", "\u00e7a", "\u00df"};
  const std::vector<std::string> mixed_common = {
      "the", "et", "\u03ba\u03b1\u03b9", "\u0438", "\u7684", "\uc758", "\u3068", "de"};
  const std::vector<std::string> mixed_syllables = {
      "ka",           "lo",           "e\u0301",      "a\u0308",      "o\u0302",
      "\ufb01",       "\uff21\uff22", "\u2460",       "\u03b1\u03b2", "\u03cc",
      "\u03bb\u03bf", "\u043a\u0438", "\u0434\u0430", "\u6771",       "\u4eac",
      "\ud55c",       "\uad6d",       "ne",           "ri",           "su"};

  std::vector<Corpus> corpora;
  {
    const auto words = vocabulary(english_common, english_syllables, 50000, 1);
    corpora.push_back({"English (ASCII)", text_of(words, bytes, 11), keywords_of(words, 21)});
  }
  {
    const auto words = vocabulary(french_common, french_syllables, 50000, 2);
    corpora.push_back({"French/German (NFC)", text_of(words, bytes, 12), keywords_of(words, 22)});
  }
  {
    const auto words = vocabulary(mixed_common, mixed_syllables, 50000, 3);
    corpora.push_back({"mixed script", text_of(words, bytes, 13), keywords_of(words, 23)});
  }

  const Kind kinds[] = {
      {"exact", {.case_sensitive = true}, 0},
      {"exact NFC", {.case_sensitive = true, .normalize = Normalization::kNFC}, 0},
      {"exact NFKC", {.case_sensitive = true, .normalize = Normalization::kNFKC}, 0},
      {"folded", {.case_sensitive = false}, 3},
      {"folded NFC", {.case_sensitive = false, .normalize = Normalization::kNFC}, 3},
      {"folded NFKC", {.case_sensitive = false, .normalize = Normalization::kNFKC}, 3},
  };
  constexpr size_t kKinds = std::size(kinds);

  std::printf("%d runs, %zu MB texts, 10,000 keywords; medians of CPU time\n", runs, megabytes);
  for (const Corpus& corpus : corpora) {
    if (std::string(corpus.name).find(only) == std::string::npos) continue;
    std::vector<std::unique_ptr<Matcher>> matchers;
    size_t matches[kKinds] = {};
    for (const Kind& kind : kinds) {
      matchers.push_back(std::make_unique<Matcher>(kind.options));
      uint32_t id = 0;
      for (const std::string& keyword : corpus.keywords) matchers.back()->add(keyword, id++);
      matchers.back()->for_each_match("link", [](const auto&) {});
    }
    std::vector<double> seconds[kKinds];
    for (int run = 0; run < runs; ++run) {
      for (size_t k = 0; k < kKinds; ++k) {
        size_t count = 0;
        const double start = cpu_seconds();
        matchers[k]->for_each_match(corpus.text, [&](const auto&) { ++count; });
        seconds[k].push_back(cpu_seconds() - start);
        matches[k] = count;
      }
    }
    double median[kKinds];
    for (size_t k = 0; k < kKinds; ++k) {
      std::sort(seconds[k].begin(), seconds[k].end());
      median[k] = seconds[k][seconds[k].size() / 2];
    }
    std::printf("\n%s\n", corpus.name);
    for (size_t k = 0; k < kKinds; ++k) {
      const double mb_s = double(corpus.text.size()) / double(1 << 20) / median[k];
      std::printf("  %-12s %8.1f ms %8.1f MB/s %9zu matches", kinds[k].name, median[k] * 1e3, mb_s,
                  matches[k]);
      if (static_cast<int>(k) != kinds[k].plain)
        std::printf("   %+6.1f%% against %s", (median[k] / median[kinds[k].plain] - 1) * 100,
                    kinds[kinds[k].plain].name);
      std::printf("\n");
    }
  }
}
