/*
 * Builds Python enumeration classes at run time from C++ member lists. Each constructor creates a
 * heap type from a spec, then allocates one object per member and stores it both as a class
 * attribute and in a table searched by value. The constructors differ in what str(), equality,
 * hashing and the "value" property give. Afterwards member() goes from a C++ value to the Python
 * object, value_of() goes back, and add_to() publishes the class in a module.
 */
#include "python/bind/enumeration.hpp"

#include <cstring>
#include <structmember.h>

namespace kelvane::python::bind {
namespace {

// The object header must come first, since the functions below cast between PyObject* and
// EnumObject*. The object owns its name and text and releases them in enum_dealloc.
struct EnumObject {
    PyObject_HEAD
    long long value;
    PyObject* name;  // str
    PyObject* text;  // str of a text enumeration, else null
};

// For a type named "pkg.Side" and a member LEFT this gives "Side.LEFT"; a type name without a dot
// is used whole.
PyObject* enum_repr(PyObject* self) {
    auto* e = reinterpret_cast<EnumObject*>(self);
    const char* tn = Py_TYPE(self)->tp_name;
    const char* dot = std::strrchr(tn, '.');
    return PyUnicode_FromFormat("%s.%U", dot ? dot + 1 : tn, e->name);
}

PyObject* enum_int(PyObject* self) { return PyLong_FromLongLong(reinterpret_cast<EnumObject*>(self)->value); }

Py_hash_t enum_hash(PyObject* self) {
    long long v = reinterpret_cast<EnumObject*>(self)->value;
    // A hash of -1 signals an error to Python, so the value -1 hashes as -2. It then collides with
    // the value -2, which is harmless because equality compares the values.
    return v == -1 ? -2 : static_cast<Py_hash_t>(v);
}

PyObject* enum_richcompare(PyObject* a, PyObject* b, int op) {
    // Ordering and other types are left to Python's fallback: == with a plain int is False, and <
    // raises TypeError. Members of two different enumerations with the same value are therefore
    // unequal.
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(a) != Py_TYPE(b)) Py_RETURN_NOTIMPLEMENTED;
    bool eq = reinterpret_cast<EnumObject*>(a)->value == reinterpret_cast<EnumObject*>(b)->value;
    // For values 1 and 2 under !=, eq is false and op == Py_EQ is false, so the two agree and the
    // result is True.
    return PyBool_FromLong((op == Py_EQ) == eq);
}

PyObject* enum_get_name(PyObject* self, void*) {
    PyObject* n = reinterpret_cast<EnumObject*>(self)->name;
    Py_INCREF(n);
    return n;
}

PyObject* enum_get_value(PyObject* self, void*) { return enum_int(self); }

// Requires a non-null text, so it belongs only on types whose members come from make_members,
// which sets one on every object.
PyObject* enum_get_text(PyObject* self, void*) {
    PyObject* t = reinterpret_cast<EnumObject*>(self)->text;
    Py_INCREF(t);
    return t;
}

PyObject* enum_text_str(PyObject* self) { return enum_get_text(self, nullptr); }

// getattr(type(self), self.name): the canonical member, so pickling and copying keep the singleton.
PyObject* enum_reduce(PyObject* self, PyObject*) {
    // The result has the form (getattr, (Side, "LEFT")), which pickle calls on loading. The N
    // format hands over the reference to getattr_fn, so it is not released here, while O takes new
    // references to the class and the name.
    PyObject* builtins = PyImport_ImportModule("builtins");
    if (!builtins) return nullptr;
    PyObject* getattr_fn = PyObject_GetAttrString(builtins, "getattr");
    Py_DECREF(builtins);
    if (!getattr_fn) return nullptr;
    PyObject* result = Py_BuildValue("(N(OO))", getattr_fn, reinterpret_cast<PyObject*>(Py_TYPE(self)),
                                     reinterpret_cast<EnumObject*>(self)->name);
    return result;
}

PyObject* enum_deepcopy(PyObject* self, PyObject*) {
    return PyObject_GetAttr(reinterpret_cast<PyObject*>(Py_TYPE(self)), reinterpret_cast<EnumObject*>(self)->name);
}

// Here "value" is the member's text; in k_name_value below it is the integer. The tables are
// static because the type's descriptors keep pointing at their entries.
PyGetSetDef k_name_text[] = {
    {"name", enum_get_name, nullptr, nullptr, nullptr},
    {"value", enum_get_text, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Name or text may be null when creation failed halfway, hence Py_XDECREF. An instance of a heap
// type holds a reference to its type, so the type is read before the memory is freed and released
// last.
void enum_dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    Py_XDECREF(reinterpret_cast<EnumObject*>(self)->name);
    Py_XDECREF(reinterpret_cast<EnumObject*>(self)->text);
    tp->tp_free(self);
    Py_DECREF(tp);
}

PyGetSetDef k_name_value[] = {
    {"name", enum_get_name, nullptr, nullptr, nullptr},
    {"value", enum_get_value, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The class of the integer forms: repr and str "Class.MEMBER", int() and (when hashable) hashing by the
// value, and the given properties (or none).
PyTypeObject* plain_enum_type(const char* qualified_name, const char* doc, PyGetSetDef* getset, bool hashable) {
    // The name, slots, doc and spec are allocated and not released, so whatever pointers the type
    // keeps into them stay valid.
    auto* name = new std::string(qualified_name);
    // The hash slot is filled in both cases: PyObject_HashNotImplemented makes hash() raise
    // TypeError, and a type with a compare slot does not inherit object's hash.
    auto* slots = new std::vector<PyType_Slot>{
        {Py_tp_dealloc, reinterpret_cast<void*>(&enum_dealloc)},
        {Py_tp_repr, reinterpret_cast<void*>(&enum_repr)},
        {Py_tp_str, reinterpret_cast<void*>(&enum_repr)},
        {Py_tp_hash, hashable ? reinterpret_cast<void*>(&enum_hash) : reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
        {Py_tp_richcompare, reinterpret_cast<void*>(&enum_richcompare)},
        {Py_nb_int, reinterpret_cast<void*>(&enum_int)},
        {Py_nb_index, reinterpret_cast<void*>(&enum_int)},
    };
    if (doc) slots->push_back({Py_tp_doc, const_cast<char*>((new std::string(doc))->c_str())});
    if (getset) slots->push_back({Py_tp_getset, getset});
    // The zero entry ends the list. It must be pushed before slots->data() is taken, as a push may
    // move the array.
    slots->push_back({0, nullptr});
    // Python code cannot call the class to make further members; the constructors get round this
    // flag by using tp_alloc directly. Without the base-type flag the class cannot be subclassed
    // either.
    auto* spec = new PyType_Spec{name->c_str(), static_cast<int>(sizeof(EnumObject)), 0,
                                 Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots->data()};
    return reinterpret_cast<PyTypeObject*>(check(PyType_FromSpec(spec)));
}

}  // namespace

EnumType::EnumType(const char* qualified_name, const char* doc, std::initializer_list<EnumMember> members,
                   bool name_value_properties, bool hashable) {
    const char* dot = std::strrchr(qualified_name, '.');
    short_name_ = dot ? dot + 1 : qualified_name;
    type_ = plain_enum_type(qualified_name, doc, name_value_properties ? k_name_value : nullptr, hashable);
    for (const EnumMember& m : members) {
        PyObject* obj = type_->tp_alloc(type_, 0);
        if (!obj) throw Error{};
        auto* e = reinterpret_cast<EnumObject*>(obj);
        e->value = m.value;
        e->name = PyUnicode_FromString(m.name);
        e->text = nullptr;
        if (!e->name) throw Error{};
        // The attribute takes its own reference to obj, apart from the one tp_alloc returned.
        check_status(PyObject_SetAttrString(reinterpret_cast<PyObject*>(type_), m.name, obj));
        members_.emplace_back(m.value, obj);  // the class attribute and this table hold it
    }
}

// The unnamed last parameter only selects this overload. Members compare and hash by integer value
// and str() gives "Class.MEMBER", but the "value" property is the text.
EnumType::EnumType(const char* qualified_name, const char* doc, std::initializer_list<EnumTextMember> members,
                   EnumValueTexts) {
    const char* dot = std::strrchr(qualified_name, '.');
    short_name_ = dot ? dot + 1 : qualified_name;
    type_ = plain_enum_type(qualified_name, doc, k_name_text, true);
    make_members(members);
}

EnumType::EnumType(const char* qualified_name, const char* doc, std::initializer_list<EnumTextMember> members,
                   const EnumTextStyle& style) {
    auto* name = new std::string(qualified_name);
    const char* dot = std::strrchr(qualified_name, '.');
    short_name_ = dot ? dot + 1 : qualified_name;
    // The "($self)\n--\n\n" head is the form from which Python takes __text_signature__. The
    // strings and the method table must outlive the type, which keeps pointers to them.
    auto* reduce_doc = new std::string(std::string("__reduce__($self)\n--\n\n") + style.reduce_doc);
    auto* deepcopy_doc = new std::string(std::string("__deepcopy__($self, _memo)\n--\n\n") + style.deepcopy_doc);
    auto* methods = new PyMethodDef[3]{
        {"__reduce__", enum_reduce, METH_NOARGS, reduce_doc->c_str()},
        {"__deepcopy__", enum_deepcopy, METH_O, deepcopy_doc->c_str()},
        {nullptr, nullptr, 0, nullptr},
    };
    // With no compare or hash slot, both come from object and go by identity; __reduce__ and
    // __deepcopy__ preserve this by returning the existing member. str() gives the text, and
    // without an index slot a member cannot serve as a list index, though int() works.
    auto* slots = new std::vector<PyType_Slot>{
        {Py_tp_dealloc, reinterpret_cast<void*>(&enum_dealloc)},
        {Py_tp_repr, reinterpret_cast<void*>(&enum_repr)},
        {Py_tp_str, reinterpret_cast<void*>(&enum_text_str)},
        {Py_nb_int, reinterpret_cast<void*>(&enum_int)},
        {Py_tp_getset, k_name_text},
        {Py_tp_methods, methods},
    };
    if (doc) slots->push_back({Py_tp_doc, const_cast<char*>((new std::string(doc))->c_str())});
    slots->push_back({0, nullptr});
    auto* spec = new PyType_Spec{name->c_str(), static_cast<int>(sizeof(EnumObject)), 0,
                                 Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots->data()};
    type_ = reinterpret_cast<PyTypeObject*>(check(PyType_FromSpec(spec)));
    make_members(members);
}

void EnumType::make_members(std::initializer_list<EnumTextMember> members) {
    for (const EnumTextMember& m : members) {
        PyObject* obj = type_->tp_alloc(type_, 0);
        if (!obj) throw Error{};
        auto* e = reinterpret_cast<EnumObject*>(obj);
        e->value = m.value;
        e->name = PyUnicode_FromString(m.name);
        e->text = PyUnicode_FromString(m.text);
        // Dropping the only reference runs enum_dealloc, which copes with whichever string is
        // null.
        if (!e->name || !e->text) {
            Py_DECREF(obj);
            throw Error{};
        }
        check_status(PyObject_SetAttrString(reinterpret_cast<PyObject*>(type_), m.name, obj));
        members_.emplace_back(m.value, obj);  // the class attribute and this table hold it
    }
}

// A linear search in declaration order: if two members share a value, the first one listed is
// returned. An unknown value raises ValueError, such as "7 is not a valid Side".
Ref EnumType::member(long long value) const {
    for (const auto& [v, obj] : members_)
        if (v == value) return Ref::borrow(obj);
    raise_format(PyExc_ValueError, "%lld is not a valid %s", value, short_name_.c_str());
}

long long EnumType::value_of(PyObject* o) const {
    // The check must come before the cast, since any other object has no value field at that
    // place.
    if (!is_member(o)) raise_not_instance(o, short_name_.c_str());
    return reinterpret_cast<EnumObject*>(o)->value;
}

void EnumType::add_to(Module& m) const { m.add(short_name_.c_str(), Ref::borrow(reinterpret_cast<PyObject*>(type_))); }

}  // namespace kelvane::python::bind
