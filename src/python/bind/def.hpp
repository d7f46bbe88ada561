#pragma once
// One declaration per Python function: the docstring's text signature
// ("offset_polygon(polygon, offset, join_style=...)\n--\n\n...") is the single source of the Python name,
// the parameter names, the required count and the keyword-only marker.  It is parsed once, when the
// function is registered; calls compare keyword names with the interned names by identity first.
//
//   bind::Out rotate_point(const bind::Call& a) { return core::rotate_point(a.get<PyPoint2D>(0), a.get<double>(1)); }
//   m.def<rotate_point>("rotate_point(point, angle)\n--\n\nRotate a point about the origin.");
//   m.def<bind::pure<core::is_circle_inside_rect, Pair, double, RectArg>>("is_circle_inside_rect(center, radius, rect)\n--\n\n...");
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "python/bind/args.hpp"
#include "python/bind/module.hpp"
#include "python/bind/out.hpp"

namespace kelvane::python::bind {

// The parameters of one Python callable, parsed from its text signature.
struct Signature {
    std::string name;                 // the Python name (before the parenthesis)
    std::vector<std::string> params;  // parameter names, without $self / $cls and markers
    std::vector<const char*> cnames;  // params as C strings, for the messages
    std::vector<Ref> keywords;        // interned params, compared by identity first
    std::vector<PyObject*> defaults;  // each parameter's default as a Python literal (True, 0.05, None),
                                      // kept for the process's life; null for none or no plain literal
    std::size_t required = 0;         // leading parameters without a default
    std::size_t max_positional = 0;   // parameters before a bare `*` (or all)
    bool var_positional = false;      // `*args`: extra positional arguments are kept, not refused
    bool bound = false;               // first parameter is $self / $cls / $module

    // Parses "name(a, b=1, *, c=None)" at the start of `doc`; a malformed text is a programming error
    // and raises SystemError at registration.
    static const Signature& parse(const char* doc);
};

// The parsed arguments of one call (borrowed references; missing optional arguments are null).
class Call {
public:
    static constexpr std::size_t k_max_params = 32;

    Call(const Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
    // The tuple-and-dict form of tp_new / tp_init (the dictionary's items are held while parsing).
    static void with_tuple(const Signature& sig, PyObject* self, PyObject* args, PyObject* kwargs,
                           const std::function<void(const Call&)>& body);
    // The instance for methods, the class for class methods, the module for module functions.
    PyObject* const self;

    const Signature& signature() const { return sig_; }
    bool has(std::size_t i) const { return slots_[i] != nullptr; }
    PyObject* raw(std::size_t i) const { return slots_[i]; }
    // `*args` beyond the named positional parameters.
    std::span<PyObject* const> rest() const { return rest_; }

    // Converts argument i (which must be present); a converter's TypeError names the argument.
    template <class T>
    typename Converter<T>::value_type get(std::size_t i) const {
        return convert_arg<T>(slots_[i], sig_.cnames[i]);
    }
    // Converts argument i, or returns the default when it was not given.
    template <class T, class D>
    typename Converter<T>::value_type get(std::size_t i, D&& dflt) const {
        if (!slots_[i]) return std::forward<D>(dflt);
        return convert_arg<T>(slots_[i], sig_.cnames[i]);
    }
    // None or absent gives nullopt.
    template <class T>
    std::optional<typename Converter<T>::value_type> get_optional(std::size_t i) const {
        if (!slots_[i] || slots_[i] == Py_None) return std::nullopt;
        return convert_arg<T>(slots_[i], sig_.cnames[i]);
    }
    // The place of the parameter called `name`, or npos when this callable has none.
    std::size_t index_of(std::string_view name) const;
    // The parameter called `name` (SystemError when this callable has none): its argument as given
    // (null when absent) and its conversions, as the forms by place above.
    std::size_t place_of(std::string_view name) const;
    bool has(std::string_view name) const { return has(place_of(name)); }
    PyObject* raw(std::string_view name) const { return raw(place_of(name)); }
    template <class T>
    typename Converter<T>::value_type get(std::string_view name) const {
        return get<T>(place_of(name));
    }
    template <class T, class D>
    typename Converter<T>::value_type get(std::string_view name, D&& dflt) const {
        return get<T>(place_of(name), std::forward<D>(dflt));
    }
    template <class T>
    std::optional<typename Converter<T>::value_type> get_optional(std::string_view name) const {
        return get_optional<T>(place_of(name));
    }
    // A record field read by parameter name, so that every door of one record shares its reader: the
    // argument when given, else the default of this callable's text signature when it is a plain literal;
    // otherwise (no such parameter, or a default like `...`) `out` keeps the record's own default.
    template <class T>
    void read(std::string_view name, typename Converter<T>::value_type& out) const {
        const std::size_t i = index_of(name);
        if (PyObject* o = given_or_default(i)) out = convert_arg<T>(o, sig_.cnames[i]);
    }
    // As read, with None giving nullopt.
    template <class T>
    void read(std::string_view name, std::optional<typename Converter<T>::value_type>& out) const {
        const std::size_t i = index_of(name);
        PyObject* o = given_or_default(i);
        if (!o) return;
        if (o == Py_None) out.reset();
        else out = convert_arg<T>(o, sig_.cnames[i]);
    }
    // Arguments 0 … k−1 converted strictly from left to right, as a tuple.
    template <class... T>
    std::tuple<typename Converter<T>::value_type...> get_all() const {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            // A braced list evaluates its elements in order.
            return std::tuple<typename Converter<T>::value_type...>{this->template get<T>(I)...};
        }(std::index_sequence_for<T...>{});
    }
    // Converts the arguments in order and calls f with them.
    template <class... T, class F>
    decltype(auto) apply(F&& f) const {
        return std::apply(std::forward<F>(f), get_all<T...>());
    }

private:
    // The argument at i, else its literal default; null for npos or neither.
    PyObject* given_or_default(std::size_t i) const;

    const Signature& sig_;
    PyObject* slots_[k_max_params] = {};
    std::span<PyObject* const> rest_;
};

// The body of a bound function: returns anything `to_py` converts (or a Ref).
using Body = Out (*)(const Call&);

// The C entry point of body F.  K tells apart the registrations of one body under several names
// (aliases), each with its own signature.
template <Body F, int K = 0>
struct Bound {
    static inline const Signature* sig = nullptr;
    static PyObject* entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return guard([&]() -> PyObject* { return F(Call(*sig, self, args, nargs, kwnames)).ref.release(); },
                     static_cast<PyObject*>(nullptr));
    }
    // Parses `doc` once and returns the entry point with the parsed Python name.
    static std::pair<const char*, FastFunction> declare(const char* doc) {
        const Signature& s = Signature::parse(doc);
        if (sig && sig->name != s.name) raise(PyExc_SystemError, "one binding body declared under two names");
        sig = &s;
        return {s.name.c_str(), &entry};
    }
};

template <Body F, int K>
Module& Module::def(const char* doc) {
    const auto [name, entry] = Bound<F, K>::declare(doc);
    return def(name, entry, doc);
}

// A pure core function bound in one line: its arguments converted by the converters Args, in order.
template <auto Fn, class... Args>
Out pure(const Call& a) {
    return a.apply<Args...>(Fn);
}

}  // namespace kelvane::python::bind
