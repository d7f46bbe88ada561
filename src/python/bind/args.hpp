#pragma once
// Fastcall argument parsing with CPython's own messages for missing, surplus and unknown arguments.
#include "python/bind/convert.hpp"

namespace kelvane::python::bind {

// A function's parameters: the first `required` are required; at most `max_positional` may be given
// by position (the rest are keyword-only).
template <std::size_t N>
struct Sig {
    const char* fname;
    std::array<const char*, N> names;
    std::size_t required = N;
    std::size_t max_positional = N;
};

void parse_args(const char* fname, const char* const* names, std::size_t n, std::size_t required,
                std::size_t max_positional, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                PyObject** slots);
void parse_args_tuple(const char* fname, const char* const* names, std::size_t n, std::size_t required,
                      std::size_t max_positional, PyObject* args, PyObject* kwargs, PyObject** slots);

// Re-raises a converter's TypeError as "argument 'NAME': <message>"; other errors pass unchanged.
[[noreturn]] void reraise_for_argument(const char* name);

// Converts one argument with the name prefix for TypeErrors (none for an Unnamed converter).
template <class T>
typename Converter<T>::value_type convert_arg(PyObject* o, const char* name) {
    if constexpr (requires { requires !Converter<T>::names_argument; }) return Converter<T>::convert(o);
    try {
        return Converter<T>::convert(o);
    } catch (const Error&) {
        reraise_for_argument(name);
    }
}

// Parsed arguments (borrowed references; missing optional arguments are null).
template <std::size_t N>
class Args {
public:
    Args(const Sig<N>& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) : sig_(sig) {
        parse_args(sig.fname, sig.names.data(), N, sig.required, sig.max_positional, args, nargs, kwnames, slots_);
    }
    Args(const Sig<N>& sig, PyObject* args, PyObject* kwargs) : sig_(sig) {
        parse_args_tuple(sig.fname, sig.names.data(), N, sig.required, sig.max_positional, args, kwargs, slots_);
    }
    bool has(std::size_t i) const { return slots_[i] != nullptr; }
    PyObject* raw(std::size_t i) const { return slots_[i]; }
    // Converts argument i (which must be present).
    template <class T>
    typename Converter<T>::value_type get(std::size_t i) const {
        return convert_arg<T>(slots_[i], sig_.names[i]);
    }
    // Converts argument i, or returns the default when it was not given.
    template <class T, class D>
    typename Converter<T>::value_type get(std::size_t i, D&& dflt) const {
        if (!slots_[i]) return std::forward<D>(dflt);
        return convert_arg<T>(slots_[i], sig_.names[i]);
    }
    // None or absent gives nullopt.
    template <class T>
    std::optional<typename Converter<T>::value_type> get_optional(std::size_t i) const {
        if (!slots_[i] || slots_[i] == Py_None) return std::nullopt;
        return convert_arg<T>(slots_[i], sig_.names[i]);
    }

private:
    const Sig<N>& sig_;
    PyObject* slots_[N > 0 ? N : 1] = {};
};

// The C signatures of a fastcall function and method.
using FastFunction = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace kelvane::python::bind

