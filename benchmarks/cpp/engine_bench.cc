// Throughput and memory of the matching engine, both key kinds:
//   - extraction over ~20 MB of English-like prose with 10,000 keywords (70%
//     single words, 30% two- and three-word phrases), counting matches; the
//     segmenter alone over the same text, for scale; replacement. Two keyword
//     sets: "zipf" draws phrase words with the text's Zipf weights, so most
//     phrases start with a common word ("the", "of") and about a fifth of the
//     text's segments start a walk into the trie (a stress case); "terms"
//     draws phrase words like the single words, uniformly, as lists of names
//     and terms are;
//     A third set, "ngrams", holds one- to three-word runs cut from the text
//     itself, so that phrases start on the text's frequent words and nest;
//   - insertion of 1,000,000 keywords (keywords/s; the link that the first
//     search makes, and the matcher's destruction, timed apart) and the
//     memory the matcher takes per keyword beyond the keyword strings
//     themselves (bytes the allocator hands out while it is built and
//     linked, and the resident-set growth).
//
//   engine_bench [runs] [text MB] [row]   (default 5 runs, 20 MB, every row;
//                                         build in Release)
//
// A row argument runs only the rows whose label contains it ("exact terms").
//
// Everything is generated in process from fixed seeds, so runs compare. Words
// are Zipf-sampled: a built-in list of common English words takes the first
// ranks, then /usr/share/dict/american-english-large (Debian's
// wamerican-large) in a seeded shuffle when it is installed, else a generated
// vocabulary. Figures are medians of the runs, by wall time and by process CPU
// time (steadier on a shared machine).
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/segmenter.h"
#include "matcher.h"

// Counting allocator: live bytes as the allocator hands them out (usable size,
// so its rounding counts; its per-chunk header does not).
namespace {
std::atomic<size_t> g_live_bytes{0};
}  // namespace

