// The segment trie, extraction and replacement, run for both key kinds.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "case_insensitive/keyword_processor.h"
#include "case_sensitive/keyword_processor.h"
#include "matcher.h"

namespace libloom {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Found {
  std::string clean_name;
  size_t start;
  size_t end;
  friend bool operator==(const Found&, const Found&) = default;
};

std::ostream& operator<<(std::ostream& os, const Found& f) {
  return os << "(\"" << f.clean_name << "\", " << f.start << ", " << f.end << ")";
}

template <class Trie>
std::vector<Found> extract(const Trie& trie, std::string_view text) {
  std::vector<Found> out;
  auto extractor = trie.extract_keywords(text);
  while (std::optional<KeywordMatch> match = extractor.next()) {
    out.push_back({std::string(match->clean_name), match->start, match->end});
  }
  return out;
}

// Every keyword path of the trie with its clean name ("-" when absent), keys
// joined by '|': two tries with equal dumps hold the same keys and clean names.
template <class NodeType>
void dump(const NodeType& node, const std::string& path, std::map<std::string, std::string>& out) {
  node.children.for_each([&](const auto& slot) {
    const std::string child_path = path + "|" + std::string(slot.key());
    out[child_path] = slot.value.ends_keyword() ? "=" + std::string(slot.value.clean_name()) : "-";
    dump(slot.value, child_path, out);
  });
}

template <class Trie>
std::map<std::string, std::string> dump(const Trie& trie) {
  std::map<std::string, std::string> out;
  dump(trie.root(), "", out);
  return out;
}

template <class Trie>
void add_all(Trie& trie, const Pairs& pairs) {
  for (const auto& [keyword, clean_name] : pairs) trie.add_keyword_with_clean_name(keyword, clean_name);
}

template <class Trie>
class KeywordEngineTest : public ::testing::Test {};

using Tries = ::testing::Types<case_sensitive::KeywordProcessor, case_insensitive::KeywordProcessor>;
TYPED_TEST_SUITE(KeywordEngineTest, Tries);

TYPED_TEST(KeywordEngineTest, ExtractsEveryMatchInOrder) {
  const struct Case {
    const char* name;
    Pairs keywords;
    std::string text;
    std::vector<Found> expected;
  } cases[] = {
      {"nested", {{"New", "N"}, {"New York", "NY"}}, "New York", {{"N", 0, 3}, {"NY", 0, 8}}},
      {"nested, added longest first", {{"New York", "NY"}, {"New", "N"}}, "New York",
       {{"N", 0, 3}, {"NY", 0, 8}}},
      {"overlapping", {{"ho ho", "H"}}, "ho ho ho", {{"H", 0, 5}, {"H", 3, 8}}},
      {"ordered by start then end", {{"New York", "NY"}, {"York", "Y"}}, "I love New York",
       {{"NY", 7, 15}, {"Y", 11, 15}}},
      {"not inside a longer word", {{"York", "Y"}}, "Yorkshire York's", {}},
      {"full stop is a segment of its own", {{"York", "Y"}}, "New York.", {{"Y", 4, 8}}},
      {"white space agrees segment for segment", {{"New York", "NY"}}, "New  York", {}},
      {"leading space is part of the keyword", {{" York", "Y"}}, "York New York",
       {{"Y", 8, 13}}},
      {"cut off by the end of the text", {{"New York City", "NYC"}}, "New York", {}},
      {"at the very end and start", {{"a", "A"}}, "a b a", {{"A", 0, 1}, {"A", 4, 5}}},
      {"repeats", {{"York", "Y"}}, "York York", {{"Y", 0, 4}, {"Y", 5, 9}}},
      {"empty clean name", {{"York", ""}}, "York", {{"", 0, 4}}},
      {"last clean name wins", {{"York", "A"}, {"York", "B"}}, "York", {{"B", 0, 4}}},
      {"punctuation keywords", {{"well", "W"}, {"-", "D"}}, "well-known",
       {{"W", 0, 4}, {"D", 4, 5}}},
      {"empty text", {{"York", "Y"}}, "", {}},
      {"empty trie", {}, "New York", {}},
      {"multi-byte text, byte offsets", {{"café", "C"}, {"東京", "T"}}, "un café, 東京.",
       {{"C", 3, 8}, {"T", 10, 16}}},
      {"line breaks are segments", {{"a\nb", "AB"}}, "a\nb a\n\nb", {{"AB", 0, 3}}},
      {"a deeper path that ends elsewhere", {{"a b c", "ABC"}, {"a b", "AB"}}, "a b d a b c",
       {{"AB", 0, 3}, {"AB", 6, 9}, {"ABC", 6, 11}}},
  };
  for (const Case& c : cases) {
    TypeParam trie;
    add_all(trie, c.keywords);
    EXPECT_EQ(extract(trie, c.text), c.expected) << c.name;
  }
}

TYPED_TEST(KeywordEngineTest, NextKeepsReturningNothingAfterTheEnd) {
  TypeParam trie;
  trie.add_keyword_with_clean_name("York", "Y");
  for (std::string_view text : {"", "nothing here", "York"}) {
    auto extractor = trie.extract_keywords(text);
    while (extractor.next()) {
    }
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(extractor.next().has_value()) << text;
  }
}

TYPED_TEST(KeywordEngineTest, ReplacesLeftmostLongestWithoutOverlap) {
  const struct Case {
    const char* name;
    Pairs keywords;
    std::string text;
    std::string expected;
  } cases[] = {
      {"longest at a start", {{"New", "N"}, {"New York", "NY"}}, "I love New York", "I love NY"},
      {"overlap skipped", {{"ho ho", "H"}}, "ho ho ho", "H ho"},
      {"nested inside a longer match skipped", {{"New York", "NY"}, {"York", "Y"}},
       "New York, York", "NY, Y"},
      {"adjacent matches", {{"well", "W"}, {"-", "D"}}, "well-known", "WDknown"},
      {"at start and end", {{"a", "<A>"}}, "a b a", "<A> b <A>"},
      {"empty clean name removes", {{"York", ""}}, "New York York", "New  "},
      {"longer clean name grows the text", {{"NY", "New York"}}, "NY!", "New York!"},
      {"white space and line breaks kept", {{"b", "B"}}, "a  \n\tb \r\n c", "a  \n\tB \r\n c"},
      {"nothing found", {{"York", "Y"}}, "Yorkshire", "Yorkshire"},
      {"empty trie", {}, "New York", "New York"},
      {"empty text", {{"York", "Y"}}, "", ""},
      {"multi-byte", {{"東京", "Tokyo"}}, "東京へ, 東京.", "Tokyoへ, Tokyo."},
  };
  for (const Case& c : cases) {
    TypeParam trie;
    add_all(trie, c.keywords);
    EXPECT_EQ(trie.replace_keywords(c.text), c.expected) << c.name;
  }
}

TYPED_TEST(KeywordEngineTest, InvalidKeywordThrowsAndChangesNothing) {
  TypeParam trie;
  trie.add_keyword_with_clean_name("New York", "NY");
  const auto before = dump(trie);
  for (const char* keyword : {"", "   ", "\t\n", ".", "...", " . ", "\u00a0", "\u3000."}) {
    try {
      trie.add_keyword_with_clean_name(keyword, "X");
      ADD_FAILURE() << "accepted " << keyword;
    } catch (const InvalidKeyword& e) {
      EXPECT_EQ(std::string(e.what()).rfind("invalid keyword: \"", 0), 0u) << e.what();
    }
  }
  try {
    trie.add_keyword_with_clean_name("", "X");
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "invalid keyword: \"\"");
  }
  try {
    trie.add_keyword_with_clean_name(" \u00a0.", "X");
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "invalid keyword: \" \\u{a0}.\"");
  }
  EXPECT_EQ(dump(trie), before);
}

