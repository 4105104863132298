#include "lib/keyword_store.h"

#include "lib/binding/interpreter_exit.h"
#include "lib/binding/results.h"

namespace libloom {

KeywordStore::~KeywordStore() {
  if (!binding::may_release_references()) return;  // a daemon thread at exit
  records_.for_each_slot([](const std::byte* slot) { Py_XDECREF(load_str(slot)); });
}

binding::OwnedRef KeywordStore::make_name_str(KeywordId id) const {
  PyObject* str = binding::make_str(name(id)).release();
  std::memcpy(records_.slot(id), &str, sizeof str);
  return binding::OwnedRef::borrow(str);
}

}  // namespace libloom
