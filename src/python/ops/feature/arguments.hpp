#pragma once
// The argument forms the feature finders share: points as (x, y) tuples, polygons as point lists or N×2
// float64 arrays (the geometry layer's polygon converters), and the long-input rule for the interpreter lock.
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "geo/types.hpp"
#include "lib/finite.hpp"
#include "python/bind/bind.hpp"
#include "python/bind/record.hpp"
#include "python/ops/finite_rings.hpp"

namespace kelvane::python::ops::feature {

using ::kelvane::geo::Point2;
using ::kelvane::geo::Polygon;
using Points = bind::PolygonArg;
using PolygonList = bind::PolygonsArg;

// Finders given this many points and more run with the interpreter lock released.
inline constexpr std::size_t k_release_gil_points = 2048;

// Raises the pending ValueError or OverflowError of a converter again with the argument's name, as
// the toolkit names its TypeErrors; any other error passes unchanged.
[[noreturn]] void raise_named(const char* name);

// Converts argument i as `convert` does, every conversion error naming the argument.
template <class F>
auto named(const bind::Call& a, std::size_t i, F&& convert) {
    try {
        return convert();
    } catch (const bind::Error&) {
        raise_named(a.signature().cnames[i]);
    }
}
template <class S, class Conv, auto... Path>
void read_named(const bind::Call& a, S& s, const bind::Row<S>& row) {
    named(a, a.index_of(row.name), [&] { a.read<Conv>(row.name, bind::record_detail::at<Path...>(s)); });
}
// A field table's row (python/bind/record.hpp) whose conversion errors name the argument.
template <class Conv, auto First, auto... Rest>
constexpr auto named_row(const char* name, const char* dflt, const char* doc) {
    auto r = bind::row<Conv, First, Rest...>(name, dflt, doc);
    return r.read_by(&read_named<typename decltype(r)::record, Conv, First, Rest...>);
}

// None (given or the default) as the empty polygon list, anything else as PolygonList.
struct PolygonsOrNone {};

}  // namespace kelvane::python::ops::feature

namespace kelvane::python::bind {
template <>
struct Converter<ops::feature::PolygonsOrNone> {
    using value_type = std::vector<::kelvane::geo::Polygon>;
    static value_type convert(PyObject* o) { return o == Py_None ? value_type{} : Converter<PolygonsArg>::convert(o); }
};
}  // namespace kelvane::python::bind

