// The matching engine through Matcher, in both case modes: extraction,
// leftmost-longest selection, replacement, look-up, and keywords added
// between searches.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "case_insensitive/folded_key.h"
#include "case_sensitive/exact_key.h"
#include "engine/segment_trie.h"
#include "found.h"
#include "matcher.h"
#include "named_matcher.h"

namespace libloom {
namespace {

using testing::Found;
using testing::NamedMatcher;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Pairs go in list order, which matters where a keyword is listed twice: the later clean name
// replaces the earlier one.
void add_all(NamedMatcher& matcher, const Pairs& pairs) {
  for (const auto& [keyword, clean_name] : pairs) matcher.add(keyword, clean_name);
}

// Each TEST_P below runs twice, with exact keys (true) and with folded keys (false). A table row
// has one expected result for both modes, so its keywords are spelled as in the text, and no row
// may depend on case.
class KeywordEngineTest : public ::testing::TestWithParam<bool> {
 protected:
  bool case_sensitive() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(BothModes, KeywordEngineTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Exact" : "Folded"; });

// Spans are byte offsets with an exclusive end, and the expected list is in order of start, then
// end. In "un café, 東京." the é takes two bytes and each ideograph three: "un " ends at 3, "café"
// covers 3 to 8, ", " ends at 10 and "東京" covers 10 to 16.
TEST_P(KeywordEngineTest, ExtractsEveryMatchInOrder) {
  const struct Case {
    const char* name;
    Pairs keywords;
    std::string text;
    std::vector<Found> expected;
  } cases[] = {
      {"nested", {{"New", "N"}, {"New York", "NY"}}, "New York", {{"N", 0, 3}, {"NY", 0, 8}}},
      {"nested, added longest first",
       {{"New York", "NY"}, {"New", "N"}},
       "New York",
       {{"N", 0, 3}, {"NY", 0, 8}}},
      {"overlapping", {{"ho ho", "H"}}, "ho ho ho", {{"H", 0, 5}, {"H", 3, 8}}},
      {"ordered by start then end",
       {{"New York", "NY"}, {"York", "Y"}},
       "I love New York",
       {{"NY", 7, 15}, {"Y", 11, 15}}},
      {"an inner match ends before the outer one",
       {{"of the end", "OTE"}, {"the", "T"}, {"end", "E"}},
       "of the end",
       {{"OTE", 0, 10}, {"T", 3, 6}, {"E", 7, 10}}},
      {"suffixes found through failure links",
       {{"a b c d", "ABCD"}, {"b c", "BC"}, {"c", "C"}},
       "a b c e",
       {{"BC", 2, 5}, {"C", 4, 5}}},
      {"not inside a longer word", {{"York", "Y"}}, "Yorkshire York's", {}},
      {"full stop is a segment of its own", {{"York", "Y"}}, "New York.", {{"Y", 4, 8}}},
      {"white space agrees segment for segment", {{"New York", "NY"}}, "New  York", {}},
      {"leading space is part of the keyword", {{" York", "Y"}}, "York New York", {{"Y", 8, 13}}},
      {"cut off by the end of the text", {{"New York City", "NYC"}}, "New York", {}},
      {"at the very end and start", {{"a", "A"}}, "a b a", {{"A", 0, 1}, {"A", 4, 5}}},
      {"repeats", {{"York", "Y"}}, "York York", {{"Y", 0, 4}, {"Y", 5, 9}}},
      {"empty clean name", {{"York", ""}}, "York", {{"", 0, 4}}},
      {"last clean name wins", {{"York", "A"}, {"York", "B"}}, "York", {{"B", 0, 4}}},
      {"punctuation keywords",
       {{"well", "W"}, {"-", "D"}},
       "well-known",
       {{"W", 0, 4}, {"D", 4, 5}}},
      {"empty text", {{"York", "Y"}}, "", {}},
      {"no keywords", {}, "New York", {}},
      {"multi-byte text, byte offsets",
       {{"café", "C"}, {"東京", "T"}},
       "un café, 東京.",
       {{"C", 3, 8}, {"T", 10, 16}}},
      {"line breaks are segments", {{"a\nb", "AB"}}, "a\nb a\n\nb", {{"AB", 0, 3}}},
      {"a deeper path that ends elsewhere",
       {{"a b c", "ABC"}, {"a b", "AB"}},
       "a b d a b c",
       {{"AB", 0, 3}, {"AB", 6, 9}, {"ABC", 6, 11}}},
      {"long keys (over seven bytes)",
       {{"extraordinary measures", "EM"}, {"measures", "M"}},
       "extraordinary measures",
       {{"EM", 0, 22}, {"M", 14, 22}}},
  };
  for (const Case& c : cases) {
    // A fresh matcher for each row, so that no keyword carries over into the next one.
    NamedMatcher matcher(case_sensitive());
    add_all(matcher, c.keywords);
    EXPECT_EQ(matcher.extract(c.text), c.expected) << c.name;
  }
}

// Of the matches that start earliest the longest is taken, and any match that begins before its
// end is passed over. In "ho ho ho" the match 0 to 5 is taken, the one at 3 overlaps it, and the
// rest " ho" is copied as it stands, giving "H ho".
TEST_P(KeywordEngineTest, SelectsAndReplacesLeftmostLongestWithoutOverlap) {
  const struct Case {
    const char* name;
    Pairs keywords;
    std::string text;
    std::string expected;
  } cases[] = {
      {"longest at a start", {{"New", "N"}, {"New York", "NY"}}, "I love New York", "I love NY"},
      {"overlap skipped", {{"ho ho", "H"}}, "ho ho ho", "H ho"},
      {"nested inside a longer match skipped",
       {{"New York", "NY"}, {"York", "Y"}},
       "New York, York",
       "NY, Y"},
      {"adjacent matches", {{"well", "W"}, {"-", "D"}}, "well-known", "WDknown"},
      {"at start and end", {{"a", "<A>"}}, "a b a", "<A> b <A>"},
      {"empty clean name removes", {{"York", ""}}, "New York York", "New  "},
      {"longer clean name grows the text", {{"NY", "New York"}}, "NY!", "New York!"},
      {"white space and line breaks kept", {{"b", "B"}}, "a  \n\tb \r\n c", "a  \n\tB \r\n c"},
      {"nothing found", {{"York", "Y"}}, "Yorkshire", "Yorkshire"},
      {"no keywords", {}, "New York", "New York"},
      {"empty text", {{"York", "Y"}}, "", ""},
      {"multi-byte", {{"東京", "Tokyo"}}, "東京へ, 東京.", "Tokyoへ, Tokyo."},
  };
  for (const Case& c : cases) {
    NamedMatcher matcher(case_sensitive());
    add_all(matcher, c.keywords);
    EXPECT_EQ(matcher.replace(c.text), c.expected) << c.name;
    // The longest selection is what replacement substitutes.
    std::string rebuilt;
    // End of the last match handled; the text before it is already in rebuilt, as itself or as a
    // clean name.
    size_t copied = 0;
    for (const Found& f : matcher.extract_longest(c.text)) {
      // Copies the gap before the match, then the clean name. In "New York, York" the first match
      // sets copied to 8, so the second, at 10, brings ", " along before its "Y". The matches must
      // be in order and apart: with a start below copied the unsigned difference would wrap, the
      // whole rest of the text would be appended and the comparison would fail.
      rebuilt.append(c.text, copied, f.start - copied).append(f.clean_name);
      copied = f.end;
    }
    EXPECT_EQ(rebuilt.append(c.text, copied), c.expected) << c.name;
  }
}

// The no-break space is written as an escape with its code point and the tab as \t, while the
// plain space and the full stop stand for themselves. An empty keyword still shows, as a pair of
// quotes.
TEST(KeywordRulesTest, MessagesQuoteTheRefusedKeywords) {
  EXPECT_EQ(invalid_keyword_message(" \u00a0."), "invalid keyword: \" \\u{a0}.\"");
  const std::vector<std::string> refused = {"", "\t."};
  EXPECT_EQ(invalid_keywords_message(refused), "invalid keywords: [\"\", \"\\t.\"]");
}

TEST_P(KeywordEngineTest, LooksKeywordsUp) {
  NamedMatcher matcher(case_sensitive());
  add_all(matcher, {{"New York", "NY"}, {"York", "Y1"}, {"York", "Y2"}, {"New York City", ""}});
  EXPECT_EQ(matcher.get("New York"), "NY");
  EXPECT_EQ(matcher.get("York"), "Y2");  // the last addition wins
  // An empty clean name is an answer, distinct from the nullopt of an absent keyword.
  EXPECT_EQ(matcher.get("New York City"), "");
  // "New" and "New " are beginnings of stored keywords, and "York City" is the end of one: look-up
  // takes only a whole keyword, segment for segment, so the two spaces of "New  York" fail too.
  for (const char* absent : {"New", "New ", "New  York", "York City", "", " ", "."}) {
    EXPECT_EQ(matcher.get(absent), std::nullopt) << absent;
  }
  EXPECT_EQ(matcher.get("NEW YORK"),
            case_sensitive() ? std::nullopt : std::optional<std::string>("NY"));
}

// Keywords added after a search go to the second trie until it is folded
// in; results must not depend on where a keyword waits.
TEST_P(KeywordEngineTest, AddingBetweenSearchesGivesTheSameResults) {
  std::vector<std::pair<std::string, std::string>> keywords;
  // Each round adds a word and a phrase that starts with one of 97 such words and ends with the
  // new one, so matches nest and phrases share beginnings. Every 13th round renames one of w0 to
  // w6, which is already there by then. That makes 6000 different keywords in 6231 additions.
  for (int i = 0; i < 3000; ++i) {
    keywords.emplace_back(std::string("w").append(std::to_string(i)), std::to_string(i));
    keywords.emplace_back(
        std::string("w").append(std::to_string(i % 97)).append(" and w").append(std::to_string(i)),
        std::string("p").append(std::to_string(i)));
    if (i % 13 == 0) keywords.emplace_back(std::string("w").append(std::to_string(i % 7)), "again");
  }
  std::string text;
  // Every seventh keyword goes into the text, from the whole list, so early searches also meet
  // words whose keywords have not been added yet.
  for (size_t i = 0; i < keywords.size(); i += 7)
    text += keywords[i].first + (i % 2 ? ", " : " and ");
  NamedMatcher at_once(case_sensitive()), in_steps(case_sensitive());
  add_all(at_once, keywords);
  size_t searches = 0;
  for (size_t i = 0; i < keywords.size(); ++i) {
    in_steps.add(keywords[i].first, keywords[i].second);
    // Search now and then, and often near the end, while the second trie is
    // full of recent keywords.
    if (i % 211 == 0 || i + 40 > keywords.size()) {
      (void)in_steps.extract(text);
      ++searches;
    }
    // Looked up right after its addition, the keyword must already answer with its newest name,
    // whether or not a search has come between.
    if (i % 500 == 0) {
      EXPECT_EQ(in_steps.get(keywords[i].first), keywords[i].second) << i;
    }
  }
  // Guards on the test itself: this one and the size check below make sure that there were many
  // searches and that the compared results are not nearly empty.
  EXPECT_GT(searches, 40u);
  const std::vector<Found> all = at_once.extract(text);
  EXPECT_EQ(in_steps.extract(text), all);
  EXPECT_EQ(in_steps.replace(text), at_once.replace(text));
  EXPECT_GT(all.size(), 1000u);
  for (const auto& [keyword, clean_name] : keywords)
    EXPECT_EQ(in_steps.get(keyword), at_once.get(keyword));
}

TEST_P(KeywordEngineTest, AKeywordAddedAgainAfterASearchTakesItsNewName) {
  NamedMatcher matcher(case_sensitive());
  for (int i = 0; i < 100; ++i) matcher.add(std::string("k").append(std::to_string(i)), "old");
  matcher.add("New York", "old");
  EXPECT_EQ(matcher.extract("New York"), (std::vector<Found>{{"old", 0, 8}}));
  matcher.add("New York", "new");  // waits in the second trie, while the old one is linked
  // Exactly one match is expected. Reporting the keyword from both tries would give the span 0 to
  // 8 twice, or still show the old name.
  EXPECT_EQ(matcher.extract("New York"), (std::vector<Found>{{"new", 0, 8}}));
  EXPECT_EQ(matcher.replace("New York!"), "new!");
  EXPECT_EQ(matcher.get("New York"), "new");
}

TEST_P(KeywordEngineTest, DeepKeywordIsFoundInLinearTime) {
  // 400,000 segments in one keyword: neither adding, linking, searching nor
  // freeing may recurse or walk it once per segment.
  std::string keyword;
  // No word occurs twice, so "k0" can match only at the start of the keyword. A step that recursed
  // once per segment would run out of stack at this depth.
  for (int i = 0; i < 200000; ++i) keyword.append("k").append(std::to_string(i)).append(" ");
  keyword += "end";
  const std::string text = "x " + keyword + " y";
  NamedMatcher matcher(case_sensitive());
  matcher.add(keyword, "deep");
  matcher.add("k0", "K");
  // The leading "x " moves both matches to offset 2. They share that start, so the shorter one
  // comes first although the longer keyword was added first.
  EXPECT_EQ(matcher.extract(text),
            (std::vector<Found>{{"K", 2, 4}, {"deep", 2, 2 + keyword.size()}}));
}

// One character that counts is enough, as in "a.". White space includes the Unicode spaces and the
// line separator, but not the zero width space U+200B. Only the ASCII full stop is discounted: the
// ideographic and full-width ones and the ellipsis make valid keywords, and so does a byte that is
// not valid UTF-8.
TEST(IsValidKeywordTest, NeedsACharacterOtherThanWhiteSpaceOrFullStop) {
  const struct {
    const char* keyword;
    bool valid;
  } cases[] = {
      {"", false},       {"   ", false},     {"\t\n", false},
      {".", false},      {"...", false},     {" . ", false},
      {"\u00a0", false}, {"\u3000.", false}, {"\u2028\u205f", false},
      {"a", true},       {"-", true},        {",", true},
      {"\u3002", true},  {"\u200b", true},   {"a.", true},
      {" a ", true},     {"\uff0e", true},   {"\u2026", true},
      {"\xff", true},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::is_valid_keyword(c.keyword), c.valid) << c.keyword;
}

TEST(CaseModeTest, ExactKeysAreBytesFoldedKeysAreFoldings) {
  NamedMatcher exact(true), folded(false);
  // Two spellings of one word: the exact matcher holds them as two keywords, the folded one as a
  // single keyword.
  for (auto [keyword, clean_name] : {std::pair{"Apple", "A"}, std::pair{"APPLE", "B"}}) {
    exact.add(keyword, clean_name);
    folded.add(keyword, clean_name);
  }
  EXPECT_EQ(exact.extract("apple pie"), std::vector<Found>{});
  EXPECT_EQ(exact.extract("Apple APPLE"), (std::vector<Found>{{"A", 0, 5}, {"B", 6, 11}}));
  // One keyword: the last clean name wins.
  EXPECT_EQ(folded.extract("apple pie"), (std::vector<Found>{{"B", 0, 5}}));
}

// Keyword and match may differ in length, and the span is measured in the searched text. The
// Kelvin sign takes three bytes, but the "k" it matches covers only 8 to 9. The sharp s equals
// "ss", and the final sigma equals the other sigmas.
TEST(CaseModeTest, FoldedSpanIsTheTextsOwn) {
  NamedMatcher folded(false);
  folded.add("STRASSE", "street");
  folded.add("\u212a", "kelvin");
  folded.add("σίσυφος", "Sisyphus");
  EXPECT_EQ(folded.extract("Stra\u00dfe k ΣΊΣΥΦΟΣ"),
            (std::vector<Found>{{"street", 0, 7}, {"kelvin", 8, 9}, {"Sisyphus", 10, 24}}));
  EXPECT_EQ(folded.replace("Die STRA\u1e9eE, die Strasse, the K."),
            "Die street, die street, the kelvin.");
  EXPECT_EQ(folded.get("strasse"), "street");
  EXPECT_EQ(folded.get("k"), "kelvin");
}

TEST(MatcherTest, DispatchesToTheChosenMode) {
  for (bool case_sensitive : {true, false}) {
    Matcher matcher(MatchOptions{.case_sensitive = case_sensitive});
    EXPECT_EQ(matcher.options().case_sensitive, case_sensitive);
    matcher.add("New York", 1);
    matcher.add("New", 2);
    std::vector<KeywordMatch> found;
    matcher.for_each_match("new york, New York",
                           [&](const KeywordMatch& m) { found.push_back(m); });
    // The lower-case "new york" at 0 counts only with folding, and its two matches then go in
    // front because matches arrive in text order. Both matches at 10 share a start, so the
    // shorter, id 2, comes first.
    std::vector<KeywordMatch> expected = {{2, 10, 13}, {1, 10, 18}};
    if (!case_sensitive) expected.insert(expected.begin(), {{2, 0, 3}, {1, 0, 8}});
    EXPECT_EQ(found, expected);
    // Had the shorter "New" been chosen, the result would be "N York!".
    EXPECT_EQ(
        matcher.replace_keywords("New York!", [](KeywordId id) { return id == 1 ? "NY" : "N"; }),
        "NY!");
    EXPECT_EQ(matcher.find("New York"), std::optional<KeywordId>(1));
  }
}

TEST(MatcherTest, CheckpointIsCalledAsTheTextGoesByAndCanStopTheSearch) {
  Matcher matcher(MatchOptions{.case_sensitive = true});
  matcher.add("word", 0);
  std::string text;
  while (text.size() < 5 * kCheckpointBytes) text += "word, and more ";
  size_t checkpoints = 0, matches = 0;
  matcher.for_each_match(
      text, [&](const KeywordMatch&) { ++matches; }, [&] { ++checkpoints; });
  // The text is at most 14 bytes longer than five stretches. The range leaves open whether a
  // checkpoint is still made at the very end.
  EXPECT_GE(checkpoints, 4u);
  EXPECT_LE(checkpoints, 5u);
  struct Stop {};
  size_t before_stop = 0;
  // The exception must reach the caller unchanged. Stop is local to the test, so nothing else can
  // satisfy the expectation.
  EXPECT_THROW(matcher.for_each_match(
                   text, [&](const KeywordMatch&) { ++before_stop; }, [] { throw Stop{}; }),
               Stop);
  EXPECT_LT(before_stop, matches);
  // The matcher is as it was.
  size_t again = 0;
  matcher.for_each_match(text, [&](const KeywordMatch&) { ++again; });
  EXPECT_EQ(again, matches);
}

// A text of `bytes` bytes or a little more: words, one in twenty a keyword,
// with a word that starts another keyword's path now and then.
std::string long_text(size_t bytes) {
  std::string text;
  // The test for 20 comes first, so i = 140 gives the keyword although 7 divides it as well. The
  // longest piece has 12 bytes, so the text exceeds the requested size by at most 11, and two
  // keywords in a row start less than 20 * 12 bytes apart.
  for (size_t i = 0; text.size() < bytes; ++i) {
    text += i % 20 == 0 ? "New York " : i % 7 == 0 ? "New Jersey, " : "word ";
  }
  return text;
}

TEST(MatcherTest, SearchesPassACheckpointEveryStretchOfText) {
  for (bool case_sensitive : {true, false}) {
    NamedMatcher named(case_sensitive);
    named.add("New York", "NY");
    const Matcher& matcher = named.matcher();
    // The extra 100 bytes put the end of the text past the tenth stretch boundary, so that the
    // tenth checkpoint does not hang on the very last byte.
    const std::string text = long_text(10 * kCheckpointBytes + 100);
    const std::vector<Found> without = named.extract(text);
    // Each checkpoint notes how far the matches had come: one stretch of
    // text past the previous checkpoint, give or take the gap between two
    // matches (20 words).
    std::vector<size_t> seen_at;
    std::vector<KeywordMatch> with;
    matcher.for_each_match(
        text, [&](const KeywordMatch& m) { with.push_back(m); },
        [&] { seen_at.push_back(with.empty() ? 0 : with.back().end); });
    // An assertion, since the distances below mean nothing if matches were lost or doubled when
    // the checkpoint was added.
    ASSERT_EQ(with.size(), without.size());
    EXPECT_EQ(seen_at.size(), text.size() / kCheckpointBytes) << case_sensitive;
    // At each checkpoint the latest match lies less than one gap behind the place reached. The
    // distance between two readings can therefore differ from a stretch by at most one gap, 20 *
    // 12 bytes, either way.
    for (size_t i = 1; i < seen_at.size(); ++i) {
      EXPECT_LE(seen_at[i] - seen_at[i - 1], kCheckpointBytes + 20 * 12);
      EXPECT_GE(seen_at[i] - seen_at[i - 1], kCheckpointBytes - 20 * 12);
    }
    size_t calls = 0;
    // There is one keyword, so the id is ignored. The view points to a literal, which outlives the
    // call.
    const auto name_of = [](KeywordId) { return std::string_view("NY"); };
    const std::string replaced = matcher.replace_keywords(text, name_of, [&] { ++calls; });
    EXPECT_EQ(replaced, named.replace(text));
    EXPECT_EQ(calls, text.size() / kCheckpointBytes);
  }
}

TEST(MatcherTest, AThrowingCheckpointStopsTheSearchAndLeavesTheMatcherAsItWas) {
  struct Stop {};
  NamedMatcher named(false);
  named.add("New York", "NY");
  const Matcher& matcher = named.matcher();
  const std::string text = long_text(8 * kCheckpointBytes);
  size_t occurrences = 0;
  // Counts the keyword with a plain string search, independent of the engine. The text spells it
  // in one way only, so the folded matcher must arrive at the same number.
  for (size_t at = text.find("New York"); at != std::string::npos;
       at = text.find("New York", at + 1)) {
    ++occurrences;
  }
  size_t visits = 0;
  EXPECT_THROW(matcher.for_each_match(
                   text, [&](const KeywordMatch&) { ++visits; }, [] { throw Stop{}; }),
               Stop);
  // Matches must be handed over while the text is being read: if they were held back until the
  // end, the throw would come before the first visit.
  EXPECT_GT(visits, 0u);
  // The text has eight stretches, so about an eighth of the matches precede the first checkpoint;
  // a quarter leaves room for the uneven spacing.
  EXPECT_LT(visits, occurrences / 4);  // stopped at the first checkpoint
  const auto name_of = [](KeywordId) { return std::string_view("NY"); };
  EXPECT_THROW(matcher.replace_keywords(text, name_of, [] { throw Stop{}; }), Stop);
  EXPECT_EQ(named.extract(text).size(), occurrences);
  EXPECT_EQ(named.replace("new york"), "NY");
}

TEST(MatcherTest, AnInterruptedLinkIsRedoneByTheNextSearch) {
  struct Stop {};
  for (bool case_sensitive : {true, false}) {
    NamedMatcher named(case_sensitive);
    std::string text;
    // Each keyword adds three nodes, about 900,000 in all. Linking has to be long enough to reach
    // a second checkpoint, or nothing would be thrown below.
    for (int i = 0; i < 300000; ++i)
      named.add(std::string("k").append(std::to_string(i)).append(" x"), "n");
    named.add("find me", "found");
    const Matcher& matcher = named.matcher();
    ASSERT_TRUE(matcher.needs_link());
    size_t calls = 0;
    EXPECT_THROW(matcher.link([&] {
      if (++calls == 2) throw Stop{};
    }),
                 Stop);
    // A link that was cut short must still count as undone; otherwise the next search would walk a
    // half-linked automaton.
    EXPECT_TRUE(matcher.needs_link());
    // The first and the last of the numbered keywords and the one added after them are all found,
    // so the second attempt covered the whole trie.
    EXPECT_EQ(named.extract("k7 x, find me, k299999 x"),
              (std::vector<Found>{{"n", 0, 4}, {"found", 6, 13}, {"n", 15, 24}}));
    EXPECT_FALSE(matcher.needs_link());
  }
}

// A keyword of `words` words ("w0 w1 w2 ..."), the last one `last`.
std::string long_keyword(size_t words, const std::string& last) {
  std::string keyword;
  // The condition leaves room for the last word and cannot wrap when words is 0. The numbers start
  // again after w999, so the same segments recur at many depths, each time under another parent.
  for (size_t i = 0; i + 1 < words; ++i)
    keyword.append("w").append(std::to_string(i % 1000)).append(" ");
  return keyword.append(last);
}

TEST(SegmentTrieTest, LongKeywordsSharingPathsAreFoundWhetherLinkedOrNot) {
  // Paths that part after thousands of segments, one inside another, and a
  // folded form that only the case-folding trie equals: each walk guesses
  // where the next edges hang, and must find exactly what exists.
  for (bool linked : {false, true}) {
    engine::SegmentTrie<case_insensitive::FoldedKey> trie;
    // The first two keywords share 19,999 words and the space after each, and part only at "end"
    // and "other".
    const std::string first = long_keyword(20000, "end");
    const std::string second = long_keyword(20000, "other end");
    const std::string prefix = long_keyword(9000, "w8999");
    // Ends at the first segment of the longer paths, so a walk passes a node that ends a keyword
    // and must go on.
    trie.add("w0", 4);
    trie.add(first, 1);
    trie.add(second, 2);
    trie.add(prefix, 3);
    if (linked) trie.link();
    EXPECT_EQ(trie.find(first), std::optional<KeywordId>(1));
    EXPECT_EQ(trie.find(second), std::optional<KeywordId>(2));
    EXPECT_EQ(trie.find(prefix), std::optional<KeywordId>(3));
    EXPECT_EQ(trie.find("W0"), std::optional<KeywordId>(4));
    std::string upper = first;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(trie.find(upper), std::optional<KeywordId>(1));
    // One step beyond a stored keyword: look-up must answer nothing, not fall back on the keyword
    // it has just passed.
    EXPECT_EQ(trie.find(first + " w1"), std::nullopt);
    // Agrees with the first keyword up to the last segment, where "en" is only the beginning of
    // "end".
    EXPECT_EQ(trie.find(long_keyword(20000, "en")), std::nullopt);
    EXPECT_EQ(trie.find(long_keyword(15000, "w14999")), std::nullopt);  // a path, no keyword
  }
}

TEST(SegmentTrieTest, LongKeywordsCallTheCheckpointAndAThrowLeavesNoKeyword) {
  struct Stop {};
  // A word and its space take 3 to 5 bytes, 4.89 on average over a full cycle of 1000 words, so
  // the keyword fills a little less than eight stretches. The ranges of calls below rest on that.
  const std::string keyword = long_keyword(8 * engine::kKeywordCheckpointBytes / 5, "end");
  engine::SegmentTrie<case_sensitive::ExactKey> trie;
  // Its three segments begin the long keyword as well, so a stopped addition works on a path that
  // this keyword uses.
  trie.add("w0 w1", 7);
  const size_t nodes = trie.node_count();
  // The first checkpoint comes before the trie changes; a later one, as the
  // path is laid, leaves only nodes that end no keyword.
  for (size_t stop_at : {size_t{1}, size_t{12}}) {
    size_t calls = 0;
    EXPECT_THROW(trie.add(keyword, 1,
                          [&] {
                            if (++calls == stop_at) throw Stop{};
                          }),
                 Stop);
    if (stop_at == 1) {
      EXPECT_EQ(trie.node_count(), nodes);
    }
    EXPECT_EQ(trie.find(keyword), std::nullopt);
    EXPECT_EQ(trie.find("w0 w1"), std::optional<KeywordId>(7));
  }
  size_t calls = 0;
  // The addition now runs over whatever the stopped one left and must still complete the keyword.
  trie.add(keyword, 1, [&] { ++calls; });
  EXPECT_GE(calls, 8u);  // once per stretch, in each of its two cuts
  EXPECT_LE(calls, 16u);
  calls = 0;
  EXPECT_EQ(trie.find(keyword, [&] { ++calls; }), std::optional<KeywordId>(1));
  EXPECT_GE(calls, 7u);
  EXPECT_LE(calls, 8u);
  EXPECT_THROW(trie.find(keyword, [] { throw Stop{}; }), Stop);
  EXPECT_EQ(trie.find("w0 w1"), std::optional<KeywordId>(7));
}

TEST(SegmentTrieTest, BuildsPathsOfSegments) {
  engine::SegmentTrie<case_sensitive::ExactKey> trie;
  trie.add("New York", 1);
  EXPECT_EQ(trie.node_count(), 4u);  // the root, "New", " ", "York"
  EXPECT_EQ(trie.find("New York"), std::optional<KeywordId>(1));
  EXPECT_EQ(trie.find("New"), std::nullopt);
  trie.add("New", 2);  // no new node; the node of "New" now ends a keyword
  EXPECT_EQ(trie.node_count(), 4u);
  EXPECT_EQ(trie.find("New"), std::optional<KeywordId>(2));
  trie.add("U.S.", 3);  // "U.S" and "."
  EXPECT_EQ(trie.node_count(), 6u);
  // The deepest path is "New York" with three segments; the root does not count.
  EXPECT_EQ(trie.max_depth(), 3u);
}

TEST(SegmentTrieTest, LinksFailuresAndOutputs) {
  engine::SegmentTrie<case_insensitive::FoldedKey> trie;
  trie.add("a b c", 1);
  trie.add("b c", 2);
  trie.add("B", 3);
  // Failure links and outputs are read below, so linking must follow the last addition.
  trie.link();
  // "a b c" fails to "b c", which ends a keyword; "a b" fails to "b" (3).
  using Edges = engine::EdgeTable<case_insensitive::FoldedKey>;
  // Follows the edges from the root, node 0, and returns the node at the end of the path. A child
  // carries its node number above the flag bits, hence the shift, and 0 means that there is no
  // such edge.
  auto node_of = [&](std::initializer_list<const char*> path) {
    uint32_t node = 0;
    for (const char* segment : path) {
      const uint32_t child = trie.edges().find(
          node, engine::EdgeKey::of(segment, case_insensitive::FoldedKey::hash_of(segment)));
      EXPECT_NE(child, 0u) << segment;
      node = child >> Edges::kFlagBits;
    }
    return node;
  };
  const uint32_t abc = node_of({"a", " ", "b", " ", "c"}), bc = node_of({"b", " ", "c"});
  // "B" folds to "b" and so ends at the node that "b c" had already made; this is why that node
  // ends keyword 3.
  const uint32_t ab = node_of({"a", " ", "b"}), b = node_of({"b"});
  EXPECT_EQ(trie.node(abc).fail >> Edges::kFlagBits, bc);
  // Output is a plain node number, whereas fail carries flag bits like a child. It names the
  // nearest shorter suffix that ends a keyword.
  EXPECT_EQ(trie.node(abc).output, bc);
  EXPECT_EQ(trie.node(ab).fail >> Edges::kFlagBits, b);
  EXPECT_EQ(trie.node(ab).output, b);
  // The node ends keyword 2 itself, but output tells only of shorter suffixes. No path in the trie
  // starts with " " or "c", so there is none.
  EXPECT_EQ(trie.node(bc).output, engine::SegmentTrie<case_insensitive::FoldedKey>::kNoNode);
}

}  // namespace
}  // namespace libloom
