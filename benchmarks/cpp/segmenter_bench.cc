// Throughput of WordSegmenter on generated text: ~20 MB of English-like prose
// and ~5 MB of mixed-script text (French, German, Spanish, Polish, Russian,
// Greek, Chinese, Japanese, with emoji). The text is built in process from a
// fixed seed, so runs compare. Reports the median MB/s of several passes over
// each text, by wall time and by process CPU time (steadier on a shared
// machine), and the ratio to a pass that only decodes each code point and
// looks up its Word_Break.
//
//   segmenter_bench [runs [english|mixed]]   (default 7 runs, both texts;
//                                            build in Release)
//
// English words are Zipf-sampled: a built-in list of the most common English
// words takes the first ranks, then /usr/share/dict/american-english-large
// (Debian's wamerican-large) in a seeded shuffle, if it is installed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/segmenter.h"
#include "engine/unicode_tables.h"
#include "engine/utf8.h"

namespace {

// Builds up to two large texts in memory from seeded random generators, then times two passes over
// each: the word segmenter, and a bare loop that decodes and looks up code points. main() hands
// each finished text to report(), so generating it is never timed. report() runs both passes
// through measure(), which needs at least one run, and prints the first as a share of the second.
// The text builders draw from one generator passed by reference, so adding, removing or reordering
// a draw changes the text that follows. The order of this list matters too: a word's index is its
// Zipf rank.
constexpr const char* kCommonWords[] = {
    "the",      "of",       "and",     "to",       "a",        "in",       "is",       "it",
    "you",      "that",     "he",      "was",      "for",      "on",       "are",      "with",
    "as",       "I",        "his",     "they",     "be",       "at",       "one",      "have",
    "this",     "from",     "or",      "had",      "by",       "not",      "word",     "but",
    "what",     "some",     "we",      "can",      "out",      "other",    "were",     "all",
    "there",    "when",     "up",      "use",      "your",     "how",      "said",     "an",
    "each",     "she",      "which",   "do",       "their",    "time",     "if",       "will",
    "way",      "about",    "many",    "then",     "them",     "would",    "write",    "like",
    "so",       "these",    "her",     "long",     "make",     "thing",    "see",      "him",
    "two",      "has",      "look",    "more",     "day",      "could",    "go",       "come",
    "did",      "number",   "sound",   "no",       "most",     "people",   "my",       "over",
    "know",     "water",    "than",    "call",     "first",    "who",      "may",      "down",
    "side",     "been",     "now",     "find",     "don't",    "it's",     "can't",    "world's",
    "new",      "work",     "part",    "take",     "get",      "place",    "made",     "live",
    "where",    "after",    "back",    "little",   "only",     "round",    "man",      "year",
    "came",     "show",     "every",   "good",     "me",       "give",     "our",      "under",
    "name",     "very",     "through", "just",     "form",     "sentence", "great",    "think",
    "say",      "help",     "low",     "line",     "differ",   "turn",     "cause",    "much",
    "mean",     "before",   "move",    "right",    "boy",      "old",      "too",      "same",
    "tell",     "does",     "set",     "three",    "want",     "air",      "well",     "also",
    "play",     "small",    "end",     "put",      "home",     "read",     "hand",     "port",
    "large",    "spell",    "add",     "even",     "land",     "here",     "must",     "big",
    "high",     "such",     "follow",  "act",      "why",      "ask",      "men",      "change",
    "went",     "light",    "kind",    "off",      "need",     "house",    "picture",  "try",
    "us",       "again",    "animal",  "point",    "mother",   "world",    "near",     "build",
    "self",     "earth",    "father",  "head",     "stand",    "own",      "page",     "should",
    "country",  "found",    "answer",  "school",   "grow",     "study",    "still",    "learn",
    "plant",    "cover",    "food",    "sun",      "four",     "between",  "state",    "keep",
    "eye",      "never",    "last",    "let",      "thought",  "city",     "tree",     "cross",
    "farm",     "hard",     "start",   "might",    "story",    "saw",      "far",      "sea",
    "draw",     "left",     "late",    "run",      "while",    "press",    "close",    "night",
    "real",     "life",     "few",     "north",    "open",     "seem",     "together", "next",
    "white",    "children", "begin",   "got",      "walk",     "example",  "ease",     "paper",
    "group",    "always",   "music",   "those",    "both",     "mark",     "often",    "letter",
    "until",    "mile",     "river",   "car",      "feet",     "care",     "second",   "book",
    "carry",    "took",     "science", "eat",      "room",     "friend",   "began",    "idea",
    "fish",     "mountain", "stop",    "once",     "base",     "hear",     "horse",    "cut",
    "sure",     "watch",    "color",   "face",     "wood",     "main",     "enough",   "plain",
    "girl",     "usual",    "young",   "ready",    "above",    "ever",     "red",      "list",
    "though",   "feel",     "talk",    "bird",     "soon",     "body",     "dog",      "family",
    "direct",   "pose",     "leave",   "song",     "measure",  "door",     "product",  "black",
    "short",    "numeral",  "class",   "wind",     "question", "happen",   "complete", "ship",
    "area",     "half",     "rock",    "order",    "fire",     "south",    "problem",  "piece",
    "told",     "knew",     "pass",    "since",    "top",      "whole",    "king",     "space",
    "heard",    "best",     "hour",    "better",   "true",     "during",   "hundred",  "five",
    "remember", "step",     "early",   "hold",     "west",     "ground",   "interest", "reach",
    "fast",     "verb",     "sing",    "listen",   "six",      "table",    "travel",   "less",
    "morning",  "ten",      "simple",  "several",  "vowel",    "toward",   "war",      "lay",
    "against",  "pattern",  "slow",    "center",   "love",     "person",   "money",    "serve",
    "appear",   "road",     "map",     "rain",     "rule",     "govern",   "pull",     "cold",
    "notice",   "voice",    "unit",    "power",    "town",     "fine",     "certain",  "fly",
    "fall",     "lead",     "cry",     "dark",     "machine",  "note",     "wait",     "plan",
    "figure",   "star",     "box",     "noun",     "field",    "rest",     "correct",  "able",
    "pound",    "done",     "beauty",  "drive",    "stood",    "contain",  "front",    "teach",
    "week",     "final",    "gave",    "green",    "oh",       "quick",    "develop",  "ocean",
    "warm",     "free",     "minute",  "strong",   "special",  "mind",     "behind",   "clear",
    "tail",     "produce",  "fact",    "street",   "inch",     "multiply", "nothing",  "course",
    "stay",     "wheel",    "full",    "force",    "blue",     "object",   "decide",   "surface",
    "deep",     "moon",     "island",  "foot",     "system",   "busy",     "test",     "record",
    "boat",     "common",   "gold",    "possible", "plane",    "stead",    "dry",      "wonder",
    "laugh",    "thousand", "ago",     "ran",      "check",    "game",     "shape",    "equate",
    "hot",      "miss",     "brought", "heat",     "snow",     "tire",     "bring",    "yes",
    "distant",  "fill",     "east",    "paint",    "language", "among"};

// Samples ranks 0..n-1 with probability proportional to 1/(rank+1)^s.
class Zipf {
 public:
  // n must be at least 1, since sampling reads the last element of the table.
  Zipf(size_t n, double s) : cumulative_(n) {
    double total = 0;
    // Stores the running total at each rank, so the table rises and can be binary searched. With n
    // = 3 and s = 1 it holds 1, 1.5 and about 1.83, which gives rank 0 about 55% of the draws.
    for (size_t r = 0; r < n; ++r) cumulative_[r] = total += 1.0 / std::pow(double(r + 1), s);
  }
  size_t operator()(std::mt19937_64& rng) const {
    // The weights are not normalised to 1; drawing up to the last running total has the same
    // effect.
    const double x = std::uniform_real_distribution<double>(0, cumulative_.back())(rng);
    // The first total above x marks the rank whose slice x fell in. With totals 1, 1.5 and 1.83, x
    // = 1.2 gives index 1, and x = 0.4 gives index 0.
    return size_t(std::upper_bound(cumulative_.begin(), cumulative_.end(), x) -
                  cumulative_.begin());
  }

