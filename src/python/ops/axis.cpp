// kelvane.ops.axis: the Axis bit set of machine axes.
#include <string>

#include "python/ops/objects.hpp"

namespace kelvane::python::ops {
namespace {

using core::Axis;

// Axis objects never change, so their value is read without a borrow.
Axis bits_of(PyObject* o) { return bind::value_of<Axis>(o); }

// The slots are called from C, which C++ exceptions must not cross, so the guard turns a failure
// into a pending Python error and a null result. The released reference belongs to the
// interpreter.
PyObject* make_raw(Axis a) {
    return bind::guard([&] { return new_axis(a).release(); }, static_cast<PyObject*>(nullptr));
}

// The operation is a template argument, so each instance is a plain function with the signature a
// number slot needs. That is also why the three operators are wrapped in named functions.
template <Axis (*Op)(Axis, Axis)>
PyObject* binary(PyObject* a, PyObject* b) {
    // Python may call a number slot with the Axis on either side, so both operands are checked.
    // NotImplemented lets the other operand's type try before Python raises TypeError.
    if (!is_axis(a) || !is_axis(b)) Py_RETURN_NOTIMPLEMENTED;
    return make_raw(Op(bits_of(a), bits_of(b)));
}
Axis op_or(Axis a, Axis b) { return a | b; }
Axis op_and(Axis a, Axis b) { return a & b; }
Axis op_xor(Axis a, Axis b) { return a ^ b; }

PyObject* invert(PyObject* self) { return make_raw(~bits_of(self)); }
// The empty set is false, so a test such as Axis.X & Axis.Y is false because the two share no bit.
int truth(PyObject* self) { return bits_of(self).empty() ? 0 : 1; }
// Equal sets have equal bits and so equal hashes, which dict keys depend on. The bits must not be
// -1, since this slot uses that value to signal an error.
Py_hash_t hash(PyObject* self) { return bits_of(self).bits; }

PyObject* richcompare(PyObject* a, PyObject* b, int op) {
    // Sets have no order, so comparisons such as < are declined and end in a TypeError.
    if ((op != Py_EQ && op != Py_NE) || !is_axis(a) || !is_axis(b)) Py_RETURN_NOTIMPLEMENTED;
    // One expression serves both operators: for != on equal sets, false == true gives false.
    return PyBool_FromLong((op == Py_EQ) == (bits_of(a) == bits_of(b)));
}

PyObject* repr(PyObject* self) {
    return bind::guard([&]() -> PyObject* {
        // The label is a letter or the set form, so X prints as Axis.X.
        const std::string text = "Axis." + bits_of(self).label();
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    }, static_cast<PyObject*>(nullptr));
}

// An iterator over a new list of the single axes, in bit order.
PyObject* iterate(PyObject* self) {
    return bind::guard([&]() -> PyObject* {
        const Axis v = bits_of(self);
        // The list is created with empty slots, so count() has to match the number of axes
        // for_each_single visits.
        bind::Ref list = bind::own(PyList_New(v.count()));
        Py_ssize_t i = 0;
        // PyList_SET_ITEM takes over the reference, hence the release.
        v.for_each_single([&](Axis single) { PyList_SET_ITEM(list.get(), i++, new_axis(single).release()); });
        // The iterator keeps its own reference to the list, so dropping the local one is harmless.
        // A null result passes straight on as the pending error.
        return PyObject_GetIter(list.get());
    }, static_cast<PyObject*>(nullptr));
}

int value_of_axis(const Axis& a) { return a.bits; }

bind::Out from_name(const bind::Call& a) {
    const std::string text = a.get<std::string>(0);
    const auto axis = Axis::from_name(text);
    // Text that from_name does not recognise raises ValueError naming it.
    if (!axis) bind::raise(PyExc_ValueError, "unknown axis name: " + text);
    return new_axis(*axis);
}

bind::Out assert_single_axis(const bind::Call& a) {
    // The core's failed result becomes a Python exception here; on success there is nothing to
    // return.
    bind::unwrap(bits_of(a.self).assert_single_axis());
    return bind::none();
}

constexpr const char* k_axis_doc =
    "Represents a single axis or a combination of axes (X, Y, Z, A, B, C, U).\n\n"
    "Axis values combine with the bitwise operators ``|`` (or), ``&`` (and),\n"
    "``^`` (exclusive or) and ``~`` (invert, within the seven axes).";

}  // namespace

bind::Ref new_axis(Axis a) { return bind::wrap<Axis>(a); }

bool is_axis(PyObject* o) { return bind::is_instance<Axis>(o); }

Axis read_axis(PyObject* o) {
    // bits_of does not check the type, so the check has to come first.
    if (!is_axis(o)) bind::raise_not_instance(o, "Axis");
    return bits_of(o);
}

void fill_axis(bind::Module& m) {
    bind::Class<Axis> c("kelvane.ops.axis.Axis", k_axis_doc);
    // value, label and name have no setters, which keeps the object constant as the hash requires.
    // label and name share one getter.
    c.readonly<&value_of_axis>("value", "The bit value of the set.")
        .readonly<&Axis::label>("label", "The axis letter, or the set form ``Axis(X | Y)`` for several or none.")
        .readonly<&Axis::label>("name", "The same text as ``label``.")
        .class_method<from_name>(
            "from_name($cls, name)\n--\n\nThe single axis whose letter is ``name`` (one of X, Y, Z, A, B, C, U)."
            "\n\n:param name: One axis letter.")
        .method<assert_single_axis>(
            "assert_single_axis($self)\n--\n\nRaise ValueError unless the set holds exactly one axis.")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&repr))
        .slot(Py_tp_hash, reinterpret_cast<void*>(&hash))
        .slot(Py_tp_richcompare, reinterpret_cast<void*>(&richcompare))
        .slot(Py_tp_iter, reinterpret_cast<void*>(&iterate))
        .slot(Py_nb_or, reinterpret_cast<void*>(&binary<&op_or>))
        .slot(Py_nb_and, reinterpret_cast<void*>(&binary<&op_and>))
        .slot(Py_nb_xor, reinterpret_cast<void*>(&binary<&op_xor>))
        .slot(Py_nb_invert, reinterpret_cast<void*>(&invert))
        .slot(Py_nb_bool, reinterpret_cast<void*>(&truth));
    // The class has to be finished before the loop below, since new_axis makes instances of it.
    PyTypeObject* tp = c.finish(m, "Axis");
    static constexpr std::pair<const char*, Axis> k_singles[] = {
        {"X", Axis::X}, {"Y", Axis::Y}, {"Z", Axis::Z}, {"A", Axis::A},
        {"B", Axis::B}, {"C", Axis::C}, {"U", Axis::U},
    };
    // The type takes its own reference to each constant, so the temporary may go at the end of the
    // statement.
    for (const auto& [letter, axis] : k_singles)
        bind::check_status(PyObject_SetAttrString(reinterpret_cast<PyObject*>(tp), letter, new_axis(axis).get()));
    // Entered before the table attaches it to kelvane.ops.
    m.enter();
}

}  // namespace kelvane::python::ops
