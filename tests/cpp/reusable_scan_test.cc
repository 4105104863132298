// Matcher::Scanner, one scan reused for text after text, finds what a fresh
// search of each text finds: nothing of one text's state (waiting matches,
// live walks of recent keywords, the window) carries into the next.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "matcher.h"

namespace libloom {
namespace {

std::vector<KeywordMatch> fresh(const Matcher& matcher, std::string_view text, bool longest) {
  std::vector<KeywordMatch> found;
  const auto keep = [&](const KeywordMatch& match) { found.push_back(match); };
  if (longest) {
    matcher.for_each_longest_match(text, keep, [] {});
  } else {
    matcher.for_each_match(text, keep, [] {});
  }
  return found;
}

TEST(ReusableScanTest, FindsInEachTextWhatAFreshSearchFinds) {
  const std::vector<std::string> texts = {
      "New York City is in New York",
      "",
      "ho ho ho ho",
      "york city new",
      "Köln und KÖLN",
      std::string(5000, 'x') + " new york " + std::string(3, ' '),
      "new",
      "city york new york city",
  };
  for (const bool case_sensitive : {false, true}) {
    Matcher matcher(MatchOptions{.case_sensitive = case_sensitive});
    KeywordId id = 1;
    for (const char* keyword : {"new", "new york", "york city", "new york city", "ho ho", "köln"}) {
      matcher.add(keyword, id++);
    }
    for (int filler = 0; filler < 40; ++filler)
      matcher.add("filler " + std::to_string(filler), id++);
    matcher.link([] {});
    // Added after the link, few enough to wait as recent keywords, which a
    // scan walks from every start.
    matcher.add("city", id++);
    matcher.add("york", id++);
    ASSERT_FALSE(matcher.needs_link());
    for (const bool longest : {false, true}) {
      Matcher::Scanner scanner(matcher);
      for (const std::string& text : texts) {
        std::vector<KeywordMatch> reused;
        const auto keep = [&](const KeywordMatch& match) { reused.push_back(match); };
        if (longest) {
          scanner.for_each_longest_match(text, keep, [] {});
        } else {
          scanner.for_each_match(text, keep, [] {});
        }
        EXPECT_EQ(reused, fresh(matcher, text, longest))
            << text << " case_sensitive=" << case_sensitive;
      }
    }
  }
}

}  // namespace
}  // namespace libloom
