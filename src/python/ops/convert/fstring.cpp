// kelvane.fstring: the template language of the G-code dialect, for Python.
#include "fstring/named.hpp"

#include <cstring>
#include <vector>

#include "python/bind/bind.hpp"

namespace kelvane::python {
namespace {

namespace core = ::kelvane::fstring;

std::string_view str_view(PyObject* o) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    if (!s) throw bind::Error{};
    return {s, static_cast<std::size_t>(n)};
}

// Reads the dict argument `name` of str to str; a wrong type raises "argument 'NAME': ...".  The items
// are taken in one call into an owned list of (key, value) tuples, kept in `held`, and checked and read
// from there: whatever a check or a read might do, it cannot change or free what is being read, and the
// views into the keys and values stay valid while `held` lives.
template <class F>
void for_each_str_item(PyObject* dict, const char* name, bind::Ref& held, F&& f) {
    try {
        if (!PyDict_Check(dict)) bind::raise_not_instance(dict, "dict");
        held = bind::for_each_dict_item(dict, [&](PyObject* key, PyObject* value) {
            if (!PyUnicode_Check(key)) bind::raise_not_instance(key, "str");
            if (!PyUnicode_Check(value)) bind::raise_not_instance(value, "str");
            f(key, value);
        });
    } catch (const bind::Error&) {
        bind::reraise_for_argument(name);
    }
}

// The items of an exact dict whose keys and values are all exact ASCII str, read in place in dict
// order, each key and value held in `held` while its views are in use.  Nothing in the loop runs Python
// code.  False, with `vars` and `held` cleared, at the first item of another kind.
bool read_ascii_items(PyObject* dict, core::NamedViews& vars, std::vector<bind::Ref>& held) {
    if (!PyDict_CheckExact(dict)) return false;
    Py_ssize_t pos = 0;
    PyObject *k = nullptr, *v = nullptr;
    while (PyDict_Next(dict, &pos, &k, &v)) {
        if (!PyUnicode_CheckExact(k) || !PyUnicode_IS_ASCII(k) || !PyUnicode_CheckExact(v) || !PyUnicode_IS_ASCII(v)) {
            vars.clear();
            held.clear();
            return false;
        }
        held.push_back(bind::Ref::borrow(k));
        held.push_back(bind::Ref::borrow(v));
        vars.push({static_cast<const char*>(PyUnicode_DATA(k)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(k))},
                  {static_cast<const char*>(PyUnicode_DATA(v)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(v))});
    }
    return true;
}

// What an ASCII render reuses: the views of the items, the references that keep them valid, and the text.
struct Buffers {
    core::NamedViews vars;
    std::vector<bind::Ref> held;
    std::string text;
};
constexpr std::size_t k_kept_capacity = std::size_t{1} << 16;

bind::Out render_named(const bind::Call& a) {
    // A plain ASCII str is read in place; anything else through the argument converter.
    PyObject* t = a.raw(0);
    std::string copied;
    std::string_view tmpl;
    if (PyUnicode_CheckExact(t) && PyUnicode_IS_ASCII(t)) {
        tmpl = str_view(t);
    } else {
        copied = a.get<std::string>(0);
        tmpl = copied;
    }
    PyObject* dict = a.raw(1);
    if (PyUnicode_CheckExact(t) && PyUnicode_IS_ASCII(t)) {
        // The buffers are reused call to call, taken out of their slot for the call (a nested call on
        // this thread finds it empty).
        thread_local Buffers spare;
        Buffers b;
        std::swap(b, spare);
        b.vars.clear();
        b.held.clear();
        if (read_ascii_items(dict, b.vars, b.held)) {
            b.text.clear();
            core::render_named_into(b.text, tmpl, b.vars);
            b.vars.clear();
            b.held.clear();
            bind::Ref out = bind::own(PyUnicode_New(static_cast<Py_ssize_t>(b.text.size()), 127));
            // Every byte comes from the ASCII template, an ASCII value or a number's digits.
            std::memcpy(PyUnicode_DATA(out.get()), b.text.data(), b.text.size());
            if (b.text.capacity() <= k_kept_capacity) std::swap(b, spare);
            return out;
        }
        if (b.text.capacity() <= k_kept_capacity) std::swap(b, spare);
    }
    core::NamedViews vars;  // names and values view the keys and values held below
    bind::Ref held;
    // Keys that are plain str are distinct texts: they are appended without a search until a key of a
    // str subclass (whose equality may be its own) comes, and set by name from there on.
    bool plain = true;
    if (PyDict_Check(dict)) vars.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(dict)));
    for_each_str_item(dict, "vars", held, [&](PyObject* k, PyObject* v) {
        plain = plain && PyUnicode_CheckExact(k);
        if (plain) vars.push(str_view(k), str_view(v));
        else vars.set(str_view(k), str_view(v));
    });
    return core::render_named(tmpl, vars);
}

bind::Out resolve_path_vars(const bind::Call& a) {
    const std::string tmpl = a.get<std::string>(0);
    PyObject* dict = a.raw(1);
    core::PathVars vars;
    bind::Ref held;
    for_each_str_item(dict, "path_vars", held, [&](PyObject* k, PyObject* v) {
        vars.insert_or_assign(std::string(str_view(k)), std::string(str_view(v)));
    });
    return core::resolve_path_vars(tmpl, vars);
}

bind::Out parse_include_directive(const bind::Call& a) {
    return core::parse_include_directive(a.get<std::string>(0));
}

}  // namespace

void fill_fstring(bind::Module& m) {
    m.def<render_named>(
        "render_named(template, vars)\n--\n\n"
        "Resolve named substitution variables in a template string.\n\n"
        "``{name}`` placeholders are replaced from ``vars``; ``{name:spec}`` formats the value as a\n"
        "number. Unknown placeholders, path-style ones (``{machine.name}``) included, are left\n"
        "verbatim for a later ``resolve_path_vars`` call."
        "\n\n:param template: Template text with ``{name}`` placeholders.\n"
        ":param vars: Dict of the substitution values by name.");
    m.def<resolve_path_vars>(
        "resolve_path_vars(template, path_vars)\n--\n\n"
        "Resolve path-style placeholders (``{machine.name}``,\n``{job.extents[0]}``) using a flat dict. Unresolved placeholders\n"
        "are left verbatim.");
    m.def<parse_include_directive>(
        "parse_include_directive(line)\n--\n\n"
        "Parse an ``@include(MacroName)`` directive, returning the macro\nname (stripped of whitespace) or ``None`` if the line is not an\n"
        "include directive.");
}

}  // namespace kelvane::python
