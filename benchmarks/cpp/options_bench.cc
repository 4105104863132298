// What the matching options that change how text is cut cost: break_at
// (characters given Word_Break=Other) and WhiteSpace::kAny (white-space runs
// as one segment), alone and together, against the default, over an
// English-like text and a mixed-script one, in both case modes. For each
// text, also the segmenter alone, with and without a BreakAt.
//
//   options_bench [runs] [text MB] [row]   (default 5 runs, 8 MB, every row;
//                                          build in Release)
//
// A row argument times only the rows whose label contains it (and each
// text's default rows, the base of the ratios, unless a fourth argument,
// any, asks for those rows alone: for a profiler).
// Each run times every row once, in turn, so that drift on a shared machine
// spreads over all of them; the figures are medians of the runs by process
// CPU time, and each row's ratio to the default row of its text and case
// mode. Texts and keywords come from fixed seeds.
#include <algorithm>
#include <cmath>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/break_at.h"
#include "engine/segmenter.h"
#include "engine/white_space_runs.h"
#include "matcher.h"

namespace {

using libloom::KeywordMatch;
using libloom::Matcher;
using libloom::MatchOptions;
using libloom::engine::WhiteSpace;

double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Words by Zipf rank: a few common English words, then made-up ones.
std::vector<std::string> english_vocabulary() {
  std::vector<std::string> words = {
      "the", "of",   "and",  "to",  "a",     "in",    "is",   "it",   "you",  "that", "he",
      "was", "for",  "on",   "are", "with",  "as",    "I",    "his",  "they", "be",   "at",
      "one", "have", "this", "from", "or",   "had",   "by",   "not",  "word", "but",  "what",
      "new", "york", "city", "said", "people", "water", "time", "year", "day", "work", "place"};
  std::mt19937_64 rng(7);
  const char* syllables[] = {"ka", "lo", "mi", "ne", "ra", "to",
                             "su", "vi", "be", "do", "ga", "pe"};
  while (words.size() < 50000) {
    std::string word;
    for (int n = 2 + int(rng() % 3); n > 0; --n) word += syllables[rng() % 12];
    words.push_back(word);
  }
  return words;
}

// Words of several scripts: Latin with accents, Cyrillic, Greek, Arabic,
// and Han characters (each its own segment).
std::vector<std::string> mixed_vocabulary() {
  const std::vector<std::vector<std::string>> alphabets = {
      {"a", "e", "i", "o", "u", "r", "s", "t", "n", "l", "\u00e9", "\u00e8", "\u00e0", "\u00fc",
       "\u00f1", "\u00e7"},
      {"\u0430", "\u0431", "\u0432", "\u0433", "\u0434", "\u0435", "\u0436", "\u0438", "\u043a",
       "\u043b", "\u043c", "\u043d", "\u043e", "\u043f", "\u0440", "\u0441"},
      {"\u03b1", "\u03b2", "\u03b3", "\u03b4", "\u03b5", "\u03b9", "\u03ba", "\u03bb", "\u03bc",
       "\u03bd", "\u03bf", "\u03c0", "\u03c1", "\u03c3", "\u03c4", "\u03c9"},
      {"\u0627", "\u0628", "\u062a", "\u062c", "\u062d", "\u062f", "\u0631", "\u0633", "\u0639",
       "\u0641", "\u0642", "\u0643", "\u0644", "\u0645", "\u0646", "\u0647"},
      {"\u4e2d", "\u6587", "\u6771", "\u4eac", "\u5927", "\u5b66", "\u65e5", "\u672c", "\u4eba",
       "\u5e74", "\u6708", "\u5e02", "\u56fd", "\u5bb6", "\u6c34", "\u5c71"}};
  std::vector<std::string> words;
  std::mt19937_64 rng(11);
  while (words.size() < 50000) {
    const auto& letters = alphabets[rng() % alphabets.size()];
    std::string word;
    for (int n = 2 + int(rng() % 6); n > 0; --n) word += letters[rng() % letters.size()];
    words.push_back(word);
  }
  return words;
}

size_t zipf_rank(std::mt19937_64& rng, size_t n) {
  // Inverse of the continuous Zipf (s = 1) cumulative: rank ~ n^u.
  const double u = std::uniform_real_distribution<double>(0, 1)(rng);
  return std::min(n - 1, size_t(std::pow(double(n), u)) - 1);
}

// Prose of Zipf words: sentences with commas, possessives and elisions
// (both apostrophes), numbers, times ("10:30"), now and then two spaces, a
// tab, a no-break space or a line break; paragraphs. `mixed` puts the
// mixed-script words in.
std::string make_text(const std::vector<std::string>& words, size_t bytes, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string text;
  text.reserve(bytes + 256);
  int sentence = 0;
  while (text.size() < bytes) {
    const int count = 4 + int(rng() % 16);
    for (int i = 0; i < count; ++i) {
      const unsigned roll = unsigned(rng() % 1000);
      if (roll < 10) {
        text += std::to_string(rng() % 2000);
      } else if (roll < 13) {
        text.append(std::to_string(rng() % 24)).append(":").append(std::to_string(10 + rng() % 50));
      } else if (roll < 20) {
        text.append("l\u2019").append(words[zipf_rank(rng, words.size())]);
      } else {
        text += words[zipf_rank(rng, words.size())];
        if (roll < 40) text += "'s";
        if (roll >= 40 && roll < 45) text += "\u2019s";
      }
      if (i + 1 < count) {
        const unsigned gap = unsigned(rng() % 100);
        text += gap < 8 ? ", " : gap < 10 ? "  " : gap < 11 ? "\t" : gap < 12 ? "\u00a0" : " ";
      }
    }
    text += ". ";
    if (++sentence % 6 == 0) text += "\n\n";
  }
  return text;
}

// 10,000 keywords: single words and two- and three-word phrases, past the
// most common words, some with an apostrophe.
std::vector<std::string> make_keywords(const std::vector<std::string>& words) {
  std::mt19937_64 rng(99);
  std::vector<std::string> out;
  const auto word = [&] { return words[30 + rng() % 20000]; };
  while (out.size() < 10000) {
    const unsigned roll = unsigned(rng() % 10);
    std::string keyword = word();
    if (roll >= 7) keyword.append(" ").append(word());
    if (roll == 9) keyword.append(" ").append(word());
    if (rng() % 50 == 0) keyword += "'s";
    out.push_back(keyword);
  }
  out.push_back("new york");
  return out;
}

struct Row {
  std::string label;
  std::function<size_t()> run;  // returns a count, so nothing is optimised away
  std::vector<double> seconds;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const size_t megabytes = argc > 2 ? size_t(std::atoi(argv[2])) : 8;
  const std::string only = argc > 3 ? argv[3] : "";
  const bool alone = argc > 4;  // without the default rows: for a profiler
  const std::u32string kBreakAt = U"'.:\u2019";
  const libloom::engine::BreakAt break_at(kBreakAt);

