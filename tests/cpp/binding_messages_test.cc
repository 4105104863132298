// The argument-matching messages of the Python binding, including the forms
// that no member of PyKeywordProcessor can reach (one positional argument
// given, three missing names).
#include "lib/binding/messages.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace libloom::binding {
namespace {

// Already carries the "()", and the messages built from it begin with it verbatim. The expected
// strings spell it out again, so a change here must be repeated in them.
constexpr std::string_view kMember = "PyKeywordProcessor.f()";

// The numbers after the member are the fewest and the most positional arguments accepted, then how
// many were given. Equal bounds print as one number, different ones as "from 0 to 1".
TEST(BindingMessagesTest, TooManyPositional) {
  EXPECT_EQ(too_many_positional_message(kMember, 1, 1, 2),
            "PyKeywordProcessor.f() takes 1 positional argument but 2 were given");
  // Noun and verb agree with different counts: "arguments" follows the limit of 0, "was" the
  // single argument given.
  EXPECT_EQ(too_many_positional_message(kMember, 0, 0, 1),
            "PyKeywordProcessor.f() takes 0 positional arguments but 1 was given");
  // A range takes the plural noun even when its upper bound is 1.
  EXPECT_EQ(too_many_positional_message(kMember, 0, 1, 2),
            "PyKeywordProcessor.f() takes from 0 to 1 positional arguments but 2 were given");
  EXPECT_EQ(too_many_positional_message(kMember, 1, 2, 3),
            "PyKeywordProcessor.f() takes from 1 to 2 positional arguments but 3 were given");
}

// With keyword-only parameters named too, CPython counts them apart.
TEST(BindingMessagesTest, TooManyPositionalWithKeywordOnlyGiven) {
  // The optional last argument counts the keyword-only arguments given; without it the parenthesis
  // is left out.
  EXPECT_EQ(too_many_positional_message(kMember, 1, 1, 2, 1),
            "PyKeywordProcessor.f() takes 1 positional argument but 2 positional arguments "
            "(and 1 keyword-only argument) were given");
  // The verb stays "were" although one positional argument was given, unlike the form without a
  // parenthesis; each noun still follows its own count.
  EXPECT_EQ(too_many_positional_message(kMember, 0, 0, 1, 2),
            "PyKeywordProcessor.f() takes 0 positional arguments but 1 positional argument "
            "(and 2 keyword-only arguments) were given");
}

TEST(BindingMessagesTest, KeywordProblems) {
  EXPECT_EQ(multiple_values_message(kMember, "word"),
            "PyKeywordProcessor.f() got multiple values for argument 'word'");
}

TEST(BindingMessagesTest, MissingNamesAreJoinedAsInEnglish) {
  const struct {
    // The number in the message comes from the length of this list. Two names are joined by "and"
    // alone; from three on, a comma also precedes it.
    std::vector<std::string_view> names;
    std::string_view message;
  } cases[] = {
      {{"a"}, "PyKeywordProcessor.f() missing 1 required positional argument: 'a'"},
      {{"a", "b"}, "PyKeywordProcessor.f() missing 2 required positional arguments: 'a' and 'b'"},
      {{"a", "b", "c"},
       "PyKeywordProcessor.f() missing 3 required positional arguments: 'a', 'b', and 'c'"},
      {{"a", "b", "c", "d"},
       "PyKeywordProcessor.f() missing 4 required positional arguments: 'a', 'b', 'c', and 'd'"},
  };
  for (const auto& c : cases) EXPECT_EQ(missing_arguments_message(kMember, c.names), c.message);
}

TEST(BindingMessagesTest, Conversion) {
  // The two functions nest: the inner one words the type mismatch, the outer one puts the
  // parameter's name before it.
  EXPECT_EQ(argument_message("text", conversion_message("int", "str")),
            "argument 'text': 'int' object cannot be converted to 'str'");
  EXPECT_EQ(conversion_message("<failed to extract type name>", "tuple"),
            "'<failed to extract type name>' object cannot be converted to 'tuple'");
}

}  // namespace
}  // namespace libloom::binding
