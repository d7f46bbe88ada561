/*
 * Holds the Python objects the module keeps for the life of the process in one lazily created
 * state and hands them out as borrowed pointers. Names are found by text and created on a miss,
 * kept objects are only appended, and a flag lets module execution begin once.
 */
#include "python/bind/registry.hpp"

#include <deque>
#include <string>
#include <unordered_map>

#include "python/bind/error.hpp"

namespace kelvane::python::bind {
namespace {

// Touched only with the GIL held.
struct State {
    std::unordered_map<std::string, Ref> names;
    std::deque<Ref> kept;
    bool executed = false;
};

State& state() {
    // Never destroyed: the interpreter may still hold these objects while the process exits.
    static State* s = new State();
    return *s;
}

}  // namespace

PyObject* Registry::name(std::string_view text) {
    State& s = state();
    auto it = s.names.find(std::string(text));
    if (it != s.names.end()) return it->second.get();
    PyObject* o = check(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    // Interning may swap `o` for an existing equal str, so the Ref takes ownership only
    // afterwards.
    PyUnicode_InternInPlace(&o);
    return s.names.emplace(std::string(text), Ref::steal(o)).first->second.get();
}

PyObject* Registry::keep(Ref o) {
    state().kept.push_back(std::move(o));
    return state().kept.back().get();
}

void Registry::begin_execution() {
    State& s = state();
    if (s.executed)
        raise(PyExc_ImportError,
              "kelvane cannot be initialised twice in one process (it keeps one set of types and caches)");
    s.executed = true;
}

}  // namespace kelvane::python::bind