void* operator new(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  g_live_bytes.fetch_add(malloc_usable_size(p), std::memory_order_relaxed);
  return p;
}
// Not inlined: GCC 12, seeing this free() and the operator new above
// inlined into one caller, takes them for a mismatched pair
// (-Wmismatched-new-delete).
[[gnu::noinline]] void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  g_live_bytes.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void* operator new(size_t size, std::align_val_t align) {
  void* p =
      std::aligned_alloc(size_t(align), (size + size_t(align) - 1) / size_t(align) * size_t(align));
  if (p == nullptr) throw std::bad_alloc();
  g_live_bytes.fetch_add(malloc_usable_size(p), std::memory_order_relaxed);
  return p;
}
void operator delete(void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { operator delete(p); }

namespace {

constexpr const char* kCommonWords[] = {
    "the",   "of",     "and",   "to",    "a",    "in",     "is",      "it",    "you",   "that",
    "he",    "was",    "for",   "on",    "are",  "with",   "as",      "I",     "his",   "they",
    "be",    "at",     "one",   "have",  "this", "from",   "or",      "had",   "by",    "not",
    "word",  "but",    "what",  "some",  "we",   "can",    "out",     "other", "were",  "all",
    "there", "when",   "up",    "use",   "your", "how",    "said",    "an",    "each",  "she",
    "which", "do",     "their", "time",  "if",   "will",   "way",     "about", "many",  "then",
    "them",  "would",  "write", "like",  "so",   "these",  "her",     "long",  "make",  "thing",
    "see",   "him",    "two",   "has",   "look", "more",   "day",     "could", "go",    "come",
    "did",   "number", "sound", "no",    "most", "people", "my",      "over",  "know",  "water",
    "than",  "call",   "first", "who",   "may",  "down",   "side",    "been",  "now",   "find",
    "new",   "work",   "part",  "take",  "get",  "place",  "made",    "live",  "where", "after",
    "back",  "little", "only",  "round", "man",  "year",   "came",    "show",  "every", "good",
    "me",    "give",   "our",   "under", "name", "very",   "through", "just",
};

std::vector<std::string> load_vocabulary() {
  std::vector<std::string> words(std::begin(kCommonWords), std::end(kCommonWords));
  std::unordered_set<std::string> seen(words.begin(), words.end());
  std::vector<std::string> rest;
  std::ifstream dict("/usr/share/dict/american-english-large");
  for (std::string line; std::getline(dict, line);) {
    if (!line.empty() && seen.insert(line).second) rest.push_back(line);
  }
  if (rest.empty()) {
    std::fprintf(stderr, "dictionary missing: using a generated vocabulary\n");
    std::mt19937_64 rng(7);
    const char* syllables[] = {"ka", "lo", "mi", "ne", "ra", "to",
                               "su", "vi", "be", "do", "ga", "pe"};
    while (rest.size() < 100000) {
      std::string word;
      for (int n = 2 + rng() % 3; n > 0; --n) word += syllables[rng() % 12];
      if (seen.insert(word).second) rest.push_back(word);
    }
  }
  std::shuffle(rest.begin(), rest.end(), std::mt19937_64(42));
  words.insert(words.end(), rest.begin(), rest.end());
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
    return std::min(
        cumulative_.size() - 1,
        size_t(std::upper_bound(cumulative_.begin(), cumulative_.end(), x) - cumulative_.begin()));
  }

 private:
  std::vector<double> cumulative_;
};

std::string capitalised(std::string word) {
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = char(word[0] - 32);
  return word;
}

std::string upper(std::string word) {
  for (char& c : word) {
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  }
  return word;
}

// English-like prose: sentences of Zipf words, capitalised, now and then an
// ALL-CAPS word, a possessive or a number; commas, full stops, questions,
// paragraphs.
std::string make_prose(const std::vector<std::string>& vocabulary, const ZipfSampler& zipf,
                       size_t bytes) {
  std::mt19937_64 rng(2024);
  std::string text;
  text.reserve(bytes + 256);
  int sentence_in_paragraph = 0;
  while (text.size() < bytes) {
    const int words = 4 + int(rng() % 18);
    for (int i = 0; i < words; ++i) {
      std::string word;
      const unsigned roll = unsigned(rng() % 1000);
      if (roll < 15) {
        word = std::to_string(rng() % 2000);
        if (roll < 4) word.append(",").append(std::to_string(100 + rng() % 900));
        if (roll >= 4 && roll < 7) word.append(".").append(std::to_string(rng() % 100));
      } else {
        word = vocabulary[zipf(rng)];
        if (roll < 35) word = upper(word);
        if (roll >= 35 && roll < 55) word += "'s";
      }
      if (i == 0) word = capitalised(word);
      text += word;
      if (i + 1 < words) text += rng() % 12 == 0 ? ", " : " ";
    }
    const unsigned end = unsigned(rng() % 20);
    text += end == 0 ? "?" : end == 1 ? "!" : ".";
    if (++sentence_in_paragraph == 6) {
      text += "\n\n";
      sentence_in_paragraph = 0;
    } else {
      text += " ";
    }
  }
  return text;
}

enum class PhraseWords { kZipf, kUniform };

// count keywords: 70% single words drawn uniformly from the vocabulary past
// the common words (so most are rare in the text, as names and terms are),
// 30% two- and three-word phrases whose words are drawn with the text's Zipf
// weights (so the common ones occur) or like the single words. Single words
// run out past half the vocabulary; then they become compounds of two words,
// which hardly occur in text.
std::vector<std::string> make_keywords(const std::vector<std::string>& vocabulary,
                                       const ZipfSampler& zipf, size_t count, uint64_t seed,
                                       PhraseWords phrase_words) {
  std::mt19937_64 rng(seed);
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  out.reserve(count);
  const size_t common = std::size(kCommonWords);
  const size_t singles_from_dictionary = (vocabulary.size() - common) / 2;
  size_t singles = 0;
  while (out.size() < count) {
    std::string keyword;
    if (rng() % 10 < 7) {
      if (singles < singles_from_dictionary) {
        keyword = vocabulary[common + rng() % (vocabulary.size() - common)];
      } else {
        keyword = vocabulary[common + rng() % (vocabulary.size() - common)] +
                  vocabulary[common + rng() % (vocabulary.size() - common)];
      }
    } else {
      const int words = 2 + int(rng() % 2);
      for (int i = 0; i < words; ++i) {
        if (i) keyword += ' ';
        keyword += phrase_words == PhraseWords::kZipf
                       ? vocabulary[zipf(rng)]
                       : vocabulary[common + rng() % (vocabulary.size() - common)];
      }
    }
    if (seen.insert(keyword).second) {
      if (keyword.find(' ') == std::string::npos) ++singles;
      out.push_back(std::move(keyword));
    }
  }
  return out;
}

double process_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Timing {
  double wall;
  double cpu;
};

// Runs work `runs` times; returns the median wall and CPU seconds.
Timing median_time(int runs, const std::function<void()>& work) {
  std::vector<double> wall, cpu;
  for (int i = 0; i < runs; ++i) {
    const auto w0 = std::chrono::steady_clock::now();
    const double c0 = process_cpu_seconds();
    work();
    cpu.push_back(process_cpu_seconds() - c0);
    wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count());
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * size_t(sysconf(_SC_PAGESIZE));
}

volatile size_t g_sink;

// One- to three-word runs of the text's own words, distinct.
std::vector<std::string> make_ngrams(const std::string& text, size_t count, uint64_t seed) {
  std::vector<std::string> words;
  for (size_t i = 0; i < text.size();) {
    size_t j = i;
    while (j < text.size() &&
           ((text[j] >= 'a' && text[j] <= 'z') || (text[j] >= 'A' && text[j] <= 'Z')))
      ++j;
    if (j > i) words.emplace_back(text, i, j - i);
    i = j + 1;
  }
  std::mt19937_64 rng(seed);
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  while (out.size() < count) {
    const size_t at = rng() % (words.size() - 3), n = 1 + rng() % 3;
    std::string ngram = words[at];
    for (size_t k = 1; k < n; ++k) ngram.append(" ").append(words[at + k]);
    if (seen.insert(ngram).second) out.push_back(std::move(ngram));
  }
  return out;
}

const char* g_row = nullptr;  // run only rows whose label contains it

bool selected(const std::string& label) {
  return g_row == nullptr || label.find(g_row) != std::string::npos;
}

void bench_extraction(bool case_sensitive, const char* label,
                      const std::vector<std::string>& keywords, const std::string& text, int runs) {
  if (!selected(std::string("extract ") + label)) return;
  libloom::Matcher matcher(case_sensitive);
  for (size_t i = 0; i < keywords.size(); ++i) matcher.add(keywords[i], libloom::KeywordId(i));
  matcher.for_each_match("", [](const libloom::KeywordMatch&) {});  // links, outside the timings
  const double mb = double(text.size()) / 1e6;
  size_t matches = 0;
  const Timing extract = median_time(runs, [&] {
    size_t count = 0;
    matcher.for_each_match(text, [&](const libloom::KeywordMatch&) { ++count; });
    matches = count;
  });
  size_t replaced_size = 0;
  const Timing replace = median_time(runs, [&] {
    replaced_size =
        matcher
            .replace_keywords(text,
                              [&](libloom::KeywordId id) { return std::string_view(keywords[id]); })
            .size();
  });
  g_sink = replaced_size;
  std::printf("extract %-14s %8.1f MB/s wall %8.1f MB/s cpu   (%zu matches)\n", label,
              mb / extract.wall, mb / extract.cpu, matches);
  std::printf("replace %-14s %8.1f MB/s wall %8.1f MB/s cpu\n", label, mb / replace.wall,
              mb / replace.cpu);
}

void bench_insertion(bool case_sensitive, const char* mode,
                     const std::vector<std::string>& keywords, int runs) {
  if (!selected(std::string("insert ") + mode)) return;
  // Memory first, before timed runs leave freed memory in the allocator.
  malloc_trim(0);
  const size_t live_before = g_live_bytes.load();
  const size_t resident_before = resident_bytes();
  double per_keyword_live, per_keyword_resident;
  {
    libloom::Matcher matcher(case_sensitive);
    for (size_t i = 0; i < keywords.size(); ++i) matcher.add(keywords[i], libloom::KeywordId(i));
    matcher.for_each_match("", [](const libloom::KeywordMatch&) {});  // links
    per_keyword_live = double(g_live_bytes.load() - live_before) / double(keywords.size());
    per_keyword_resident = double(resident_bytes() - resident_before) / double(keywords.size());
  }
  std::vector<double> insert_wall, insert_cpu, link_wall, destroy_wall;
  for (int i = 0; i < runs; ++i) {
    auto matcher = std::make_unique<libloom::Matcher>(case_sensitive);
    const auto w0 = std::chrono::steady_clock::now();
    const double c0 = process_cpu_seconds();
    for (size_t k = 0; k < keywords.size(); ++k) matcher->add(keywords[k], libloom::KeywordId(k));
    insert_cpu.push_back(process_cpu_seconds() - c0);
    const auto w1 = std::chrono::steady_clock::now();
    matcher->for_each_match("", [](const libloom::KeywordMatch&) {});  // links
    const auto w2 = std::chrono::steady_clock::now();
    matcher.reset();
    destroy_wall.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - w2).count());
    link_wall.push_back(std::chrono::duration<double>(w2 - w1).count());
    insert_wall.push_back(std::chrono::duration<double>(w1 - w0).count());
  }
  for (auto* v : {&insert_wall, &insert_cpu, &link_wall, &destroy_wall})
    std::sort(v->begin(), v->end());
  const double n = double(keywords.size());
  std::printf(
      "insert  %-14s %8.2f M keywords/s wall %8.2f M/s cpu   link %.0f ms   destroy %.0f ms   "
      "memory %.1f B/keyword allocated, %.1f B/keyword resident\n",
      mode, n / insert_wall[runs / 2] / 1e6, n / insert_cpu[runs / 2] / 1e6,
      link_wall[runs / 2] * 1e3, destroy_wall[runs / 2] * 1e3, per_keyword_live,
      per_keyword_resident);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const double text_mb = argc > 2 ? std::atof(argv[2]) : 20;
  if (argc > 3) g_row = argv[3];
  const std::vector<std::string> vocabulary = load_vocabulary();
  const ZipfSampler zipf(vocabulary.size());
  const std::string text = make_prose(vocabulary, zipf, size_t(text_mb * 1e6));
  const std::vector<std::string> zipf_10k =
      make_keywords(vocabulary, zipf, 10000, 10, PhraseWords::kZipf);
  const std::vector<std::string> terms_10k =
      make_keywords(vocabulary, zipf, 10000, 10, PhraseWords::kUniform);
  std::printf("text %.1f MB, vocabulary %zu words, %d runs (medians)\n", double(text.size()) / 1e6,
              vocabulary.size(), runs);

  size_t segments = 0;
  const Timing segment = median_time(runs, [&] {
    size_t count = 0;
    libloom::WordSegmenter segmenter(text);
    while (segmenter.next()) ++count;
    segments = count;
  });
  std::printf("segment (alone)    %8.1f MB/s wall %8.1f MB/s cpu   (%zu segments)\n",
              double(text.size()) / 1e6 / segment.wall, double(text.size()) / 1e6 / segment.cpu,
              segments);

  const std::vector<std::string> ngrams_10k = make_ngrams(text, 10000, 12);
  bench_extraction(true, "exact zipf", zipf_10k, text, runs);
  bench_extraction(false, "folded zipf", zipf_10k, text, runs);
  bench_extraction(true, "exact terms", terms_10k, text, runs);
  bench_extraction(false, "folded terms", terms_10k, text, runs);
  bench_extraction(true, "exact ngrams", ngrams_10k, text, runs);
  bench_extraction(false, "folded ngrams", ngrams_10k, text, runs);

  const std::vector<std::string> keywords_1m =
      make_keywords(vocabulary, zipf, 1000000, 11, PhraseWords::kZipf);
  size_t keyword_bytes = 0;
  for (const std::string& keyword : keywords_1m) keyword_bytes += keyword.size();
  std::printf("1M keywords, %.1f bytes of text each on average\n", double(keyword_bytes) / 1e6);
  const int insert_runs = std::max(1, std::min(runs, 3));
  bench_insertion(true, "exact", keywords_1m, insert_runs);
  bench_insertion(false, "folded", keywords_1m, insert_runs);
  return 0;
}
