// What the child of a fork needs done before it runs any code of ours: it has
// only the thread that forked, and every lock that another thread held, or
// waited on, would stay held for ever. Every lock the module owns is taken
// care of here, once for the process:
//
//   - BorrowState (binding/borrow.h): the list of states is held across the
//     fork; in the child, each state's mutex and condition are made anew and
//     the marks and waits of the threads it lacks are dropped;
//   - the engine's link locks and their publishing (engine/link_lock.h):
//     publishing is held across the fork, so the child never has a
//     half-published automaton, and a link that another thread had under
//     way is redone by the child's next search.
//
// A new lock joins one of these, or gets its handlers called from here.
#ifndef LIBLOOM_LIB_FORK_HANDLERS_H_
#define LIBLOOM_LIB_FORK_HANDLERS_H_

namespace libloom {

// Installs the fork handlers (pthread_atfork), the first time it is called
// in the process; raises ImportError if the system refuses.
void watch_forks();

}  // namespace libloom

#endif  // LIBLOOM_LIB_FORK_HANDLERS_H_
