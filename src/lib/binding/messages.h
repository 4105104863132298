// The texts of the TypeErrors that argument matching and conversion raise,
// kept apart from any Python object so that they can be tested on their own.
// `member` is a member's full name, e.g. "PyKeywordProcessor.add_keyword()".
#ifndef LIBLOOM_LIB_BINDING_MESSAGES_H_
#define LIBLOOM_LIB_BINDING_MESSAGES_H_

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace libloom::binding {

// The pieces joined into one string. (Appending, rather than operator+ on
// temporaries, also keeps g++ 12's -Wrestrict false positive away.)
inline std::string concat(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (std::string_view piece : pieces) text.append(piece);
  return text;
}

// As CPython words it for a function of Python code: "<member> takes 1
// positional argument but 2 were given"; with optional positional parameters
// "takes from <required> to <positional> positional arguments"; and when
// keyword-only parameters were given too, "but 2 positional arguments (and 1
// keyword-only argument) were given".
inline std::string too_many_positional_message(std::string_view member, size_t required,
                                               size_t positional, size_t given,
                                               size_t keyword_only_given = 0) {
  const bool range = required < positional;
  const std::string takes =
      range ? concat({"from ", std::to_string(required), " to ", std::to_string(positional)})
            : std::to_string(positional);
  const bool plural = range || positional != 1;
  std::string given_part = std::to_string(given);
  if (keyword_only_given > 0) {
    given_part.append(
        concat({given == 1 ? " positional argument" : " positional arguments", " (and ",
                std::to_string(keyword_only_given),
                keyword_only_given == 1 ? " keyword-only argument)" : " keyword-only arguments)"}));
  }
  return concat({member, " takes ", takes,
                 plural ? " positional arguments" : " positional argument", " but ", given_part,
                 given == 1 && keyword_only_given == 0 ? " was given" : " were given"});
}

inline std::string multiple_values_message(std::string_view member, std::string_view name) {
  return concat({member, " got multiple values for argument '", name, "'"});
}

// "<member> missing 2 required positional arguments: 'a' and 'b'"; the names
// read 'a' / 'a' and 'b' / 'a', 'b', and 'c'.
inline std::string missing_arguments_message(std::string_view member,
                                             std::span<const std::string_view> names) {
  std::string message = concat(
      {member, " missing ", std::to_string(names.size()),
       names.size() == 1 ? " required positional argument: " : " required positional arguments: "});
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0)
      message.append(names.size() == 2 ? " and " : i + 1 == names.size() ? ", and " : ", ");
    message.append(concat({"'", names[i], "'"}));
  }
  return message;
}

// "'<type_name>' object cannot be converted to '<accepted>'".
inline std::string conversion_message(std::string_view type_name, std::string_view accepted) {
  return concat({"'", type_name, "' object cannot be converted to '", accepted, "'"});
}

// Prefixes a conversion message with the argument it is about.
inline std::string argument_message(std::string_view name, std::string_view message) {
  return concat({"argument '", name, "': ", message});
}

}  // namespace libloom::binding

#endif  // LIBLOOM_LIB_BINDING_MESSAGES_H_
