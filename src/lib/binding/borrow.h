// A Borrow guards one object's state for the length of one call: any number of
// shared borrows, or one exclusive borrow, at a time. The only way to break the
// rule is re-entry (Python code that a call runs calls back into the same
// object), and then the inner call fails:
//
//   Borrow borrow(instance.borrows, Access::kExclusive);  // released at scope end
//
// The count is a plain word guarded by the interpreter lock: 0 free, n > 0
// while n shared borrows are held, -1 while the exclusive one is held.
#ifndef LIBLOOM_LIB_BINDING_BORROW_H_
#define LIBLOOM_LIB_BINDING_BORROW_H_

#include <Python.h>

#include <cstdint>

#include "lib/binding/python_error.h"

namespace libloom::binding {

enum class Access { kShared, kExclusive };

class Borrow {
 public:
  // Raises RuntimeError "Already mutably borrowed" when a shared borrow is
  // wanted under the exclusive one, "Already borrowed" when the exclusive one
  // is wanted under any borrow.
  Borrow(intptr_t& count, Access access) : count_(count), access_(access) {
    if (access == Access::kShared) {
      if (count < 0) raise(PyExc_RuntimeError, "Already mutably borrowed");
      ++count;
    } else {
      if (count != 0) raise(PyExc_RuntimeError, "Already borrowed");
      count = -1;
    }
  }
  ~Borrow() {
    if (access_ == Access::kShared) {
      --count_;
    } else {
      count_ = 0;
    }
  }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;

 private:
  intptr_t& count_;
  const Access access_;
};

}  // namespace libloom::binding

#endif  // LIBLOOM_LIB_BINDING_BORROW_H_
