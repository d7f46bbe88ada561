#pragma once
// A record's field table: one row a field, with its parameter name, its converter, its default as the
// text signatures show it, the member it fills and its description.  The table is the one statement of
// its fields: it gives the reader that every door of the record shares (the record's class, a module
// function, an Ops method), the class's read-only properties, and each door's text signature and
// `:param` lines.
//
//   constexpr bind::Row<Spec> k_fields[] = {
//       bind::row<double, &Spec::spec, &Core::tool_radius>("tool_radius", "3.0", "Tool radius in mm."),
//       bind::row<std::string, &Spec::direction>("direction", "\"CW\"", "Turning sense as given."),
//   };
//   Spec s = bind::read_record<Spec>(a, k_fields);                   // in every door's body
//   c.init<make_spec>(bind::Door("Spec").fields(k_fields).summary("…").text());
//   bind::add_properties(c, k_fields);
//   m.def<generate>(bind::Door("generate").param(k_part).fields(k_fields).summary("…").text());
#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "python/bind/cls.hpp"
#include "python/bind/def.hpp"

namespace kelvane::python::bind {

// One field of a record S.
template <class S>
struct Row {
    using record = S;
    const char* name;
    const char* dflt;  // the default as the text signatures show it ("3.0", "None", "..."); null: required
    const char* doc;   // the property's docstring, its lines as help() shows them
    // The text of the doors' `:param` line where it is not the property's docstring on one line: in
    // wording 0, and in wording 1 for the doors that word the field otherwise (null: wording 0's).
    const char* param_doc[2] = {nullptr, nullptr};
    // Converts the door's argument into the record (or, absent, its literal default; see Call::read).
    void (*read)(const Call& a, S& s, const Row& row) = nullptr;
    Ref (*get)(const S& s) = nullptr;  // the property's value; null: no property
    // Assigns a new value to the field of the instance (a read-write property); null: read-only.
    void (*set)(PyObject* self, PyObject* value, const Row& row) = nullptr;
    bool documented = true;  // the property carries `doc`; false: it has no docstring
    bool no_deleter = false;  // deleting raises AttributeError "property has no deleter", not TypeError