 private:
  // Entry r is the sum of the weights of ranks 0 to r.
  std::vector<double> cumulative_;
};

// Returns the words in rank order, built-in list first. A dictionary word that is also built in is
// kept, so it holds two ranks. The shuffle advances the caller's generator, so the prose made
// afterwards depends on the dictionary as well as on the seed.
std::vector<std::string> english_vocabulary(std::mt19937_64& rng) {
  std::vector<std::string> words(std::begin(kCommonWords), std::end(kCommonWords));
  std::ifstream dict("/usr/share/dict/american-english-large");
  std::vector<std::string> rest;
  // A file that cannot be opened fails the first getline, so a missing dictionary simply leaves
  // rest empty.
  for (std::string word; std::getline(dict, word);) {
    if (!word.empty()) rest.push_back(word);
  }
  // Not fatal, because the built-in words still give the sampler a non-empty vocabulary, but the
  // figures then belong to a different text from one made with the dictionary.
  if (rest.empty()) std::fprintf(stderr, "note: no dictionary, built-in words only\n");
  // Only the dictionary part is shuffled, so the common words keep the top ranks. Without this,
  // the order of the file would decide which of its words are frequent.
  std::shuffle(rest.begin(), rest.end(), rng);
  words.insert(words.end(), rest.begin(), rest.end());
  return words;
}

// Size is tested only between paragraphs, so the text ends on a whole paragraph and may run
// somewhat past the requested bytes.
std::string english_prose(size_t bytes, std::mt19937_64& rng) {
  const std::vector<std::string> words = english_vocabulary(rng);
  // The sampler is sized to the vocabulary, because the rank it returns is used directly as an
  // index into words.
  const Zipf zipf(words.size(), 1.0);
  // The distributions are made anew for each call, so all the random state lives in rng. Both
  // bounds of uniform are inclusive.
  auto chance = [&](double p) { return std::bernoulli_distribution(p)(rng); };
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::string text;
  text.reserve(bytes + 256);
  while (text.size() < bytes) {
    for (int sentence = uniform(2, 8); sentence > 0; --sentence) {
      // Drawn once per sentence and tested at both ends, so an opening quote always gets its
      // closing one.
      const bool quoted = chance(0.08);
      if (quoted) text += '"';
      // w counts the words still to come, this one included, and first is 1 only for the opening
      // word. The step clears first even after the continue below, so a sentence that opens with a
      // number has no capitalised word.
      for (int w = uniform(4, 24), first = 1; w > 0; --w, first = 0) {
        if (!first) text += ' ';
        if (chance(0.02)) {  // a number: 42, 1,250, 3.75, 1998
          switch (uniform(0, 3)) {
            case 0:
              text += std::to_string(uniform(0, 99));
              break;
            case 1:
              // The second group starts at 100 so that it has three digits without padding: 1 and
              // 250 give "1,250".
              text += std::to_string(uniform(1, 99)) + "," + std::to_string(uniform(100, 999));
              break;
            case 2:
              text += std::to_string(uniform(0, 9)) + "." + std::to_string(uniform(10, 99));
              break;
            default:
              text += std::to_string(uniform(1800, 2030));
              break;
          }
          // Numbers skip the capitalising and the inner punctuation below.
          continue;
        }
        std::string word = words[zipf(rng)];
        // Only ASCII lower-case letters are changed; a word that starts with a multi-byte
        // character or a capital stays as it is.
        if (first && word[0] >= 'a' && word[0] <= 'z') word[0] = char(word[0] - 'a' + 'A');
        text += word;
        // w > 1 leaves out the last word, whose punctuation is the sentence end. Of the marks
        // drawn here, 85% are commas and the rest split evenly between semicolons and colons.
        if (w > 1 && chance(0.07)) text += chance(0.85) ? "," : (chance(0.5) ? ";" : ":");
      }
      // The second draw happens only when the first fails, giving 90% full stops, 5% question
      // marks and 5% exclamation marks.
      text += chance(0.9) ? "." : (chance(0.5) ? "?" : "!");
      if (quoted) text += '"';
      text += ' ';
    }
    // Every sentence leaves a trailing space; the last one becomes the first newline of the blank
    // line between paragraphs. At least two sentences were written, so back() is valid.
    text.back() = '\n';
    text += '\n';
  }
  return text;
}

// A language of the mixed-script text: its words, and whether it writes
// spaces between them.
struct Language {
  // Drawn uniformly, unlike the English words, so an entry listed twice comes up twice as often.
  // Must not be empty.
  std::vector<std::string> words;
  // Also selects the punctuation: ASCII comma and full stop when true, full-width ones when false.
  bool spaced;
};

// Paragraphs in French, German, Spanish, Polish, Russian, Greek, Chinese and
// Japanese (evenly), with now and then a number or an emoji (plain, with a
// skin tone, a ZWJ sequence, a flag, a keycap) after a word.
std::string mixed_script_text(size_t bytes, std::mt19937_64& rng) {
  // A language is picked per paragraph, so the shares are even by paragraph count and not by
  // bytes, as characters take from one to three bytes in these scripts.
  const std::vector<Language> languages = {
      {{"le",    "la",      "les",     "de",   "et",     "à",   "un",       "une",
        "être",  "était",   "déjà",    "très", "où",     "été", "français", "première",
        "après", "général", "société", "ça",   "garçon", "il",  "elle",     "nous",
        "qui",   "que",     "dans",    "pour", "avec",   "sur", "c'est",    "l'école"},
       true},
      {{"der",    "die",    "und",   "für",     "über",    "Straße", "größer",
        "können", "müssen", "schön", "Mädchen", "Bücher",  "weiß",   "zurück",
        "ist",    "nicht",  "mit",   "sich",    "auf",     "dem",    "ein",
        "eine",   "zu",     "Zeit",  "Jahr",    "während", "Gemüse", "heißt"},
       true},
      {{"el",      "la",   "de",  "que",  "y",       "en",      "año",  "niño",       "mañana",
        "también", "está", "más", "así",  "canción", "corazón", "país", "los",        "del",
        "por",     "con",  "una", "para", "señor",   "pequeño", "¿qué", "información"},
       true},
      {{"się",  "że",   "jest", "nie",   "to",     "w",        "na",       "z",
        "być",  "może", "już",  "też",   "gdzie",  "który",    "który",    "źródło",
        "łódź", "żółw", "ćma",  "dzień", "miasto", "człowiek", "wszystko", "bardzo"},
       true},
      {{"и",       "в",           "не",     "на",    "что",   "он",     "как",
        "это",     "по",          "но",     "они",   "мы",    "из",     "человек",
        "время",   "государство", "работа", "жизнь", "слово", "Москва", "сказал",
        "который", "год",         "день",   "очень", "ещё",   "всё"},
       true},
      {{"και",      "το",     "να",     "η",    "ο",        "της",    "του",       "με",
        "για",      "είναι",  "δεν",    "από",  "λόγος",    "Αθήνα",  "φιλοσοφία", "άνθρωπος",
        "καλημέρα", "κόσμος", "χρόνος", "πόλη", "ελληνικά", "θάλασσα"},
       true},
      {{"我们", "中国", "人民", "北京市", "的",   "是",   "在",   "有",   "这个", "一个", "他们",
        "时间", "问题", "工作", "发展",   "经济", "社会", "文化", "今天", "学习", "，"},
       false},
      {{"私", "は", "日本語", "を", "勉強", "して", "います", "東京", "の", "カタカナ",
        "コンピューター", "テスト", "ひらがな", "です", "ました", "大学", "先生", "、"},
       false},
  };
  // Most of these are several code points long. The family is four people with three joiners
  // between them: 7 code points, 25 bytes in UTF-8.
  const std::vector<std::string> emoji = {
      "😀", "👍🏽", "👩‍💻", "👨‍👩‍👧‍👦", "🇺🇸", "🇯🇵", "❤️", "1️⃣",
      "🎉", "🙏"};
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // The explicit return type keeps this a reference into v; a deduced one would copy the string on
  // every pick. v must not be empty, or the range would be 0 to -1.
  auto pick = [&](const std::vector<std::string>& v) -> const std::string& {
    return v[size_t(uniform(0, int(v.size()) - 1))];
  };
  std::string text;
  text.reserve(bytes + 1024);
  while (text.size() < bytes) {
    const Language& language = languages[size_t(uniform(0, int(languages.size()) - 1))];
    // Empty for Chinese and Japanese, so the same code below joins their words directly.
    const char* space = language.spaced ? " " : "";
    for (int sentence = uniform(2, 6); sentence > 0; --sentence) {
      for (int w = uniform(5, 18); w > 0; --w) {
        text += pick(language.words);
        // Happens after about 1 word in 41. The number is set off by a space only in spaced
        // languages; otherwise it touches the word before it.
        if (uniform(0, 40) == 0) text += std::string(space) + std::to_string(uniform(1, 2030));
        // About 1 in 26, and with no space in any language, so the emoji directly follows a
        // letter, a digit or a listed punctuation mark.
        if (uniform(0, 25) == 0) text += pick(emoji);
        // Nothing is added after the last word, where the sentence end follows. Elsewhere about 1
        // gap in 13 gets a comma.
        if (w > 1) text += uniform(0, 12) == 0 ? (language.spaced ? ", " : "，") : space;
      }
      text += language.spaced ? ". " : "。";
    }
    text += "\n";
  }
  return text;
}

// Median MB/s of runs passes of pass over text, by wall time and by process
// CPU time; pass returns a checksum that keeps the work from being dropped.
struct Rates {
  double wall;
  double cpu;
};

// Requires runs of at least 1, since the median is read from the results without a check for
// empty.
template <typename Pass>
Rates measure(const std::string& text, int runs, Pass pass) {
  std::vector<double> wall, cpu;
  size_t checksum = 0;
  for (int run = 0; run < runs; ++run) {
    // The CPU clock is started first and read last, so the wall interval holds little besides the
    // pass itself.
    const std::clock_t cpu_start = std::clock();
    const auto start = std::chrono::steady_clock::now();
    checksum += pass(text);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double cpu_seconds = double(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    wall.push_back(double(text.size()) / 1e6 / elapsed.count());
    // std::clock() may not advance during a very short pass; the lower limit avoids dividing by
    // zero.
    cpu.push_back(double(text.size()) / 1e6 / std::max(cpu_seconds, 1e-9));
  }
  // Makes the output depend on the checksum, so the compiler cannot discard the passes. The stray
  // space is printed only if the sum is exactly 1.
  if (checksum == 1) std::printf(" ");
  // Sorted separately, so the two medians may come from different runs.
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  // With 7 runs this is index 3, the middle one. With an even count it is the higher of the two
  // middle rates: index 2 of 4.
  return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

// Serves both as the untimed count and as the timed pass, so the small cost of the coverage sum is
// part of the segmenter's figure.
size_t count_segments(const std::string& text) {
  size_t count = 0, covered = 0;
  libloom::WordSegmenter segmenter(text);
  // The loop ends when next() returns no value, not when a segment is empty.
  while (std::optional<libloom::Segment> segment = segmenter.next()) {
    ++count;
    covered += segment->text.size();
  }
  // Compares total lengths only. A mismatch ends the whole program with status 1, since a rate for
  // a partly segmented text would mean nothing.
  if (covered != text.size()) {
    std::fprintf(stderr, "segments do not cover the text\n");
    std::exit(1);
  }
  return count;
}

// The least any segmenter by these tables does: decode each code point and
// look up its Word_Break. The segmenter's speed as a share of this one's,
// measured in the same run, tells more than MB/s on a busy machine.
size_t decode_and_look_up(const std::string& text) {
  size_t sum = 0;
  // Advances by the decoded length, so the loop relies on decode() reporting at least one byte at
  // every position.
  for (size_t pos = 0; pos < text.size();) {
    const libloom::utf8::Decoded d = libloom::utf8::decode(text, pos);
    // The sum has no meaning of its own; it makes each lookup count towards the returned checksum.
    sum += size_t(libloom::unicode::word_break(d.code_point));
    pos += d.length;
  }
  return sum;
}

// goal is only printed beside the result; missing it does not change the exit status.
void report(const char* name, const std::string& text, int runs, double goal) {
  const size_t segments = count_segments(text);  // also warms the caches up
  const Rates segmenter = measure(text, runs, count_segments);
  const Rates floor = measure(text, runs, decode_and_look_up);
  // The share is taken from the two CPU medians, not the wall ones: 300 MB/s against 600 MB/s
  // prints 0.50.
  std::printf(
      "%-13s %5.1f MB %9zu segments  %6.1f MB/s wall  %6.1f MB/s CPU  (goal %.0f)"
      "  %.2f of decode+lookup (%.0f MB/s CPU)\n",
      name, double(text.size()) / 1e6, segments, segmenter.wall, segmenter.cpu, goal,
      segmenter.cpu / floor.cpu, floor.cpu);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, so such an argument, like 0 or a negative one,
  // means one run.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  // Any other name matches neither test below, so only the heading is printed and the exit status
  // is still 0.
  const std::string only = argc > 2 ? argv[2] : "";
  std::printf("word segmenter, median of %d runs\n", runs);
  if (only.empty() || only == "english") {
    // Each text has a generator of its own, so running one alone gives the same text as running
    // both.
    std::mt19937_64 rng(20240229);
    report("English prose", english_prose(20'000'000, rng), runs, 500);
  }
  if (only.empty() || only == "mixed") {
    std::mt19937_64 rng(20240301);
    report("mixed script", mixed_script_text(5'000'000, rng), runs, 200);
  }
  return 0;
}
