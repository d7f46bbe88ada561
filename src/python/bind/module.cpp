/*
 * Creates module objects, fills them with builtins and members, and links them into a package
 * tree. Adding a member also keeps __all__ up to date, without duplicates. build_tree drives the
 * rest: it keeps a stack of open modules, fills each when its row is reached, and attaches it to
 * its parent only once its children are done. Python errors leave as a thrown Error.
 */
#include "python/bind/module.hpp"

#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

namespace kelvane::python::bind {
namespace {

// Method definitions live as long as the process: builtins keep a pointer to them.
PyMethodDef* store_def(const char* name, FastFunction fn, const char* doc) {
    // Deques, because push_back never moves existing elements: the returned definition and the
    // c_str() pointers inside it stay valid as more are added. A vector would move short strings,
    // whose characters lie inside the string object.
    static std::deque<PyMethodDef> defs;
    static std::deque<std::string> texts;
    texts.emplace_back(name);
    const char* n = texts.back().c_str();
    texts.emplace_back(doc ? doc : "");
    const char* d = doc ? texts.back().c_str() : nullptr;
    // The flags tell the interpreter the function's real signature; the cast only fits it into the
    // table's general pointer type.
    defs.push_back(PyMethodDef{n, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)),
                               METH_FASTCALL | METH_KEYWORDS, d});
    return &defs.back();
}

// A builtin function object bound to no instance, with __module__ set to `module_name`.
Ref make_function(const char* name, FastFunction fn, const char* doc, const char* module_name) {
    PyMethodDef* def = store_def(name, fn, doc);
    Ref mod = module_name ? own(PyUnicode_FromString(module_name)) : Ref();
    return own(PyCFunction_NewEx(def, nullptr, mod.get()));
}

const char* last_component(const char* dotted) {
    const char* dot = std::strrchr(dotted, '.');
    return dot ? dot + 1 : dotted;
}

void append_all(PyObject* module, const char* name) {
    PyObject* dict = PyModule_GetDict(module);  // borrowed
    PyObject* all = PyDict_GetItemString(dict, "__all__");
    if (!all) {
        Ref fresh = own(PyList_New(0));
        // The dict now holds its own reference, so the borrowed `all` outlives `fresh` at the end
        // of this block.
        check_status(PyDict_SetItemString(dict, "__all__", fresh.get()));
        all = fresh.get();
    }
    if (!PyList_Check(all)) raise(PyExc_TypeError, "__all__ must be a list");
    Ref n = own(PyUnicode_FromString(name));
    // A name already listed keeps its place, which lets set_all fix an order before the members
    // are added.
    if (check_status(PySequence_Contains(all, n.get()))) return;
    check_status(PyList_Append(all, n.get()));
}

}  // namespace

Module Module::create(const char* dotted, const char* doc) {
    Module m;
    m.dotted_ = dotted;
    m.obj_ = own(PyModule_New(last_component(dotted)));
    if (doc) m.set_doc(doc);
    return m;
}

Module Module::wrap(PyObject* module, const char* dotted) {
    Module m;
    m.dotted_ = dotted;
    m.obj_ = Ref::borrow(module);
    return m;
}

Module& Module::set_doc(const char* doc) {
    Ref d = own(PyUnicode_FromString(doc));
    check_status(PyObject_SetAttrString(obj_.get(), "__doc__", d.get()));
    return *this;
}

Module& Module::add(const char* name, Ref value, bool list_in_all) {
    // PyModule_AddObjectRef does not steal, so `value` still releases its own reference, also on
    // failure.
    check_status(PyModule_AddObjectRef(obj_.get(), name, value.get()));
    if (list_in_all) append_all(obj_.get(), name);
    return *this;
}

Module& Module::def(const char* name, FastFunction fn, const char* doc) {
    return add(name, make_function(name, fn, doc, dotted_.c_str()));
}

Module& Module::add_module(const Module& child, bool list_in_all) {
    return add(last_component(child.dotted_.c_str()), Ref::borrow(child.get()), list_in_all);
}

Module& Module::set_all(std::span<const char* const> names) {
    Ref list = own(PyList_New(0));
    for (const char* n : names) {
        Ref s = own(PyUnicode_FromString(n));
        check_status(PyList_Append(list.get(), s.get()));
    }
    check_status(PyObject_SetAttrString(obj_.get(), "__all__", list.get()));
    return *this;
}

Module& Module::prune_all() {
    Ref all = own(PyObject_GetAttrString(obj_.get(), "__all__"));
    Ref kept = own(PyList_New(0));
    // The tuple is a snapshot and accepts any iterable. With a, b and c listed but b not yet a
    // member, __all__ becomes a, c.
    Ref names = own(PySequence_Tuple(all.get()));
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(names.get()); ++i) {
        PyObject* name = PyTuple_GET_ITEM(names.get(), i);
        const int has = PyObject_HasAttr(obj_.get(), name);
        if (has) check_status(PyList_Append(kept.get(), name));
    }
    check_status(PyObject_SetAttrString(obj_.get(), "__all__", kept.get()));
    return *this;
}

const Module& Module::enter() const {
    enter_sys_modules(dotted_.c_str(), obj_.get());
    return *this;
}

Ref Module::attr(const char* name) const { return own(PyObject_GetAttrString(obj_.get(), name)); }

void enter_sys_modules(const char* key, PyObject* module) {
    Ref sys = own(PyImport_ImportModule("sys"));
    Ref modules = own(PyObject_GetAttrString(sys.get(), "modules"));
    check_status(PyObject_SetItem(modules.get(), Ref(own(PyUnicode_FromString(key))).get(), module));
}

void build_tree(Module& root, std::span<const ModuleRow> rows) {
    struct Open {
        const ModuleRow* row;
        Module module;
    };
    std::vector<Open> open;  // the modules whose children may still follow, innermost last
    auto top = [&]() -> Module& { return open.empty() ? root : open.back().module; };
    auto close = [&] {
        // Popped first, so that top() below names the parent and no longer the module being
        // closed.
        Open done = std::move(open.back());
        open.pop_back();
        // Pruned only now, when the child modules are attributes too; earlier, their names would
        // be dropped from __all__.
        if (!done.row->all.empty()) done.module.prune_all();
        top().add_module(done.module, done.row->listed);
        enter_sys_modules(done.row->key ? done.row->key : done.row->dotted, done.module.get());
    };
    for (const ModuleRow& row : rows) {
        const std::string_view dotted = row.dotted;
        const auto dot = dotted.rfind('.');
        // Under root "kelvane", the rows kelvane.geo, kelvane.geo.shape, kelvane.ops close shape
        // and then geo before ops is created. The root's own name must match the parent of the
        // first row.
        const std::string_view parent = dot == std::string_view::npos ? std::string_view() : dotted.substr(0, dot);
        while (!open.empty() && open.back().module.dotted() != parent) close();
        if (top().dotted() != parent) raise_format(PyExc_SystemError, "module %s comes before its parent", row.dotted);
        if (row.into_parent) {
            // The row's dotted name still selects the parent, so it needs the parent's path before
            // its last dot, although no module of that name is made.
            if (row.fill) row.fill(top());
            continue;
        }
        Module m = Module::create(row.dotted, row.doc);
        // Set before fill, so that members added by it keep the given order and further names go
        // to the end.
        if (!row.all.empty()) m.set_all(row.all);
        if (row.fill) row.fill(m);
        // Pushed only after fill succeeds; if fill throws, `m` is released without being attached.
        open.push_back({&row, std::move(m)});
    }
    while (!open.empty()) close();
}


}  // namespace kelvane::python::bind
