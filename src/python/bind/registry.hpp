#pragma once
// Every Python object the module keeps between calls: type objects, exception classes and interned
// names.  The module executes once per process (a second execution raises ImportError), so what is
// registered here lives once, for the life of the process, and the per-type static slots that point
// into it can never be re-pointed.
#include <string_view>

#include "python/bind/ref.hpp"

namespace kelvane::python::bind {

struct Registry {
    // An interned str with this text, created on first use; the same object every time.
    static PyObject* name(std::string_view text);
    // Keeps `o` (a type object or an exception class) for the life of the process; returns it borrowed.
    static PyObject* keep(Ref o);
    // Called first by the module's execution step: a second call raises ImportError.
    static void begin_execution();
};

}  // namespace kelvane::python::bind