    // The same row with the doors' `:param` line of its own, in wording 0 or 1 (see Door::wording).
    constexpr Row param_text(const char* text, std::size_t wording = 0) const {
        Row r = *this;
        r.param_doc[wording] = text;
        return r;
    }
    // The same row whose property has no docstring (the text is the doors' `:param` line only).
    constexpr Row bare_property() const {
        Row r = *this;
        r.documented = false;
        return r;
    }
    // The same row with its property's value given by `f` (a projection other than the member).
    constexpr Row shown_by(Ref (*f)(const S&)) const {
        Row r = *this;
        r.get = f;
        return r;
    }
    // The same row with no property (a field the class does not show).
    constexpr Row hidden() const {
        Row r = *this;
        r.get = nullptr;
        return r;
    }
    // The same row read by `f` (a field that needs more than a converter).
    constexpr Row read_by(void (*f)(const Call&, S&, const Row&)) const {
        Row r = *this;
        r.read = f;
        return r;
    }
    // The text of the `:param` line in a wording.
    std::string param_line_text(std::size_t wording = 0) const;
};

namespace record_detail {
template <class T>
struct owner;
template <class C, class M>
struct owner<M C::*> {
    using type = C;
};

template <auto First, auto... Rest, class T>
auto& at(T& t) {
    if constexpr (sizeof...(Rest) == 0) return t.*First;
    else return at<Rest...>(t.*First);
}

template <class S, class Conv, auto... Path>
void read_member(const Call& a, S& s, const Row<S>& row) {
    a.read<Conv>(row.name, at<Path...>(s));
}
template <class S, auto... Path>
Ref get_member(const S& s) {
    return to_py(at<Path...>(s));
}

template <class S, class Conv, auto... Path>
constexpr auto read_of() -> void (*)(const Call&, S&, const Row<S>&) {
    if constexpr (std::is_void_v<Conv>) return nullptr;
    else return &read_member<S, Conv, Path...>;
}

template <class S, class Conv, FieldErrors E, auto... Path>
void set_member(PyObject* self, PyObject* value, const Row<S>& row) {
    using V = std::remove_cvref_t<decltype(at<Path...>(std::declval<S&>()))>;
    V converted = field_value<V, Conv>(value, E.value_named ? "value" : row.name);
    Exclusive<S> g(self);
    at<Path...>(*g) = std::move(converted);
}

template <class S>
int set_row(PyObject* o, PyObject* value, void* closure) {
    return guard([&]() -> int {
        const auto* row = static_cast<const Row<S>*>(closure);
        if (!value) raise_cannot_delete(row->name, row->no_deleter);
        row->set(o, value, *row);
        return 0;
    }, -1);
}

// The property getter: the closure is the row.
template <class S>
PyObject* get_row(PyObject* o, void* closure) {
    return guard([&]() -> PyObject* {
        Shared<S> g(o);
        return static_cast<const Row<S>*>(closure)->get(*g).release();
    }, static_cast<PyObject*>(nullptr));
}

std::string joined_lines(const char* text);
}  // namespace record_detail

template <class S>
std::string Row<S>::param_line_text(std::size_t wording) const {
    if (wording == 1 && param_doc[1]) return param_doc[1];
    return param_doc[0] ? std::string(param_doc[0]) : record_detail::joined_lines(doc);
}

// A row reached through a chain of members from the record (a Python record holding its core record,
// which holds its kernel parameters), converted by Conv (void: read by the function `read_by` gives).
template <class Conv, auto First, auto... Rest>
constexpr Row<typename record_detail::owner<decltype(First)>::type> row(const char* name, const char* dflt,
                                                                       const char* doc) {
    using S = typename record_detail::owner<decltype(First)>::type;
    return Row<S>{.name = name,
                  .dflt = dflt,
                  .doc = doc,
                  .read = record_detail::read_of<S, Conv, First, Rest...>(),
                  .get = &record_detail::get_member<S, First, Rest...>};
}

// The same whose property's value is Show(record) (a projection other than the member, for a member
// that to_py does not convert as it is).
template <class Conv, auto Show, auto First, auto... Rest>
constexpr Row<typename record_detail::owner<decltype(First)>::type> projected_row(const char* name, const char* dflt,
                                                                                 const char* doc) {
    using S = typename record_detail::owner<decltype(First)>::type;
    return Row<S>{.name = name,
                  .dflt = dflt,
                  .doc = doc,
                  .read = record_detail::read_of<S, Conv, First, Rest...>(),
                  .get = Show};
}

// A table: an array or span of rows of one record.
template <class R>
using record_of = typename std::ranges::range_value_t<R>::record;

// A parameter of a function's own call record, which no class shows: read (by the function `read_by`
// gives when Conv is void) and documented, with no property.
template <class Conv, auto First, auto... Rest>
constexpr Row<typename record_detail::owner<decltype(First)>::type> arg_row(const char* name, const char* dflt,
                                                                           const char* doc) {
    using S = typename record_detail::owner<decltype(First)>::type;
    return Row<S>{.name = name, .dflt = dflt, .doc = doc, .read = record_detail::read_of<S, Conv, First, Rest...>()};
}

// The same with a read-write property, as Class::field: the value set is converted by SetConv (void: by
// the converter of the member's type; an optional member takes None as absent) and E words the refusals.
template <class Conv, class SetConv, FieldErrors E, auto First, auto... Rest>
constexpr Row<typename record_detail::owner<decltype(First)>::type> writable_row(const char* name, const char* dflt,
                                                                                const char* doc) {
    using S = typename record_detail::owner<decltype(First)>::type;
    Row<S> r = row<Conv, First, Rest...>(name, dflt, doc);
    r.set = &record_detail::set_member<S, SetConv, E, First, Rest...>;
    r.no_deleter = E.no_deleter;
    return r;
}

// Reads the fields of `rows` into `s`, in the order of the door's parameters, strictly left to right;
// the door's parameters outside the table are left to its body.
template <class R>
void read_fields(const Call& a, record_of<R>& s, const R& rows) {
    for (const std::string& param : a.signature().params)
        for (const auto& r : rows)
            if (param == r.name) {
                r.read(a, s, r);
                break;
            }
}

// The same into a new record, from its own defaults.
template <class R>
record_of<R> read_record(const Call& a, const R& rows) {
    record_of<R> s;
    read_fields(a, s, rows);
    return s;
}

// The properties of the class, one a row with a value, in table order.
template <class R>
void add_properties(Class<record_of<R>>& c, const R& rows) {
    using S = record_of<R>;
    for (const Row<S>& r : rows)
        if (r.get)
            c.property(r.name, &record_detail::get_row<S>, r.set ? &record_detail::set_row<S> : nullptr,
                       r.documented ? r.doc : nullptr, const_cast<Row<S>*>(&r));
}

// A door's parameter that is no field of the record (the part, the state, a callback).
struct Param {
    const char* name;
    const char* dflt = nullptr;  // null: required
    const char* doc = nullptr;   // the `:param` text
};

// The docstring of one door of a record: its text signature from its parameters in order (its own and
// the table's), a line "--", the summary, then a `:param` line per parameter and the closing lines.
class Door {
public:
    // `name` is the callable's Python name, or a qualified class name (its last component is used).
    explicit Door(std::string_view name) : name_(name.substr(name.rfind('.') + 1)) {}
    // "$self", "*" and "/" pass into the signature as they are.
    Door& param(const Param& p);
    // Rows first … last−1 of the table (all by default), each with its default, or required.
    template <class R>
    Door& fields(const R& rows, std::size_t first = 0, std::size_t last = static_cast<std::size_t>(-1),
                 bool required = false) {
        const std::span<const Row<record_of<R>>> all(rows);
        for (std::size_t i = first; i < all.size() && i < last; ++i) {
            const std::string text = all[i].param_line_text(wording_);
            add(all[i].name, required ? nullptr : all[i].dflt, text.c_str(), !text.empty(), true);
        }
        return *this;
    }
    Door& summary(const char* text);
    // Lines after the `:param` lines (":returns: …", ":raises ValueError: …").
    Door& closing(const char* text);
    // A paragraph after the `:param` and closing lines, past an empty line.
    Door& after(const char* text);
    // The `:param` wording of the fields added from here on: 0 (the rows' first), or 1 (the rows'
    // second where they have one).
    Door& wording(std::size_t k);
    // No `:param` lines for the table's fields (a record class documents them by its properties).
    Door& without_field_lines();
    // The whole docstring, kept for the life of the process.
    const char* text() const;

private:
    struct Entry {
        std::string name;
        const char* dflt;
        std::string doc;
        bool documented;
        bool field;
    };
    void add(const char* name, const char* dflt, const char* doc, bool documented, bool field);
    std::string name_;
    std::vector<Entry> params_;
    const char* summary_ = nullptr;
    const char* closing_ = nullptr;
    const char* after_ = nullptr;
    std::size_t wording_ = 0;
    bool field_lines_ = true;
};

// A copy of `text` kept for the life of the process (docstrings, names and signatures that type and
// method tables point to).
const char* kept_text(std::string text);

// A module function declared as one row of a table, the way Shapely groups its functions by signature:
// its body, its parameters in order (name, default as the text signature shows it, `:param` text; a
// null text leaves the parameter without a line), its summary and its closing lines.  `define` makes
// each row's text signature and docstring by a Door and registers the body under it.
//
//   constexpr bind::Function k_functions[] = {
//       bind::function<rotate_point>("rotate_point", {{"point", nullptr, "The point (x, y)."},
//                                                      {"angle", "0.0", "Rotation in radians."}},
//                                    "Rotate a point about the origin.", ":returns: The rotated (x, y)."),
//   };
//   bind::define(m, k_functions);
struct Function {
    static constexpr std::size_t k_max_params = 8;
    Module& (*add)(Module& m, const char* doc);
    const char* name;
    std::array<Param, k_max_params> params;  // the first `count` are the parameters
    std::size_t count;
    const char* summary;
    const char* closing;
};

namespace record_detail {
template <Body F, int K>
Module& def(Module& m, const char* doc) {
    return m.def<F, K>(doc);
}
}  // namespace record_detail

// The row of body F (K tells apart the registrations of one body under several names).
template <Body F, int K = 0>
constexpr Function function(const char* name, std::initializer_list<Param> params, const char* summary,
                            const char* closing = nullptr) {
    if (params.size() > Function::k_max_params) throw "a function row takes at most k_max_params parameters";
    Function f{&record_detail::def<F, K>, name, {}, params.size(), summary, closing};
    std::ranges::copy(params, f.params.begin());
    return f;
}

// Registers the functions of `rows` in order.
void define(Module& m, std::span<const Function> rows);

}  // namespace kelvane::python::bind
