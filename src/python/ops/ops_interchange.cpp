// The geometry, polyline and text forms of kelvane.ops.Ops: to_geometry, from_geometry,
// from_polyline and dump.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geo/geometry.hpp"
#include "python/geo/geometry.hpp"
#include "python/ops/objects.hpp"
#include "python/ops/ops.hpp"

namespace kelvane::python::ops {
namespace {

using Read = bind::Shared<core::Ops>;

// The borrow is a temporary that lives until the end of the return expression, so the sequence
// stays borrowed through both the conversion and the wrapping.
bind::Out to_geometry(const bind::Call& a) { return geo::wrap_geometry(Read(a.self)->to_geometry()); }

// The class the call was made on is not consulted: argument 0 is the geometry, and the result goes
// through new_ops.
bind::Out from_geometry(const bind::Call& a) {
    const auto g = a.get<bind::Shared<::kelvane::geo::Geometry>>(0);
    return new_ops(core::Ops::from_geometry(*g));
}

bind::Out from_polyline(const bind::Call& a) {
    const auto rows = a.get<bind::Seq<bind::Tuple<3>>>(0);
    const bool move_first = a.get<bool>(1, true);
    // The state is kept in a local optional because the core call takes a pointer to it; the
    // pointer below is valid only while this local lives.
    const std::optional<core::State> state = a.get_optional<StateArg>(2);
    std::vector<::kelvane::geo::Point3> points;
    points.reserve(rows.size());
    for (const auto& p : rows) points.push_back({p[0], p[1], p[2]});
    // A missing state is passed on as a null pointer, not as a default State. An empty point list
    // is passed on too, without a check here.
    return new_ops(core::Ops::from_polyline(points, move_first, state ? &*state : nullptr));
}

// The whole text is built before the first line is printed; the borrow lasts until the last one.
bind::Out dump(const bind::Call& a) {
    const Read self(a.self);
    const std::string text = self->format_dump();
    // print is looked up on each call, so a replacement installed in builtins is the one that gets
    // used.
    const bind::Ref builtins = bind::own(PyImport_ImportModule("builtins"));
    const bind::Ref print = bind::own(PyObject_GetAttrString(builtins.get(), "print"));
    std::string_view rest = text;
    // The views point into text, which must outlive the loop. "a\r\n\nb\n" prints "a", an empty
    // line and "b": the final newline ends the last line and adds no blank one, and an empty text
    // prints nothing.
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        // Only a carriage return directly before a newline is dropped; on a last line without a
        // newline it is kept.
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        const bind::Ref arg = bind::own(PyUnicode_FromStringAndSize(line.data(), static_cast<Py_ssize_t>(line.size())));
        bind::own(PyObject_CallOneArg(print.get(), arg.get()));
    }
    return bind::none();
}

}  // namespace

// Each text starts with the Python signature, closed by "--" and a blank line, the form CPython
// splits off as the text signature; keep that layout when editing.
void add_interchange(OpsClass& c) {
    c.method<to_geometry>("to_geometry($self)\n--\n\nConvert this Ops sequence back into a Geometry.")
        .class_method<from_geometry>("from_geometry($cls, geometry)\n--\n\nCreate an Ops sequence from a Geometry."
            "\n\n:param geometry: The Geometry to convert.")
        .static_method<from_polyline>(
            "from_polyline(points, move_first=True, state=None)\n--\n\nBuild an Ops sequence from a 3-D polyline."
            "\n\n:param points: Points as ``(x, y, z)`` tuples in mm.\n"
            ":param move_first: Start with a travel to the first point.\n"
            ":param state: The target State.")
        .method<dump>("dump($self)\n--\n\nPrint a human-readable dump of all commands.");
}

}  // namespace kelvane::python::ops
