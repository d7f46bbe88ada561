#pragma once
// The field-table reader: one table per record finds each field by parameter name, so that every door
// of a record (its spec class, a generator function, an Ops method) shares one reader.
//
//   bind::read_fields(a, spec, bind::field<bind::Pair>("center", &PyHelixSpec::spec, &HelixSpec::params,
//                                                      &HelixParams::center),
//                     bind::field<std::string>("direction", &PyHelixSpec::direction));
//
// A field is reached through a chain of member pointers (a Python record holding its core record, which
// holds its kernel parameters).  The fields are converted in the order of the calling door's parameters,
// strictly left to right, as its text signature lists them; each takes the argument when given, else
// the door's literal default, else keeps the record's default (`Call::read`).  A door's parameters
// outside the table are left to the caller.
#include <string>
#include <string_view>
#include <tuple>

#include "python/bind/def.hpp"

namespace kelvane::python::bind {

// One field of a record S: its parameter name, its converter and the members that lead to it.
template <class Conv, class S, class... M>
struct Field {
    std::string_view name;
    std::tuple<M...> path;

    auto& in(S& s) const {
        return std::apply([&](auto... member) -> auto& { return at(s, member...); }, path);
    }

private:
    template <class T, class First, class... Rest>
    static auto& at(T& t, First first, Rest... rest) {
        if constexpr (sizeof...(Rest) == 0) return t.*first;
        else return at(t.*first, rest...);
    }
};

template <class Conv, class S, class M0, class... M>
constexpr Field<Conv, S, M0 S::*, M...> field(std::string_view name, M0 S::*first, M... rest) {
    return {name, {first, rest...}};
}

// One field read by a function of its own (a value that needs more than a converter): `read(a, s)`.
template <class S, class F>
struct CustomField {
    std::string_view name;
    F read;
};
template <class S, class F>
constexpr CustomField<S, F> custom_field(std::string_view name, F read) {
    return {name, read};
}

namespace fields_detail {
template <class S, class Conv, class... M>
void read_one(const Call& a, S& s, const Field<Conv, S, M...>& f) {
    a.read<Conv>(f.name, f.in(s));
}
template <class S, class F>
void read_one(const Call& a, S& s, const CustomField<S, F>& f) {
    f.read(a, s);
}
}  // namespace fields_detail

// Reads the fields of `table` into `s`, in the order of the door's parameters.
template <class S, class... F>
void read_fields(const Call& a, S& s, const F&... table) {
    for (const std::string& param : a.signature().params)
        (void)((param == table.name ? (fields_detail::read_one(a, s, table), true) : false) || ...);
}

// The same into a new record, from its own defaults.
template <class S, class... F>
S read_record(const Call& a, const F&... table) {
    S s;
    read_fields(a, s, table...);
    return s;
}

}  // namespace kelvane::python::bind
