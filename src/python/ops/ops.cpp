// kelvane.ops.Ops: the class, its slots, construction, size queries, copying and last_move_to (the
// method families are in ops_build.cpp, ops_edit.cpp and ops_time.cpp), and the helpers of ops.hpp.
#include "python/ops/ops.hpp"

namespace kelvane::python::ops {
namespace {

using bind::Ref;

core::Ops construct(PyTypeObject*, const bind::Call&) { return core::Ops{}; }

// A length slot reports failure as -1 with an exception set, which is why the guard's fallback is
// -1 and not 0.
Py_ssize_t len_slot(PyObject* self) {
    return bind::guard([&] { return static_cast<Py_ssize_t>(OpsRead(self)->size()); }, Py_ssize_t{-1});
}

// ops1 + ops2; NotImplemented unless both are Ops.
PyObject* add_slot(PyObject* a, PyObject* b) {
    // Returning NotImplemented instead of raising lets Python try the other operand's reflected
    // method before it raises TypeError itself.
    if (!is_ops(a) || !is_ops(b)) Py_RETURN_NOTIMPLEMENTED;
    return bind::guard([&]() -> PyObject* {
        // Both operands are only read and the sum becomes a new object. In ops + ops the two reads
        // are open on the same object at once.
        const OpsRead left(a), right(b);
        return new_ops(*left + *right).release();
    }, static_cast<PyObject*>(nullptr));
}

// ops * n for a non-negative int n that fits a machine word; NotImplemented otherwise (an int on the
// left included, so Python raises TypeError).
PyObject* multiply_slot(PyObject* a, PyObject* b) {
    // PyLong_Check also accepts bool, a subclass of int, so ops * True is treated as a count of 1.
    if (!is_ops(a) || !PyLong_Check(b)) Py_RETURN_NOTIMPLEMENTED;
    const unsigned long long n = PyLong_AsUnsignedLongLong(b);
    // The all-ones value is both the error marker and a valid result for 2**64 - 1, so only
    // PyErr_Occurred tells them apart. For -1 or 2**64 the conversion has set OverflowError. It
    // must be cleared, because returning NotImplemented with an exception pending would break the
    // slot protocol.
    if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        Py_RETURN_NOTIMPLEMENTED;
    }
    return bind::guard([&]() -> PyObject* {
        const OpsRead left(a);
        return new_ops(*left * static_cast<std::size_t>(n)).release();
    }, static_cast<PyObject*>(nullptr));
}

// The operators called by name: ops.__add__(other), ops.__mul__(n), with the slots' answers.
bind::Out add_method(const bind::Call& a) { return bind::own(add_slot(a.self, a.raw(0))); }
// Called by name, ops.__mul__(-1) hands back the NotImplemented object instead of raising. The
// TypeError comes only from the operator form, where Python interprets that answer.
bind::Out multiply_method(const bind::Call& a) { return bind::own(multiply_slot(a.self, a.raw(0))); }

bind::Out len_method(const bind::Call& a) { return OpsRead(a.self)->size(); }
bind::Out is_empty(const bind::Call& a) { return OpsRead(a.self)->empty(); }
bind::Out heap_size(const bind::Call& a) { return OpsRead(a.self)->heap_size(); }
// Also registered as __copy__ and __deepcopy__ under the template indices 1 and 2. The memo that
// __deepcopy__ receives is never read.
bind::Out copy(const bind::Call& a) { return new_ops(OpsRead(a.self)->copy()); }

bind::Out clear(const bind::Call& a) {
    OpsWrite(a.self)->clear();
    return bind::none();
}

PyObject* get_last_move_to(PyObject* self, void*) {
    return bind::guard([&]() -> PyObject* { return bind::to_py(OpsRead(self)->last_move_to()).release(); },
                       static_cast<PyObject*>(nullptr));
}

// Serves both assignment and deletion, as setters do in CPython. It returns 0 on success and -1
// with an exception set on failure.
int set_last_move_to(PyObject* self, PyObject* value, void*) {
    return bind::guard([&]() -> int {
        // Python passes a null value for del ops.last_move_to, so this test has to precede the
        // conversion, which needs a real object.
        if (!value) bind::raise(PyExc_TypeError, "cannot delete last_move_to");
        // The value is converted before the object is opened for writing. A value of the wrong
        // form therefore leaves the old point in place, and no write access is held while the
        // conversion runs.
        const ::kelvane::geo::Point3 p = bind::Converter<bind::PyPoint3D>::convert(value);
        OpsWrite(self)->set_last_move_to(p);
        return 0;
    }, -1);
}

constexpr const char* k_class_doc =
    "Ops()\n--\n\n"
    "A sequence of machining operations (commands).\n\n"
    "An Ops is a container of ordered commands that define a complete\n"
    "machining job. It supports building command sequences programmatically,\n"
    "transforming them, clipping, serializing, and more.\n\n"
    "Use the builder methods (move_to, line_to, arc_to, etc.) to construct\n"
    "a sequence, or load one from geometry, dict, or numpy arrays.";

}  // namespace

