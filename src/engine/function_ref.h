// FunctionRef<R(Args...)> is a non-owning reference to anything callable
// with that signature: an object pointer and one function pointer. The
// matcher hands its callers' match sinks and checkpoints to the engine
// through it, so that the scan loops, large and instantiated per key kind
// and per segment source, are compiled once per kind rather than once per
// caller's sink type as well; a match then costs one indirect call, against
// the output that each match builds anyway.
//
//   auto visit = [&](const KeywordMatch& m) { ... };
//   const FunctionRef<void(const KeywordMatch&)> sink(visit);
//   index.scan(text, sink, checkpoint);
//
// The callable must outlive the reference. Exceptions pass through.
// Copy freely; calls from any thread are as safe as the callable's.
#ifndef LIBLOOM_ENGINE_FUNCTION_REF_H_
#define LIBLOOM_ENGINE_FUNCTION_REF_H_

#include <memory>
#include <type_traits>
#include <utility>

namespace libloom::engine {

template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cv_t<F>, FunctionRef>)
  explicit FunctionRef(F& f) noexcept
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* object, Args... args) -> R {
          return (*static_cast<F*>(object))(std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};

}  // namespace libloom::engine

#endif  // LIBLOOM_ENGINE_FUNCTION_REF_H_
