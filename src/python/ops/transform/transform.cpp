// kelvane.ops.transform itself: the class ExecutionPhase and the function is_position_sensitive (the
// spec classes live in the submodules, specs.cpp; pass linking in link.cpp).
#include <cstring>

#include "lib/siphash.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/transform/extract.hpp"

namespace kelvane::python::ops::transform {
namespace {

// ExecutionPhase: three shared members (class attributes), no constructor, int(), repr
// "ExecutionPhase.MEMBER", equality within the class only, the ops layer's SipHash-1-3 hash of the
// value; no name or value attribute.
struct PhaseObject {
    // The object header has to stay the first member, because the code casts between PyObject* and
    // PhaseObject* in both directions.
    PyObject_HEAD
    std::uint8_t value;
};

// Indexed by the stored value, so the order here fixes both the repr and the class attribute
// names: value 1 prints as ExecutionPhase.PATH_INTERRUPTION. The loop bound 3 in make_phase_class
// has to match the number of names.
constexpr const char* k_phase_names[] = {"GEOMETRY_REFINEMENT", "PATH_INTERRUPTION", "POST_PROCESSING"};

// Casts without a type check, so the caller must already know that o is an ExecutionPhase. The
// slot functions get that from Python for self, and phase_richcompare compares the types first.
std::uint8_t phase_value(PyObject* o) { return reinterpret_cast<PhaseObject*>(o)->value; }

PyObject* phase_repr(PyObject* self) { return PyUnicode_FromFormat("ExecutionPhase.%s", k_phase_names[phase_value(self)]); }

PyObject* phase_int(PyObject* self) { return PyLong_FromLong(phase_value(self)); }

// Hashes the value alone, so members that compare equal also hash equal, as dict and set lookups
// require.
Py_hash_t phase_hash(PyObject* self) {
    const std::uint64_t v = phase_value(self);  // 8 bytes little-endian
    unsigned char bytes[8];
    // Shifting writes the low byte first whatever the byte order of the host: value 2 becomes 02
    // followed by seven zero bytes.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
    const auto h = static_cast<Py_hash_t>(siphash13(bytes));
    // CPython reserves -1 as the error result of a hash slot, so a genuine -1 is moved to -2.
    return h == -1 ? -2 : h;
}

PyObject* phase_richcompare(PyObject* a, PyObject* b, int op) {
    // Ordering operators and operands of another type give NotImplemented, which lets Python try
    // the other operand and, for == and !=, fall back to identity. The exact type match also makes
    // both casts in the next statement valid.
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(a) != Py_TYPE(b)) Py_RETURN_NOTIMPLEMENTED;
    // One expression serves both operators. For 1 != 2 the left side is false (not Py_EQ) and the
    // values differ (false), so false == false yields True.
    return PyBool_FromLong((op == Py_EQ) == (phase_value(a) == phase_value(b)));
}

void phase_dealloc(PyObject* self) { bind::free_instance(self); }

constexpr const char* k_phase_doc =
    "Execution phase of a transformer.\n\n"
    "Phases are applied in this order: ``GEOMETRY_REFINEMENT`` first,\n"
    "then ``PATH_INTERRUPTION``, then ``POST_PROCESSING``.";

// Python reads the slots up to the zero entry, so new slots go before it.
PyType_Slot k_phase_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&phase_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(&phase_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(&phase_hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&phase_richcompare)},
    {Py_nb_int, reinterpret_cast<void*>(&phase_int)},
    {Py_tp_doc, const_cast<char*>(k_phase_doc)},
    {0, nullptr},
};

// The flags block calls to the class and attribute assignment from Python, which keeps the set of
// members fixed once make_phase_class has filled it.
PyType_Spec k_phase_spec{"kelvane.ops.transform.ExecutionPhase", static_cast<int>(sizeof(PhaseObject)), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
                         k_phase_slots};

// Creates the type and its three members in one go; a member is usable as soon as its value byte
// is written, since it has no other state.
bind::Ref make_phase_class() {
    bind::Ref tp = bind::own(PyType_FromSpec(&k_phase_spec));
    auto* type = reinterpret_cast<PyTypeObject*>(tp.get());
    for (std::uint8_t v = 0; v < 3; ++v) {
        // Allocates through the type's own allocator because the class cannot be called to make an
        // instance. The dictionary takes its own reference below, so member may release its one at
        // the end of each pass.
        bind::Ref member = bind::own(type->tp_alloc(type, 0));
        reinterpret_cast<PhaseObject*>(member.get())->value = v;
        // The class is immutable from Python: its members go straight into its dictionary.
        bind::check_status(PyDict_SetItemString(type->tp_dict, k_phase_names[v], member.get()));
    }
    // Needed after writing to tp_dict directly: it drops cached attribute lookups that would
    // otherwise miss the new members.
    PyType_Modified(type);
    return tp;
}

// Passes the argument on as a raw object, with no conversion here, so an object of an unknown type
// reaches the check instead of being refused as an argument.
bind::Out is_position_sensitive_fn(const bind::Call& a) { return is_position_sensitive(a.raw(0)); }

}  // namespace

void fill_transform(bind::Module& m) {
    // The registry takes over the owning reference and hands back a plain pointer, which is why
    // the module is given a borrowed one on the next line.
    PyObject* phase = bind::Registry::keep(make_phase_class());
    m.add("ExecutionPhase", bind::Ref::borrow(phase));
    m.def<is_position_sensitive_fn>(
        "is_position_sensitive(ob)\n--\n\n"
        "Check whether a transformer spec is position-sensitive.\n\n"
        "Returns ``True`` if the transformer's output depends on absolute\n"
        "placement (e.g. ``CropSpec``), ``False`` otherwise. Unknown types\n"
        "return ``False``.\n\n"
        ":param spec: A transformer spec pyclass instance (e.g.\n"
        "    ``CropSpec``, ``SmoothSpec``).");
}

}  // namespace kelvane::python::ops::transform
