// MatchOptions is how a processor matches its keywords, as one value: the
// constructor's arguments give it, the matcher takes it (and chooses its
// key kind from it, in matcher.h alone), a saved file's header stores it
// (saved/layout.h converts it to and from the header's flags) and a pickle
// carries it (lib/py_methods.cc converts it to and from the constructor's
// arguments). For now it holds the case mode.
//
//   MatchOptions options{.case_sensitive = true};
//   Matcher matcher(options);
//
// A plain value: copy it freely, from any thread.
#ifndef LIBLOOM_ENGINE_MATCH_OPTIONS_H_
#define LIBLOOM_ENGINE_MATCH_OPTIONS_H_

namespace libloom {
namespace engine {

struct MatchOptions {
  // Exact matching when true; full case folding (C and F mappings) when false.
  bool case_sensitive = false;

  friend bool operator==(const MatchOptions&, const MatchOptions&) = default;
};

}  // namespace engine

using engine::MatchOptions;

}  // namespace libloom

#endif  // LIBLOOM_ENGINE_MATCH_OPTIONS_H_