  struct Text {
    const char* name;
    std::string text;
    std::vector<std::string> keywords;
  };
  const std::vector<std::string> english = english_vocabulary(), mixed = mixed_vocabulary();
  std::vector<Text> texts;
  texts.push_back({"english", make_text(english, megabytes << 20, 1), make_keywords(english)});
  texts.push_back({"mixed", make_text(mixed, megabytes << 20, 2), make_keywords(mixed)});

  struct Variant {
    const char* name;
    MatchOptions options;
  };
  const Variant variants[] = {
      {"default", MatchOptions{}},
      {"break_at", MatchOptions{.break_at = kBreakAt}},
      {"white_space", MatchOptions{.white_space = WhiteSpace::kAny}},
      {"both", MatchOptions{.break_at = kBreakAt, .white_space = WhiteSpace::kAny}},
  };
  std::vector<std::unique_ptr<Matcher>> matchers;
  std::vector<Row> rows;
  for (const Text& t : texts) {
    const std::string_view text = t.text;
    rows.push_back({std::string(t.name) + " segmenter default", [text] {
                      libloom::WordSegmenter segmenter(text);
                      size_t n = 0;
                      while (segmenter.next()) ++n;
                      return n;
                    },
                    {}});
    rows.push_back({std::string(t.name) + " segmenter break_at", [text, &break_at] {
                      libloom::WordSegmenter segmenter(text, &break_at);
                      size_t n = 0;
                      while (segmenter.next()) ++n;
                      return n;
                    },
                    {}});
    rows.push_back({std::string(t.name) + " segmenter white_space", [text] {
                      libloom::engine::WhiteSpaceRuns segments(text, libloom::WordSegmenter(text));
                      size_t n = 0;
                      while (segments.next()) ++n;
                      return n;
                    },
                    {}});
    for (const bool case_sensitive : {false, true}) {
      for (const Variant& v : variants) {
        MatchOptions options = v.options;
        options.case_sensitive = case_sensitive;
        auto matcher = std::make_unique<Matcher>(options);
        for (size_t i = 0; i < t.keywords.size(); ++i)
          matcher->add(t.keywords[i], libloom::KeywordId(i));
        matcher->link([] {});
        const Matcher* m = matcher.get();
        matchers.push_back(std::move(matcher));
        rows.push_back({std::string(t.name) + (case_sensitive ? " exact " : " folded ") + v.name,
                        [m, text] {
                          size_t n = 0;
                          m->for_each_match(text, [&](const KeywordMatch&) { ++n; });
                          return n;
                        },
                        {}});
      }
    }
  }
  std::erase_if(rows, [&](const Row& row) {
    const bool base = row.label.ends_with("default") && !alone;
    return !base && row.label.find(only) == std::string::npos;
  });
  std::vector<size_t> counts(rows.size());
  for (int r = 0; r < runs; ++r) {
    for (size_t i = 0; i < rows.size(); ++i) {
      const double start = cpu_seconds();
      counts[i] = rows[i].run();
      rows[i].seconds.push_back(cpu_seconds() - start);
    }
  }
  std::printf("%-34s %10s %8s %12s\n", "row", "MB/s", "vs base", "count");
  double base = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const double seconds = median(rows[i].seconds);
    const bool is_base = rows[i].label.ends_with("default");
    if (is_base) base = seconds;
    std::printf("%-34s %10.1f %7.1f%% %12zu\n", rows[i].label.c_str(),
                double(megabytes) / seconds, 100.0 * (seconds / base - 1.0), counts[i]);
  }
}
