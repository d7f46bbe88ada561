/*
 * Collects a class's methods, properties and slots in growing tables, which build() turns into a
 * Python heap type. The add_ calls and enable_gc may come in any order but must precede build(),
 * which ends the tables and hands out their addresses, so it runs once per builder. Names and docs
 * passed in are copied by keep() into storage that is not freed.
 */
#include "python/bind/cls.hpp"

#include <structmember.h>

namespace kelvane::python::bind {

void raise_already_borrowed() { raise(PyExc_RuntimeError, "Already borrowed"); }
void raise_already_mutably_borrowed() { raise(PyExc_RuntimeError, "Already mutably borrowed"); }

ClassBuilder::ClassBuilder(const char* qualified_name, const char* doc, std::size_t basicsize, destructor dealloc,
                           ClassOptions opts)
    : name_(qualified_name), doc_(doc ? doc : ""), basicsize_(basicsize), opts_(opts) {
    // Type objects keep pointers into these tables for the life of the process.
    methods_ = new std::vector<PyMethodDef>();
    getsets_ = new std::vector<PyGetSetDef>();
    members_ = new std::vector<PyMemberDef>();
    texts_ = new std::deque<std::string>();
    slots_.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
    if (doc) slots_.push_back({Py_tp_doc, const_cast<char*>(keep(doc))});
}

// A deque doesn't move its strings when one is appended, so pointers returned earlier stay valid;
// a growing vector would move short strings together with their characters.
const char* ClassBuilder::keep(const char* s) {
    texts_->emplace_back(s);
    return texts_->back().c_str();
}

void ClassBuilder::add_method(const char* name, FastFunction fn, const char* doc, int flags) {
    // The casts only fit the table's pointer type; METH_FASTCALL with METH_KEYWORDS makes Python
    // call the function with FastFunction's real signature.
    methods_->push_back(PyMethodDef{keep(name), reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)),
                                    METH_FASTCALL | METH_KEYWORDS | flags, doc ? keep(doc) : nullptr});
}

void ClassBuilder::add_property(const char* name, Getter get, Setter set, const char* doc, void* closure) {
    const char* kept = keep(name);
    getsets_->push_back(
        PyGetSetDef{kept, get, set, doc ? keep(doc) : nullptr, closure ? closure : const_cast<char*>(kept)});
}

const char* ClassBuilder::short_name() const {
    // In "kelvane.geo.Matrix" the last dot is at 11, so the result starts at 12, "Matrix"; a name
    // without a dot is returned whole. The pointer is into name_ and lasts only as long as the
    // builder.
    const std::size_t dot = name_.rfind('.');
    return name_.c_str() + (dot == std::string::npos ? 0 : dot + 1);
}

void ClassBuilder::add_slot(int slot, void* fn) {
    if (slot == Py_tp_new) has_new_ = true;
    slots_.push_back({slot, fn});
}

void ClassBuilder::enable_gc(void* traverse, void* clear) {
    opts_.gc = true;
    slots_.push_back({Py_tp_traverse, traverse});
    slots_.push_back({Py_tp_clear, clear});
}

PyTypeObject* ClassBuilder::build() {
    // Python takes the type's dictionary offset from the member with this special name, so
    // instances keep their __dict__ in InstanceHead::dict.
    if (opts_.has_dict) {
        members_->push_back(PyMemberDef{const_cast<char*>("__dictoffset__"), T_PYSSIZET,
                                        static_cast<Py_ssize_t>(offsetof(InstanceHead, dict)), READONLY, nullptr});
        // A type made from a spec gets no __dict__ attribute of its own for the offset.
        getsets_->push_back(PyGetSetDef{const_cast<char*>("__dict__"), PyObject_GenericGetDict,
                                        PyObject_GenericSetDict, nullptr, nullptr});
    }
    if (opts_.weakrefs)
        members_->push_back(PyMemberDef{const_cast<char*>("__weaklistoffset__"), T_PYSSIZET,
                                        static_cast<Py_ssize_t>(offsetof(InstanceHead, weakrefs)), READONLY,
                                        nullptr});
    // Python reads each table up to a zeroed entry. The addresses are taken only after these last
    // appends, since growth would move the entries.
    methods_->push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
    getsets_->push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});
    members_->push_back(PyMemberDef{nullptr, 0, 0, 0, nullptr});
    slots_.push_back({Py_tp_methods, methods_->data()});
    slots_.push_back({Py_tp_getset, getsets_->data()});
    slots_.push_back({Py_tp_members, members_->data()});
    slots_.push_back({0, nullptr});

    unsigned flags = Py_TPFLAGS_DEFAULT;
    if (opts_.subclassable) flags |= Py_TPFLAGS_BASETYPE;
    if (opts_.gc) flags |= Py_TPFLAGS_HAVE_GC;
    // Without a constructor, calling the class from Python raises TypeError; instances then come
    // from wrap(), which allocates through tp_alloc directly.
    if (!has_new_) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    auto* spec = new PyType_Spec{keep(name_.c_str()), static_cast<int>(basicsize_), 0, flags, slots_.data()};
    // The slot array must outlive the spec only for the call; keep it anyway.
    auto* kept = new std::vector<PyType_Slot>(slots_);
    spec->slots = kept->data();
    PyObject* tp = nullptr;
    if (opts_.base) {
        Ref bases = Ref::steal(PyTuple_Pack(1, reinterpret_cast<PyObject*>(opts_.base)));
        if (!bases) throw Error{};
        tp = PyType_FromSpecWithBases(spec, bases.get());
    } else {
        tp = PyType_FromSpec(spec);
    }
    if (!tp) throw Error{};
    return reinterpret_cast<PyTypeObject*>(tp);
}

}  // namespace kelvane::python::bind
