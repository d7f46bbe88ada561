/*
 * Creates Python classes that act as enums over small integer values. Building a class fills
 * tables of names, reprs and hashes indexed by value, then stores one object per member in the
 * class dictionary. Each object holds only its value and a pointer to its EnumClass, and the slot
 * functions look up the rest there. The build has to come before objects are made or the class is
 * added to a module, and the EnumClass must stay at its address while objects point to it.
 */
#include "python/ops/enum_class.hpp"

#include <cstring>
#include <string>

#include "lib/siphash.hpp"

namespace kelvane::python::ops {

struct EnumObject {
    PyObject_HEAD
    const EnumClass* cls;
    std::uint8_t value;
};

struct EnumSlots {
    static EnumObject* of(PyObject* o) { return reinterpret_cast<EnumObject*>(o); }

    static PyObject* repr(PyObject* self) {
        // The table keeps its own reference to the string, so the caller is given a reference of
        // its own.
        return bind::Ref::borrow(of(self)->cls->reprs_[of(self)->value]).release();
    }
    static PyObject* str_name(PyObject* self) {
        return bind::Ref::borrow(of(self)->cls->names_[of(self)->value]).release();
    }
    static Py_hash_t hash(PyObject* self) { return of(self)->cls->hashes_[of(self)->value]; }
    static PyObject* richcompare(PyObject* a, PyObject* b, int op) {
        // Ordering comparisons and operands of another type are left to Python: == with a foreign
        // object normally ends as False, and < between members raises TypeError. The types must
        // match exactly, so equal values of two enum classes do not compare equal.
        if ((op != Py_EQ && op != Py_NE) || Py_TYPE(a) != Py_TYPE(b)) Py_RETURN_NOTIMPLEMENTED;
        const bool eq = of(a)->value == of(b)->value;
        return PyBool_FromLong((op == Py_EQ) == eq);
    }
    static PyObject* get_value(PyObject* self, void*) { return PyLong_FromLong(of(self)->value); }
    static PyObject* get_name(PyObject* self, void*) { return str_name(self); }
    static void dealloc(PyObject* self) { bind::free_instance(self); }
};

namespace {

PyGetSetDef k_getset[] = {
    {"value", &EnumSlots::get_value, nullptr, "The member's integer value (constant time).", nullptr},
    {"name", &EnumSlots::get_name, nullptr, "The member's upper-case name (constant time).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

void EnumClass::build(const char* qualified_name, const char* doc, std::span<const Member> members, Options opts) {
    // The spec, slots and texts are read by the type for the life of the process.
    auto* name = new std::string(qualified_name);
    // For "pkg.mod.Color" this leaves "Color"; a name without a dot is used whole. short_name_
    // points into the string allocated above, which therefore must not be freed.
    const char* dot = std::strrchr(name->c_str(), '.');
    short_name_ = dot ? dot + 1 : name->c_str();
    auto* slots = new std::vector<PyType_Slot>{
        {Py_tp_dealloc, reinterpret_cast<void*>(&EnumSlots::dealloc)},
        {Py_tp_repr, reinterpret_cast<void*>(&EnumSlots::repr)},
        {Py_tp_richcompare, reinterpret_cast<void*>(&EnumSlots::richcompare)},
        {Py_tp_getset, k_getset},
        {Py_tp_hash, opts.hashable ? reinterpret_cast<void*>(&EnumSlots::hash)
                                   : reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    };
    // Without this slot, str() falls back to the repr, as in "Color.RED"; with it, str() gives
    // "RED".
    if (opts.str_is_name) slots->push_back({Py_tp_str, reinterpret_cast<void*>(&EnumSlots::str_name)});
    if (doc) slots->push_back({Py_tp_doc, const_cast<char*>((new std::string(doc))->c_str())});
    slots->push_back({0, nullptr});
    auto* spec = new PyType_Spec{name->c_str(), static_cast<int>(sizeof(EnumObject)), 0,
                                 Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
                                 slots->data()};
    bind::Ref tp = bind::own(PyType_FromSpec(spec));
    auto* type = reinterpret_cast<PyTypeObject*>(tp.get());

    // Member values have to be distinct. A second member with the same value would overwrite the
    // first one's name, and the first would then get no class attribute.
    for (const Member& m : members) {
        const std::string text(m.name);
        names_[m.value] = bind::Registry::name(text);
        reprs_[m.value] = bind::Registry::keep(bind::own(PyUnicode_FromFormat("%s.%s", short_name_, text.c_str())));
        const std::uint64_t v = m.value;  // 8 bytes little-endian
        unsigned char bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
        auto h = static_cast<Py_hash_t>(siphash13(bytes));
        // CPython reserves -1 from a hash slot as the error signal, so a hash of -1 is stored as
        // -2.
        hashes_[m.value] = h == -1 ? -2 : h;
    }
    // The registry holds the class from here on, so `type_` never dangles.
    bind::Registry::keep(std::move(tp));
    // Has to be set before the loop below, because make raises while type_ is null. The loop above
    // must also have run, since make takes an empty repr entry to mean that the value is no
    // member.
    type_ = type;
    // Members are class attributes, set in the class dictionary: the class itself is immutable.
    for (const Member& m : members) {
        bind::Ref obj = make(m.value);
        bind::check_status(PyDict_SetItem(type->tp_dict, names_[m.value], obj.get()));
    }
    // Writing to tp_dict directly bypasses the type's attribute cache, so the cache has to be
    // invalidated here.
    PyType_Modified(type);
}

// Returns a new object each time, so a result equals the class attribute of the same value but is
// not the same object. Compare members with == and not with "is".
bind::Ref EnumClass::make(std::uint8_t value) const {
    if (!type_) bind::raise(PyExc_RuntimeError, "class not initialised");
    if (!reprs_[value]) bind::raise_format(PyExc_ValueError, "%d is not a valid %s", int(value), short_name_);
    bind::Ref o = bind::own(type_->tp_alloc(type_, 0));
    auto* e = reinterpret_cast<EnumObject*>(o.get());
    e->cls = this;
    e->value = value;
    return o;
}

std::uint8_t EnumClass::value_of(PyObject* o) { return reinterpret_cast<EnumObject*>(o)->value; }

std::uint8_t EnumClass::read(PyObject* o) const {
    // value_of casts without any check, so this test has to come first for objects passed in from
    // Python.
    if (!is_instance(o)) bind::raise_not_instance(o, short_name_);
    return value_of(o);
}

void EnumClass::add_to(bind::Module& m) const {
    m.add(short_name_, bind::Ref::borrow(reinterpret_cast<PyObject*>(type_)));
}

}  // namespace kelvane::python::ops
