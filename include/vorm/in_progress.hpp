// Calls in progress, counted for fork handlers: a child forked while another
// thread was inside such a call may have to mend what that thread left half
// done, and a fork may wait for such calls to end. The counts change only
// while the thread holds the GIL, so a fork sees them as its threads left
// them. One count per `Tag`, in each module that uses it.
#pragma once
#include <pybind11/pybind11.h>

#include "pyops.hpp"

namespace vorm {
namespace py = pybind11;

template <class Tag>
class InProgress {
  public:
    // f(*args, **kwargs) (kwargs may be null), counted while it runs.
    static py::object call(py::handle f, py::handle args, py::handle kwargs) {
        Scope scope;
        return checked(PyObject_Call(f.ptr(), args.ptr(), kwargs.ptr()));
    }

    // Whether a thread other than this one is inside a counted call.
    static bool in_other_threads() { return all_ > own_; }

    // In a forked child only the forking thread lives on, with its own calls.
    static void after_fork_in_child() { all_ = own_; }

  private:
    struct Scope {
        Scope() { ++all_, ++own_; }
        ~Scope() { --all_, --own_; }
    };
    static inline long all_ = 0;
    static inline thread_local long own_ = 0;
};

}  // namespace vorm
