// Found: one keyword occurrence as the engine tests compare them, its clean
// name and byte span (end exclusive), ordered by start and then end.
#ifndef LIBLOOM_TESTS_CPP_FOUND_H_
#define LIBLOOM_TESTS_CPP_FOUND_H_

#include <cstddef>
#include <ostream>
#include <string>

namespace libloom::testing {

struct Found {
  std::string clean_name;
  size_t start;
  size_t end;
  friend bool operator==(const Found&, const Found&) = default;
  friend bool operator<(const Found& a, const Found& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  }
};

inline std::ostream& operator<<(std::ostream& os, const Found& f) {
  return os << "(\"" << f.clean_name << "\", " << f.start << ", " << f.end << ")";
}

}  // namespace libloom::testing

#endif  // LIBLOOM_TESTS_CPP_FOUND_H_
