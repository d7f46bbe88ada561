// Geometry: its state attributes, access by index, and measurement and queries.
#include <cstring>

#include "geo/algo/analysis.hpp"
#include "geo/algo/regions/inner_outer.hpp"
#include "geo/query.hpp"
#include "python/geo/geometry.hpp"
#include "python/geo/records.hpp"

namespace kelvane::python::geo {
namespace {

namespace core = ::kelvane::geo;
using bind::Ref;
using core::Command;
using core::Geometry;

// Both polygon-returning wrappers below convert through this one function, so to_polygons and
// split_inner_and_outer_polygons give Python the same shape of data.
Ref polygons_to_py(const std::vector<core::Polygon>& polys) { return bind::points_to_tuples(polys); }

// Uses the same converter as the read-only data attribute, so the two give the same command
// objects. The Shared temporary lives until the end of the return expression, which keeps the
// geometry held while its commands are converted.
bind::Out iter_commands(const bind::Call& a) {
    return commands_to_list(bind::Shared<Geometry>(a.self)->commands);
}

bind::Out get_command_at(const bind::Call& a) {
    // The index is signed so that a negative value reaches command_at, whose null result becomes
    // None instead of an exception.
    const auto index = a.get<long long>(0);
    // c points at a command inside the geometry, so g is a named local that stays alive until
    // command_object has read *c.
    bind::Shared<Geometry> g(a.self);
    const Command* c = g->command_at(index);
    return c ? command_object(*c) : bind::none();
}

bind::Out rect(const bind::Call& a) {
    return core::query::get_bounding_rect_from_array(bind::Shared<Geometry>(a.self)->commands);
}

bind::Out area(const bind::Call& a) {
    return core::algo::analysis::get_area_from_array(bind::Shared<Geometry>(a.self)->commands);
}

bind::Out distance(const bind::Call& a) {
    return core::path_distance(bind::Shared<Geometry>(a.self)->commands);
}

// A sequence of numbers; a 1-D float64 array is read straight from its buffer.
std::vector<double> read_distances(PyObject* o) {
    // bytes and bytearray also offer a buffer, but they are kept off this path and go to the
    // general converter at the end.
    if (PyObject_CheckBuffer(o) && !PyBytes_Check(o) && !PyByteArray_Check(o)) {
        Py_buffer view;
        // PyBUF_RECORDS_RO asks for strides and the format string and accepts read-only memory, so
        // slices and read-only arrays qualify too.
        if (PyObject_GetBuffer(o, &view, PyBUF_RECORDS_RO) == 0) {
            std::vector<double> out;
            // ndim is tested because shape[0] and strides[0] are read below, and format because it
            // may be null. Only the exact format "d" passes: a float32 array or one with an
            // explicit byte order is converted item by item instead.
            bool ok = view.ndim == 1 && view.itemsize == 8 && view.format && std::string_view(view.format) == "d";
            if (ok) {
                const auto n = static_cast<std::size_t>(view.shape[0]);
                out.resize(n);
                const auto* base = static_cast<const char*>(view.buf);
                // Stepping by strides[0] handles arrays that are not contiguous. For a[::2] the
                // stride is 16, so item 2 is read at byte 32; for a[::-1] it is -8, and buf
                // already points at the logical first item. memcpy makes no demand on alignment.
                for (std::size_t i = 0; i < n; ++i)
                    std::memcpy(&out[i], base + static_cast<Py_ssize_t>(i) * view.strides[0], 8);
            }
            // The values are already copied into out, so the buffer can go back to its exporter
            // before returning or falling through to the general converter.
            PyBuffer_Release(&view);
            if (ok) return out;
        } else {
            // A refused buffer request leaves a Python exception set. It must be cleared, since
            // the object may still be a valid sequence and the converter makes further Python
            // calls.
            PyErr_Clear();
        }
    }
    return bind::Converter<bind::Seq<double>>::convert(o);
}

bind::Out get_positions_at_distances(const bind::Call& a) {
    std::vector<double> d;
    // The distances are read in full before the geometry is opened, as converting items can run
    // Python code. A failure is raised again under the argument's name, because raw() hands over
    // the object without any conversion of its own.
    try {
        d = read_distances(a.raw(0));
    } catch (const bind::Error&) {
        bind::reraise_for_argument("distances");
    }
    return core::query::get_positions_at_distances_from_array(bind::Shared<Geometry>(a.self)->commands, d);
}

bind::Out is_closed(const bind::Call& a) {
    const double tol = a.get<double>(0, 1e-6);
    // The core check compares squared distances, so the bound is squared here: the default 1e-6 is
    // passed as 1e-12.
    return core::is_closed(bind::Shared<Geometry>(a.self)->commands, tol * tol);
}

bind::Out get_outward_normal_at(const bind::Call& a) {
    // Both arguments are converted before the geometry is opened, so a bad index or parameter
    // fails without touching it.
    const auto [index, t] = a.get_all<std::uint64_t, double>();
    return core::algo::analysis::get_outward_normal_at_from_array(bind::Shared<Geometry>(a.self)->commands, index, t);
}

bind::Out find_closest_point(const bind::Call& a) {
    const auto [x, y] = a.get_all<double, double>();
    return core::query::find_closest_point_on_path_from_array(bind::Shared<Geometry>(a.self)->commands, x, y);
}

bind::Out to_polygons(const bind::Call& a) {
    // The step goes through step_tolerance before any curve is flattened; 0.01 applies when the
    // caller gives none.
    const double tol = step_tolerance(a.get<double>(0, 0.01));
    return polygons_to_py(bind::Shared<Geometry>(a.self)->to_polygons(tol));
}

bind::Out split_inner_and_outer_polygons(const bind::Call& a) {
    // The Shared temporary ends with this statement. The bindings hold the split's own result, so
    // the conversion to tuples below no longer needs the geometry.
    auto [outer, inner] = core::algo::regions::split_inner_and_outer_polygons(*bind::Shared<Geometry>(a.self));
    // Keeps the order of the core result, outer boundaries first, which callers rely on when they
    // unpack the pair.
    return bind::tuple_of(polygons_to_py(outer), polygons_to_py(inner));
}

}  // namespace

// Each method gets a single string, so its Python name comes from the text before the parenthesis,
// and the part up to the "--" line is the signature that inspect shows. Defaults such as
// tolerance=1e-6 are written both there and in the wrapper and must be changed together.
void add_queries(GeometryClass& c) {
    // A trailing number, as in iter_commands, 1, registers the same function again under a second
    // name. Member functions bound directly list their argument types in the template, while the
    // wrappers above convert their own arguments from the Call.
    c.readonly<&Geometry::commands, commands_to_list>("data", "The commands as a list of typed command objects.")
        .field<&Geometry::last_move_to, bind::PyPoint3D>("last_move_to", "The coordinates of the last move-to command.")
        .field<&Geometry::uniform_scalable>("uniform_scalable", "Whether the geometry uses uniform scalable arcs.")
        .method<&Geometry::empty>(
            "is_empty($self)\n--\n\nWhether there are no commands.\n\n:returns: bool\n:complexity: O(1)")
        .method<iter_commands>("iter_commands($self)\n--\n\nThe commands as a new list of command objects.\n\n"
            ":returns: list\n:complexity: O(n)")
        .method<iter_commands, 1>("iter_typed_commands($self)\n--\n\nThe commands as a new list of command objects.\n\n"
            ":returns: list\n:complexity: O(n)")
        .method<get_command_at>("get_command_at($self, index)\n--\n\nThe command object at an index, or None.\n\n"
            ":param index: Position from the start (negative gives None).\n:returns: command or None\n"
            ":complexity: O(1)")
        .method<get_command_at, 1>(
            "get_typed_command_at($self, index)\n--\n\nThe command object at an index, or None.\n\n"
            ":param index: Position from the start (negative gives None).\n:returns: command or None\n"
            ":complexity: O(1)")
        .method<&Geometry::last_point>("get_last_point($self)\n--\n\nThe end point of the last command.\n\n"
            ":returns: (x, y, z)\n:complexity: O(1)")
        .method<rect>("rect($self)\n--\n\nThe bounding rectangle, curves bounded exactly.\n\n"
            ":returns: (x_min, y_min, x_max, y_max)\n:complexity: O(n)")
        .method<area>(
            "area($self)\n--\n\nThe enclosed area of the closed contours.\n\n:returns: float\n:complexity: O(n)")
        .method<distance>("distance($self)\n--\n\nThe total path length without travel moves.\n\n"
            ":returns: float (mm)\n:complexity: O(n)")
        .method<&Geometry::segments>("segments($self)\n--\n\nThe runs of connected end points.\n\n"
            ":returns: list of lists of (x, y, z)\n:complexity: O(n)")
        .method<&Geometry::segment_bounds, std::uint64_t>(
            "segment_bounds($self, index)\n--\n\nThe bounding rectangle of one command, or None.\n\n"
            ":param index: Command index.\n:returns: (x_min, y_min, x_max, y_max) or None\n:complexity: O(1)")
        .method<&Geometry::segments_in_frame, double, double, double, double>(
            "segments_in_frame($self, x1, y1, x2, y2)\n--\n\n"
            "Indices of the commands whose bounds meet a rectangle.\n\n"
            ":param x1: First corner X.\n:param y1: First corner Y.\n:param x2: Second corner X.\n"
            ":param y2: Second corner Y.\n:returns: list of int\n:complexity: O(n)")
        .method<get_positions_at_distances>("get_positions_at_distances($self, distances)\n--\n\n"
            "Points at the given distances along the path.\n\n"
            ":param distances: Ascending distances in mm.\n"
            ":returns: list of (segment_index, t, (x, y))\n:complexity: O(n + len(distances))")
        .method<is_closed>("is_closed($self, tolerance=1e-6)\n--\n\n"
            "Whether the path ends where its first move started.\n\n"
            ":param tolerance: Distance bound.\n:returns: bool\n:complexity: O(1)")
        .method<&Geometry::point_at, std::uint64_t, double>(
            "get_point_at($self, segment_index, t)\n--\n\nThe point of a command at a parameter.\n\n"
            ":param segment_index: Command index.\n:param t: Parameter in [0, 1].\n"
            ":returns: (x, y, z) or None\n:complexity: O(1)")
        .method<&Geometry::tangent_at, std::uint64_t, double>(
            "get_tangent_at($self, segment_index, t)\n--\n\nThe unit direction of a command at a parameter.\n\n"
            ":param segment_index: Command index.\n:param t: Parameter in [0, 1].\n"
            ":returns: (x, y) or None\n:complexity: O(1)")
        .method<get_outward_normal_at>("get_outward_normal_at($self, segment_index, t)\n--\n\n"
            "The outward normal of a closed contour at a command parameter.\n\n"
            ":param segment_index: Command index.\n:param t: Parameter in [0, 1].\n"
            ":returns: (x, y) or None\n:complexity: O(contour)")
        .method<find_closest_point>(
            "find_closest_point($self, x, y)\n--\n\nThe point of the path nearest to (x, y).\n\n"
            ":param x: Query X.\n:param y: Query Y.\n:returns: (segment_index, t, (x, y)) or None\n"
            ":complexity: O(n)")
        .method<to_polygons>("to_polygons($self, tolerance=0.01)\n--\n\nThe runs as polygons, curves flattened.\n\n"
            ":param tolerance: Flattening step in mm (positive).\n:returns: list of polygons\n"
            ":complexity: O(n)")
        .method<split_inner_and_outer_polygons>("split_inner_and_outer_polygons($self)\n--\n\n"
            "Polygons of the outer boundaries and of the islands.\n\n"
            ":returns: (outers, islands)\n:complexity: O(n²) in the number of contours");
}

}  // namespace kelvane::python::geo