namespace kelvane::python::ops::feature {

// The rows of a finder's own call record (python/bind/record.hpp, no class shows them): every conversion
// error names the argument, and the finite forms refuse (ValueError naming the argument) a number or a
// coordinate that is not finite.
template <class Conv, auto First, auto... Rest>
constexpr auto named_arg(const char* name, const char* dflt, const char* doc) {
    auto r = bind::arg_row<void, First, Rest...>(name, dflt, doc);
    return r.read_by(&read_named<typename decltype(r)::record, Conv, First, Rest...>);
}

template <class S, auto... Path>
void read_finite_number(const bind::Call& a, S& s, const bind::Row<S>& row) {
    read_named<S, double, Path...>(a, s, row);
    if (auto refused = not_finite_got(row.name, bind::record_detail::at<Path...>(s)))
        bind::raise(PyExc_ValueError, *refused);
}
template <class S, auto... Path>
void read_finite_ring(const bind::Call& a, S& s, const bind::Row<S>& row) {
    read_named<S, Points, Path...>(a, s, row);
    require_finite_ring(bind::record_detail::at<Path...>(s), row.name);
}
template <class S, auto... Path>
void read_finite_rings(const bind::Call& a, S& s, const bind::Row<S>& row) {
    read_named<S, PolygonsOrNone, Path...>(a, s, row);
    require_finite_rings(bind::record_detail::at<Path...>(s), row.name);
}

template <auto First, auto... Rest>
constexpr auto finite_number_arg(const char* name, const char* dflt, const char* doc) {
    auto r = bind::arg_row<void, First, Rest...>(name, dflt, doc);
    return r.read_by(&read_finite_number<typename decltype(r)::record, First, Rest...>);
}
template <auto First, auto... Rest>
constexpr auto finite_ring_arg(const char* name, const char* dflt, const char* doc) {
    auto r = bind::arg_row<void, First, Rest...>(name, dflt, doc);
    return r.read_by(&read_finite_ring<typename decltype(r)::record, First, Rest...>);
}
// None (the usual default): no rings.
template <auto First, auto... Rest>
constexpr auto finite_rings_arg(const char* name, const char* dflt, const char* doc) {
    auto r = bind::arg_row<void, First, Rest...>(name, dflt, doc);
    return r.read_by(&read_finite_rings<typename decltype(r)::record, First, Rest...>);
}

template <class T>
auto arg(const bind::Call& a, std::size_t i) {
    return named(a, i, [&] { return a.get<T>(i); });
}
template <class T, class D>
auto arg(const bind::Call& a, std::size_t i, D dflt) {
    return named(a, i, [&] { return a.get<T>(i, dflt); });
}

// An optional polygon list: None (or absent) is the empty list.
inline std::vector<Polygon> polygons_or_empty(const bind::Call& a, std::size_t i) {
    return named(a, i, [&] { return a.get_optional<PolygonList>(i).value_or(std::vector<Polygon>{}); });
}

// The same of a pocket's outline and islands, refused (ValueError naming the argument) when a coordinate
// is not finite.
Polygon finite_polygon(const bind::Call& a, std::size_t i);
std::vector<Polygon> finite_polygons_or_empty(const bind::Call& a, std::size_t i);

inline std::size_t total_points(std::span<const Polygon> polygons) {
    std::size_t n = 0;
    for (const Polygon& p : polygons) n += p.size();
    return n;
}

// A pocket outline with its optional islands, owned by the call.
struct Pocket {
    std::vector<Point2> outline;
    std::vector<Polygon> islands;
    std::size_t points() const { return outline.size() + total_points(islands); }
};

// The parameters of the finders that take a pocket with islands and a tool (find_regions: rows 0-3,
// find_ramp_carrier: rows 0-2 and 4).
struct PocketCall {
    Pocket pocket;
    double tool_radius = 0, tolerance = 0, max_ramp_angle_deg = 0;
};
inline constexpr bind::Row<PocketCall> k_pocket_fields[] = {
    finite_ring_arg<&PocketCall::pocket, &Pocket::outline>("boundary", nullptr, "Outer outline of the pocket."),
    finite_rings_arg<&PocketCall::pocket, &Pocket::islands>("islands", "None",
                                                            "Optional island outlines (None: no islands)."),
    named_arg<double, &PocketCall::tool_radius>("tool_radius", "3.0", "Tool radius in mm."),
    named_arg<double, &PocketCall::tolerance>(
        "tolerance", "0.5", "Extra width in mm on top of the tool diameter for a passage to count as narrow."),
    named_arg<double, &PocketCall::max_ramp_angle_deg>(
        "max_ramp_angle_deg", "45.0", "Steepest ramp angle in degrees; fixes the shortest usable carrier."),
};

// Registers finder F under the door's text signature and `:param` lines, the summary and the `:returns:`
// line.
template <bind::Body F>
void def_finder(bind::Module& m, bind::Door door, const char* summary, const char* returns) {
    m.def<F>(door.summary(summary).closing(returns).text());
}

// Long work for the finders that analyse a pocket's passages: its points, or the boundary samples the
// passage finder takes for a tool of this radius (a small spiky outline is seconds of work).
std::size_t pocket_analysis_work(std::span<const Point2> outline, std::span<const Polygon> islands, double tool_radius);

// Runs the core call on the converted (owned) inputs, without the lock when they hold `points` points
// or more.
template <class F>
auto released_if_large(std::size_t points, F&& f) {
    if (points >= k_release_gil_points) return bind::without_gil(std::forward<F>(f));
    return f();
}

}  // namespace kelvane::python::ops::feature
