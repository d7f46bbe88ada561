#pragma once
// Building the package tree: modules with a short __name__, an optional __doc__, members that are
// listed in __all__, attachment to the parent and entry in sys.modules under the dotted key.
#include <span>

#include "python/bind/args.hpp"

namespace kelvane::python::bind {

struct Out;
class Call;
using Body = Out (*)(const Call&);

class Module {
public:
    // `dotted` is the full path ("kelvane.geo.shape.point"); __name__ is its last component.
    // A null doc leaves __doc__ as None.
    static Module create(const char* dotted, const char* doc = nullptr);
    // Wraps an existing module object (the root handed to the execution step).
    static Module wrap(PyObject* module, const char* dotted);

    PyObject* get() const { return obj_.get(); }
    const std::string& dotted() const { return dotted_; }

    // Adds a member and appends its name to __all__ (unless already listed there).
    Module& add(const char* name, Ref value, bool list_in_all = true);
    // Adds body F as a builtin named by the text signature that starts `doc` (def.hpp); K tells apart
    // the registrations of one body under several names (aliases).
    template <Body F, int K = 0>
    Module& def(const char* doc);
    // Adds `child` as an attribute (listed in __all__ unless asked otherwise).
    Module& add_module(const Module& child, bool list_in_all = true);
    // Sets __all__ to the given names (further members are appended).
    Module& set_all(std::span<const char* const> names);
    // Drops the names of __all__ that are not members (yet), keeping the order of the rest, so that
    // `from module import *` works while a module is partly filled.
    Module& prune_all();
    Module& set_doc(const char* doc);
    // Enters the module in sys.modules under its dotted path.
    const Module& enter() const;
    // Looks up a member added earlier.
    Ref attr(const char* name) const;

private:
    // The builtin behind def<F>: `doc` starts with the text signature, "--" and an empty line.
    Module& def(const char* name, FastFunction fn, const char* doc);

    Ref obj_;
    std::string dotted_;
};

// Enters any object in sys.modules under `key`.
void enter_sys_modules(const char* key, PyObject* module);

// One module of a package tree.  A row without a fill function is a placeholder: an empty module
// with its docstring, which a later subsystem fills by naming its fill function here.
struct ModuleRow {
    const char* dotted;                       // "kelvane.geo.shape.point"; __name__ is the last component
    const char* doc = nullptr;                // null leaves __doc__ as None
    void (*fill)(Module& m) = nullptr;        // adds the members, before the child modules are added
    std::span<const char* const> all = {};    // a fixed __all__ order, pruned to the members present
    bool listed = true;                       // listed in the parent's __all__
    const char* key = nullptr;                // its sys.modules key; null means the dotted name
    // No module: `fill` adds members (functions) to the parent at this place among its children, so a
    // package's members and submodules are added in one registration order.
    bool into_parent = false;
};

// Builds the rows under `root` depth-first; every row follows its parent, children in the order of
// the rows.  Each module is created, filled, given its children, attached to its parent and then
// entered in sys.modules.  A failure stops the build: modules already entered stay, modules not yet
// attached are released.
void build_tree(Module& root, std::span<const ModuleRow> rows);


}  // namespace kelvane::python::bind