TYPED_TEST(KeywordEngineTest, BuildsPathsOfSegments) {
  TypeParam trie;
  trie.add_keyword_with_clean_name("New York", "NY");
  EXPECT_EQ(dump(trie), (std::map<std::string, std::string>{
                            {"|New", "-"}, {"|New| ", "-"}, {"|New| |York", "=NY"}}));
  trie.add_keyword_with_clean_name("New", "");  // no new node; an empty name still ends a keyword
  trie.add_keyword_with_clean_name("U.S.", "US");
  EXPECT_EQ(dump(trie), (std::map<std::string, std::string>{{"|New", "="},
                                                            {"|New| ", "-"},
                                                            {"|New| |York", "=NY"},
                                                            {"|U.S", "-"},
                                                            {"|U.S|.", "=US"}}));
}

TYPED_TEST(KeywordEngineTest, ExtendingInStepsGivesTheSameTrie) {
  // Enough keywords to grow the root map several times between the steps.
  std::vector<std::string> storage;
  // (Built with append: GCC 12 misreads "literal" + std::string as overlapping copies.)
  for (int i = 0; i < 3000; ++i) {
    storage.emplace_back("w").append(std::to_string(i));
    storage.emplace_back("w").append(std::to_string(i % 97)).append(" and w").append(std::to_string(i));
  }
  TypeParam at_once, in_steps;
  for (const std::string& keyword : storage) at_once.add_keyword_with_clean_name(keyword, keyword);
  const size_t half = storage.size() / 3;
  std::string text;
  for (size_t i = 0; i < storage.size(); i += 7) text += storage[i] + (i % 2 ? ", " : " and ");
  for (size_t i = 0; i < half; ++i) in_steps.add_keyword_with_clean_name(storage[i], storage[i]);
  const std::vector<Found> early = extract(in_steps, text);
  for (size_t i = half; i < storage.size(); ++i) {
    in_steps.add_keyword_with_clean_name(storage[i], storage[i]);
  }
  EXPECT_EQ(dump(in_steps), dump(at_once));
  const std::vector<Found> all = extract(at_once, text);
  EXPECT_EQ(extract(in_steps, text), all);
  EXPECT_GT(all.size(), early.size());
  EXPECT_EQ(in_steps.replace_keywords(text), at_once.replace_keywords(text));
}

