#pragma once
// What the assembler spec classes share: equality of the same class by value, no ordering, no hash.
#include <cstdio>
#include <string>

#include "python/bind/bind.hpp"

namespace kelvane::python::ops::assembly {

template <class S>
PyObject* spec_richcompare(PyObject* a, PyObject* b, int op) {
    if ((op != Py_EQ && op != Py_NE) || !bind::is_instance<S>(a) || !bind::is_instance<S>(b)) Py_RETURN_NOTIMPLEMENTED;
    const bool same = bind::value_of<S>(a) == bind::value_of<S>(b);
    return PyBool_FromLong((op == Py_EQ) == same);
}

// Equality by value and no hash; the class may be subclassed (a subclass instance converts as its base).
template <class S>
void finish_spec(bind::Class<S>& c, bind::Module& m, const char* name) {
    c.slot(Py_tp_richcompare, reinterpret_cast<void*>(&spec_richcompare<S>)).unhashable();
    c.finish(m, name);
}

// A quoted text with backslash escapes for quotes, backslashes and control characters.
inline std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

inline constexpr bind::ClassOptions k_spec_options{.subclassable = true};

}  // namespace kelvane::python::ops::assembly
