#include "lib/py_methods.h"

#include <span>
#include <string>
#include <vector>

#include "lib/binding/iteration.h"
#include "lib/binding/messages.h"
#include "lib/binding/python_error.h"
#include "lib/binding/results.h"
#include "lib/char_positions.h"
#include "shared/quoted.h"

namespace libloom::py_methods {
namespace {

using binding::for_each_item;
using binding::make_int;
using binding::make_list;
using binding::make_str;
using binding::make_tuple;
using binding::raise;
using binding::set_item;
using binding::to_pair;
using binding::to_str;

// An item of an iterable as UTF-8; a TypeError for it names no argument.
std::string_view item_str(PyObject* item) { return to_str(item, nullptr).utf8; }

void raise_if_any_refused(const std::vector<std::string>& refused) {
  if (!refused.empty()) raise(PyExc_ValueError, binding::concat({"invalid keywords: ", quoted_list(refused)}));
}

OwnedRef clean_name_list(PyKeywordProcessor& processor, std::span<const KeywordMatch> matches) {
  OwnedRef list = make_list(matches.size());
  for (size_t i = 0; i < matches.size(); ++i) {
    set_item(list.get(), i, processor.clean_name_str(matches[i].clean_name));
  }
  return list;
}

OwnedRef span_tuple(PyKeywordProcessor& processor, std::string_view clean_name, size_t start,
                    size_t end) {
  return make_tuple(processor.clean_name_str(clean_name), make_int(start), make_int(end));
}

// The matches of `text` as span tuples in character positions.
OwnedRef span_list(PyKeywordProcessor& processor, StrView text,
                   std::span<const KeywordMatch> matches) {
  OwnedRef list = make_list(matches.size());
  if (text.is_ascii()) {
    for (size_t i = 0; i < matches.size(); ++i) {
      const KeywordMatch& match = matches[i];
      set_item(list.get(), i, span_tuple(processor, match.clean_name, match.start, match.end));
    }
    return list;
  }
  // Starts never decrease, so one cursor walks the text once; an end is
  // counted from its own start, over the occurrence alone.
  CharacterCursor cursor(text.utf8);
  for (size_t i = 0; i < matches.size(); ++i) {
    const KeywordMatch& match = matches[i];
    const size_t start = cursor.position_of(match.start);
    const size_t end =
        start + count_characters(text.utf8.substr(match.start, match.end - match.start));
    set_item(list.get(), i, span_tuple(processor, match.clean_name, start, end));
  }
  return list;
}

// Runs `per_text` over each str item of `texts`, one at a time, and collects
// its lists in one list.
template <class PerText>
OwnedRef for_each_text(PyObject* texts, PerText&& per_text) {
  OwnedRef results = make_list(0);
  for_each_item(texts, [&](PyObject* item) {
    binding::append(results.get(), per_text(to_str(item, nullptr)));
  });
  return results;
}

}  // namespace

std::unique_ptr<PyKeywordProcessor> make_processor(bool case_sensitive) {
  return std::make_unique<PyKeywordProcessor>(case_sensitive);
}

OwnedRef case_sensitive(PyKeywordProcessor& processor) {
  return binding::make_bool(processor.case_sensitive());
}

size_t length(PyKeywordProcessor& processor) { return processor.size(); }

OwnedRef repr(PyKeywordProcessor&) { return make_str("<KeywordProcessor()>"); }

OwnedRef add_keyword(PyKeywordProcessor& processor, std::string_view word,
                     std::optional<std::string_view> clean_name) {
  if (!processor.add_keyword(word, clean_name)) {
    raise(PyExc_ValueError, binding::concat({"invalid keyword: ", quoted(word)}));
  }
  return binding::none();
}

OwnedRef add_keywords_from_iter(PyKeywordProcessor& processor, PyObject* words) {
  std::vector<std::string> refused;
  size_t added = 0;
  for_each_item(words, [&](PyObject* item) {
    const std::string_view word = item_str(item);
    if (processor.add_keyword(word, std::nullopt)) {
      ++added;
    } else {
      refused.emplace_back(word);
    }
  });
  raise_if_any_refused(refused);
  return make_int(added);
}

OwnedRef add_keywords_with_clean_name_from_iter(PyKeywordProcessor& processor, PyObject* words) {
  std::vector<std::string> refused;
  for_each_item(words, [&](PyObject* item) {
    const auto [word_object, clean_name_object] = to_pair(item);
    const std::string_view word = item_str(word_object);
    const std::string_view clean_name = item_str(clean_name_object);
    if (!processor.add_keyword(word, clean_name)) refused.emplace_back(word);
  });
  raise_if_any_refused(refused);
  return binding::none();
}

OwnedRef extract_keywords(PyKeywordProcessor& processor, std::string_view text) {
  std::vector<KeywordMatch> matches;
  processor.extract_keywords(text, matches);
  return clean_name_list(processor, matches);
}

OwnedRef extract_keywords_from_list(PyKeywordProcessor& processor, PyObject* texts) {
  std::vector<KeywordMatch> matches;  // reused for every text
  return for_each_text(texts, [&](StrView text) {
    processor.extract_keywords(text.utf8, matches);
    return clean_name_list(processor, matches);
  });
}

OwnedRef extract_keywords_with_span(PyKeywordProcessor& processor, StrView text) {
  std::vector<KeywordMatch> matches;
  processor.extract_keywords(text.utf8, matches);
  return span_list(processor, text, matches);
}

OwnedRef extract_keywords_with_span_from_list(PyKeywordProcessor& processor, PyObject* texts) {
  std::vector<KeywordMatch> matches;  // reused for every text
  return for_each_text(texts, [&](StrView text) {
    processor.extract_keywords(text.utf8, matches);
    return span_list(processor, text, matches);
  });
}

OwnedRef replace_keywords(PyKeywordProcessor& processor, std::string_view text) {
  return make_str(processor.replace_keywords(text));
}

}  // namespace libloom::py_methods