TYPED_TEST(KeywordEngineTest, DeepKeywordIsFreedWithoutRecursion) {
  // 400,000 segments: a recursive teardown would need far more stack than a
  // thread has.
  std::string keyword;
  for (int i = 0; i < 200000; ++i) keyword.append("k").append(std::to_string(i)).append(" ");
  keyword += "end";
  const std::string text = "x " + keyword + " y";
  TypeParam trie;
  trie.add_keyword_with_clean_name(keyword, "deep");
  trie.add_keyword_with_clean_name("k0", "K");
  EXPECT_EQ(extract(trie, text), (std::vector<Found>{{"K", 2, 4}, {"deep", 2, 2 + keyword.size()}}));
}

TYPED_TEST(KeywordEngineTest, MovedTrieKeepsItsKeywords) {
  TypeParam trie;
  trie.add_keyword_with_clean_name("York", "Y");
  TypeParam moved = std::move(trie);
  EXPECT_EQ(extract(moved, "York"), (std::vector<Found>{{"Y", 0, 4}}));
  TypeParam assigned;
  assigned.add_keyword_with_clean_name("New", "N");
  assigned = std::move(moved);
  EXPECT_EQ(extract(assigned, "New York"), (std::vector<Found>{{"Y", 4, 8}}));
}

TEST(IsValidKeywordTest, NeedsACharacterOtherThanWhiteSpaceOrFullStop) {
  const struct {
    const char* keyword;
    bool valid;
  } cases[] = {
      {"", false},         {"   ", false},        {"\t\n", false},         {".", false},
      {"...", false},      {" . ", false},        {"\u00a0", false},       {"\u3000.", false},
      {"\u2028\u205f", false},
      {"a", true},         {"-", true},           {",", true},             {"\u3002", true},
      {"\u200b", true},    {"a.", true},          {" a ", true},           {"\uff0e", true},
      {"\u2026", true},    {"\xff", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(case_sensitive::is_valid_keyword(c.keyword), c.valid) << c.keyword;
    EXPECT_EQ(case_insensitive::is_valid_keyword(c.keyword), c.valid) << c.keyword;
  }
}

TEST(CaseModeTest, ExactKeysAreBytesFoldedKeysAreFoldings) {
  case_sensitive::KeywordProcessor exact;
  case_insensitive::KeywordProcessor folded;
  for (auto [keyword, clean_name] : {std::pair{"Apple", "A"}, std::pair{"APPLE", "B"}}) {
    exact.add_keyword_with_clean_name(keyword, clean_name);
    folded.add_keyword_with_clean_name(keyword, clean_name);
  }
  EXPECT_EQ(extract(exact, "apple pie"), std::vector<Found>{});
  EXPECT_EQ(extract(exact, "Apple APPLE"), (std::vector<Found>{{"A", 0, 5}, {"B", 6, 11}}));
  // One keyword: the form added first stays the key, the last clean name wins.
  EXPECT_EQ(extract(folded, "apple pie"), (std::vector<Found>{{"B", 0, 5}}));
  EXPECT_EQ(dump(folded), (std::map<std::string, std::string>{{"|Apple", "=B"}}));
}

TEST(CaseModeTest, FoldedSpanIsTheTextsOwn) {
  case_insensitive::KeywordProcessor folded;
  folded.add_keyword_with_clean_name("STRASSE", "street");
  folded.add_keyword_with_clean_name("\u212a", "kelvin");
  EXPECT_EQ(extract(folded, "Stra\u00dfe k"), (std::vector<Found>{{"street", 0, 7}, {"kelvin", 8, 9}}));
  EXPECT_EQ(folded.replace_keywords("Die STRA\u1e9eE, die Strasse, the K."),
            "Die street, die street, the kelvin.");
}

TEST(MatcherTest, DispatchesToTheChosenMode) {
  for (bool case_sensitive : {true, false}) {
    Matcher matcher(case_sensitive);
    EXPECT_EQ(matcher.case_sensitive(), case_sensitive);
    matcher.add_keyword_with_clean_name("New York", "NY");
    matcher.add_keyword_with_clean_name("New", "N");
    EXPECT_THROW(matcher.add_keyword_with_clean_name(" ", "X"), InvalidKeyword);
    std::vector<Found> found;
    matcher.for_each_match("new york, New York", [&](const KeywordMatch& m) {
      found.push_back({std::string(m.clean_name), m.start, m.end});
    });
    std::vector<Found> expected = {{"N", 10, 13}, {"NY", 10, 18}};
    if (!case_sensitive) expected.insert(expected.begin(), {{"N", 0, 3}, {"NY", 0, 8}});
    EXPECT_EQ(found, expected);
    EXPECT_EQ(matcher.replace_keywords("New York!"), "NY!");
  }
}

// A text of `bytes` bytes or a little more: words, one in twenty a keyword,
// with a walk-starting word now and then.
std::string long_text(size_t bytes) {
  std::string text;
  for (size_t i = 0; text.size() < bytes; ++i) {
    text += i % 20 == 0 ? "New York " : i % 7 == 0 ? "New Jersey, " : "word ";
  }
  return text;
}

struct Stop {};

TEST(MatcherTest, SearchesPassACheckpointEveryStretchOfText) {
  for (bool case_sensitive : {true, false}) {
    Matcher matcher(case_sensitive);
    matcher.add_keyword_with_clean_name("New York", "NY");
    const std::string text = long_text(10 * kCheckpointBytes + 100);
    std::vector<Found> without, with;
    matcher.for_each_match(text, [&](const KeywordMatch& m) {
      without.push_back({std::string(m.clean_name), m.start, m.end});
    });
    // Each checkpoint notes how far the visits had come: one stretch of text
    // past the previous checkpoint, give or take the gap between two matches
    // (20 words).
    std::vector<size_t> seen_at;
    matcher.for_each_match(
        text,
        [&](const KeywordMatch& m) { with.push_back({std::string(m.clean_name), m.start, m.end}); },
        [&] { seen_at.push_back(with.empty() ? 0 : with.back().end); });
    EXPECT_EQ(with, without);
    EXPECT_EQ(seen_at.size(), text.size() / kCheckpointBytes) << case_sensitive;
    for (size_t i = 1; i < seen_at.size(); ++i) {
      EXPECT_LE(seen_at[i] - seen_at[i - 1], kCheckpointBytes + 20 * 12);
      EXPECT_GE(seen_at[i] - seen_at[i - 1], kCheckpointBytes - 20 * 12);
    }

    size_t calls = 0;
    const std::string replaced = matcher.replace_keywords(text, [&] { ++calls; });
    EXPECT_EQ(replaced, matcher.replace_keywords(text));
    EXPECT_EQ(calls, text.size() / kCheckpointBytes);
  }
}

TEST(MatcherTest, AThrowingCheckpointStopsTheSearchAndLeavesTheMatcherAsItWas) {
  Matcher matcher(false);
  matcher.add_keyword_with_clean_name("New York", "NY");
  const std::string text = long_text(8 * kCheckpointBytes);
  size_t occurrences = 0;
  for (size_t at = text.find("New York"); at != std::string::npos; at = text.find("New York", at + 1)) {
    ++occurrences;
  }
  size_t visits = 0;
  EXPECT_THROW(matcher.for_each_match(
                   text, [&](const KeywordMatch&) { ++visits; }, [] { throw Stop{}; }),
               Stop);
  EXPECT_GT(visits, 0u);
  EXPECT_LT(visits, occurrences / 4);  // stopped at the first checkpoint
  EXPECT_THROW(matcher.replace_keywords(text, [] { throw Stop{}; }), Stop);
  size_t all = 0;
  matcher.for_each_match(text, [&](const KeywordMatch&) { ++all; });
  EXPECT_EQ(all, occurrences);
  EXPECT_EQ(matcher.replace_keywords("new york"), "NY");
}

}  // namespace
}  // namespace libloom