// Moves the commands into the new Python object, for results that have just been computed. The
// overload below serves an Ops that its owner keeps.
Ref new_ops(core::Ops&& ops) { return bind::wrap<core::Ops>(std::move(ops)); }
Ref new_ops(const core::Ops& ops) { return bind::wrap<core::Ops>(core::Ops::sharing(ops)); }

bool is_ops(PyObject* o) { return bind::is_instance<core::Ops>(o); }

// Runs before an object is opened for reading or writing, so passing another type to a binding
// gives a TypeError that names Ops.
void check_ops(PyObject* o) {
    if (!is_ops(o)) bind::raise_not_instance(o, "Ops");
}

// The comma operator runs the check before g_ is built from the object. A check in the constructor
// body would come too late, since members are initialised first. The inner parentheses make the
// pair a single argument.
OpsRead::OpsRead(PyObject* o) : g_((check_ops(o), o)) {}
OpsWrite::OpsWrite(PyObject* o) : g_((check_ops(o), o)) {}

// Replaces the contents and keeps the Python object, so existing references to it see the new
// commands.
void replace_ops(PyObject* o, core::Ops ops) { *OpsWrite(o) = std::move(ops); }

void fill_ops(bind::Module& m) {
    // Python code cannot derive from Ops, but has_dict gives each instance a dictionary, so extra
    // attributes can be set on it.
    OpsClass c("kelvane.ops.Ops", k_class_doc, {.subclassable = false, .has_dict = true});
    c.init<construct>("Ops()")
        .slot(Py_sq_length, reinterpret_cast<void*>(&len_slot))
        .slot(Py_nb_add, reinterpret_cast<void*>(&add_slot))
        .slot(Py_nb_multiply, reinterpret_cast<void*>(&multiply_slot))
        .slot_method<add_method>(
            "__add__($self, other, /)\n--\n\nConcatenate two Ops sequences: ``combined = ops1 + ops2``."
            "\n\n:param other: The Ops appended.")
        .slot_method<multiply_method>(
            "__mul__($self, count, /)\n--\n\nRepeat the ops sequence *count* times: ``repeated = ops * 3``."
            "\n\n:param count: Number of repetitions.")
        .method<len_method>("len($self)\n--\n\nReturn the number of commands.")
        .method<is_empty>("is_empty($self)\n--\n\nCheck if the ops sequence is empty.")
        .method<heap_size>(
            "heap_size($self)\n--\n\nEstimated heap-allocated bytes for this Ops instance.\n\n"
            "Counts the command buffer (one fixed-size record per command) plus the\n"
            "per-dot scan-line power data.")
        .method<copy>("copy($self)\n--\n\nReturn a deep copy of this Ops sequence.")
        .method<copy, 1>("__copy__($self)\n--\n\nShallow copy (same as :meth:`copy` since Ops is immutable).")
        .method<copy, 2>("__deepcopy__($self, _memo)\n--\n\nDeep copy (same as :meth:`copy` since Ops is immutable)."
            "\n\n:param _memo: Copy memo (unused).")
        .method<clear>("clear($self)\n--\n\nRemove all commands; ``last_move_to`` is kept.")
        .property("last_move_to", &get_last_move_to, &set_last_move_to,
                  "The end point of the last ``move_to`` as (x, y, z); the target of ``close_path``.\n"
                  "Setting it adds no command.");
    // Each add_ function registers one family of methods on the same class object. They all have
    // to run before c.finish, which completes the class and places it in the module.
    add_building(c);
    add_editing(c);
    add_time(c);
    add_queries(c);
    add_sections(c);
    add_inspect(c);
    add_interchange(c);
    add_image_import(c);
    add_linearization(c);
    add_gcode_encoding(c);
    add_scene_encoding(c);
    add_dictionary_form(c);
    add_array_form(c);
    add_transformers(c);
    add_contour_rewrites(c);
    add_geometric_edits(c);
    add_clipping(c);
    add_refinements(c);
    add_tabs(c);

    add_scanline_merge(c);
    c.finish(m, "Ops");
    // These helpers take the module rather than c, because they add classes of their own beside
    // Ops.
    add_command_info_class(m);
    add_section_classes(m);
    add_scene_classes(m);
}

}  // namespace kelvane::python::ops
