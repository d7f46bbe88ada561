#pragma once
// What the assembler spec classes share: equality of the same class by value, no ordering, no hash.
#include <string>

#include "python/bind/bind.hpp"
#include "python/bind/record.hpp"
#include "python/ops/assembly/assembly.hpp"

namespace kelvane::python::ops::assembly {

template <class S>
PyObject* spec_richcompare(PyObject* a, PyObject* b, int op) {
    if ((op != Py_EQ && op != Py_NE) || !bind::is_instance<S>(a) || !bind::is_instance<S>(b)) Py_RETURN_NOTIMPLEMENTED;
    const bool same = bind::value_of<S>(a) == bind::value_of<S>(b);
    return PyBool_FromLong((op == Py_EQ) == same);
}

// A repr slot from a function of the value, read under a shared borrow.
template <class T, std::string (*Text)(const T&)>
PyObject* text_repr(PyObject* self) {
    return bind::guard([&]() -> PyObject* {
        bind::Shared<T> v(self);
        return bind::to_py(Text(*v)).release();
    }, static_cast<PyObject*>(nullptr));
}

inline constexpr bind::ClassOptions k_spec_options{.subclassable = true};

// The part and state parameters of the doors that build moves on a part's default face.
inline constexpr bind::Param k_part_param{
    "part", nullptr, "The Part whose default face the moves are built for (held for writing)."};
inline constexpr bind::Param k_state_param{"state", "None", "Optional State of the emitted moves (None: a default State)."};

// The offset and cut side of the outline assemblers (contour, frame, shrinkwrap).
template <class S>
constexpr bind::Row<S> offset_row() {
    return bind::row<double, &S::offset_mm>("offset_mm", "0.0", "Total path offset distance in mm.");
}
template <class S>
constexpr bind::Row<S> cut_side_row() {
    return bind::row<std::string, &S::cut_side>("cut_side", "\"centerline\"",
                                                "Cut side: \"centerline\", \"outside\" or \"inside\" (any case; other\n"
                                                "texts mean centerline).");
}

// The docstring of a generator function: the part, the record's fields, the state.
template <class R>
bind::Door generator_door(const char* name, const R& rows) {
    bind::Door d(name);
    d.param(k_part_param).fields(rows).param(k_state_param);
    return d;
}

// The docstring of a spec class: its constructor's text signature from the field table (the fields'
// `:param` lines are their properties' docstrings).
template <class R>
bind::Door spec_door(const char* qualified_name, const R& rows) {
    bind::Door d(qualified_name);
    d.fields(rows).without_field_lines();
    return d;
}

// A spec class whose constructor `Make` reads the table: `doc` is its docstring (from spec_door), a
// read-only property stands for each field, equality by value.  The caller adds any further slot and
// finishes it.
template <class S, S (*Make)(PyTypeObject*, const bind::Call&), class R>
bind::Class<S> spec_class(const char* qualified_name, const R& rows, const char* doc) {
    bind::Class<S> c(qualified_name, doc, k_spec_options);
    c.template init<Make>(doc);
    bind::add_properties(c, rows);
    c.slot(Py_tp_richcompare, reinterpret_cast<void*>(&spec_richcompare<S>)).unhashable();
    return c;
}

// The engine record of a Python spec value: its `spec` member, or the value itself.
template <class S>
const auto& engine_record(const S& s) {
    if constexpr (requires { s.spec; }) return s.spec;
    else return s;
}

// The constructor of a spec class that reads its table as it is.
template <class S, const auto& Rows>
S make_from_table(PyTypeObject*, const bind::Call& a) {
    return bind::read_record(a, Rows);
}

// The Assembler wrapper's conversion of a spec class's instance: its engine record's assembler.
template <class S>
std::unique_ptr<core::Assembler> spec_into_core(PyObject* spec) {
    return core::make_assembler(engine_record(*bind::Shared<S>(spec)));
}

// A function of the part's default face and the spec class of the same record, and its assembler slot.
template <const auto& Rows, bind::Body F>
void add_function_and_spec(bind::Module& m, const char* function, const char* summary, const char* class_name,
                           const char* class_summary, SpecSlot slot) {
    using S = bind::record_of<std::remove_cvref_t<decltype(Rows)>>;
    m.def<F>(bind::Door(function).param(k_part_param).fields(Rows).summary(summary).text());
    spec_class<S, make_from_table<S, Rows>>(class_name, Rows, spec_door(class_name, Rows).summary(class_summary).text())
        .finish(m);
    register_spec_slot(slot, bind::type_of<S>(), spec_into_core<S>);
}

}  // namespace kelvane::python::ops::assembly
