// kelvane.geo.Geometry and the read-only command classes.
#include "python/geo/geometry.hpp"

#include <cmath>
#include <cstdio>

#include "geo/algo/curves/linearize.hpp"
#include "geo/algo/regions/contours.hpp"
#include "geo/algo/regions/inner_outer.hpp"
#include "geo/query.hpp"
#include "python/geo/matrix.hpp"

namespace kelvane::python::geo {
// A dict or dict subclass, borrowed.
struct DictArg {};
}  // namespace kelvane::python::geo

namespace kelvane::python::bind {
template <>
struct Converter<::kelvane::python::geo::DictArg> {
    using value_type = PyObject*;
    static PyObject* convert(PyObject* o) {
        if (!PyDict_Check(o)) raise_not_instance(o, "dict");
        return o;
    }
};
}  // namespace kelvane::python::bind

namespace kelvane::python::geo {
namespace {

namespace core = ::kelvane::geo;
using bind::Ref;
using core::Command;
using core::Geometry;
using core::Point2;
using core::Point3;

// ---- command objects -----------------------------------------------------------------------

struct MoveObj { Command c; };
struct LineObj { Command c; };
struct ArcObj { Command c; };
struct BezierObj { Command c; };

template <class T>
PyObject* get_end(PyObject* self, void*) {
    return bind::guard([&]() -> PyObject* { return bind::to_py(bind::value_of<T>(self).c.end).release(); },
                       static_cast<PyObject*>(nullptr));
}
template <class T>
PyObject* get_p1(PyObject* self, void*) {
    return bind::guard([&]() -> PyObject* { return bind::to_py(bind::value_of<T>(self).c.p1).release(); },
                       static_cast<PyObject*>(nullptr));
}
template <class T>
PyObject* get_p2(PyObject* self, void*) {
    return bind::guard([&]() -> PyObject* { return bind::to_py(bind::value_of<T>(self).c.p2).release(); },
                       static_cast<PyObject*>(nullptr));
}
PyObject* get_clockwise(PyObject* self, void*) {
    return Py_NewRef(bind::value_of<ArcObj>(self).c.clockwise() ? Py_True : Py_False);
}

Ref command_object(const Command& c) {
    switch (c.kind) {
        case Command::Kind::Move:
            return bind::wrap(MoveObj{c});
        case Command::Kind::Line:
            return bind::wrap(LineObj{c});
        case Command::Kind::Arc:
            return bind::wrap(ArcObj{c});
        case Command::Kind::Bezier:
            return bind::wrap(BezierObj{c});
    }
    return bind::none();
}

// ---- helpers -------------------------------------------------------------------------------

const Geometry& peek(PyObject* self) { return bind::value_of<Geometry>(self); }

// Tolerances that set a step length must be positive: zero, negative or NaN would ask for unbounded work.
double step_tolerance(double t) {
    if (!(t > 0)) bind::raise(PyExc_ValueError, "tolerance must be a positive number");
    return t;
}

Ref polygons_to_py(const std::vector<core::Polygon>& polys) { return bind::points_to_tuples(polys); }

Ref self_ref(PyObject* self) { return Ref::borrow(self); }

// ---- construction and building ---------------------------------------------------------------

Geometry construct(PyTypeObject*, const bind::Call&) {
    return Geometry{};
}

bind::Out move_to(const bind::Call& a) {
    const double x = a.get<double>(0), y = a.get<double>(1), z = a.get<double>(2, 0.0);
    bind::Exclusive<Geometry>(a.self)->move_to(x, y, z);
    return self_ref(a.self);
}

bind::Out line_to(const bind::Call& a) {
    const double x = a.get<double>(0), y = a.get<double>(1), z = a.get<double>(2, 0.0);
    bind::Exclusive<Geometry>(a.self)->line_to(x, y, z);
    return self_ref(a.self);
}

bind::Out arc_to(const bind::Call& a) {
    const double x = a.get<double>(0), y = a.get<double>(1), i = a.get<double>(2, 0.0), j = a.get<double>(3, 0.0);
    const bool cw = a.get<bool>(4, true);
    const double z = a.get<double>(5, 0.0);
    bind::Exclusive<Geometry>(a.self)->arc_to(x, y, i, j, cw, z);
    return self_ref(a.self);
}

bind::Out bezier_to(const bind::Call& a) {
    double v[6];
    for (std::size_t k = 0; k < 6; ++k) v[k] = a.get<double>(k);
    const double c1z = a.get<double>(6, 0.0), c2z = a.get<double>(7, 0.0), z = a.get<double>(8, 0.0);
    bind::Exclusive<Geometry>(a.self)->bezier_to({v[2], v[3], c1z}, {v[4], v[5], c2z}, {v[0], v[1], z});
    return self_ref(a.self);
}

bind::Out close_path(const bind::Call& a) {
    bind::Exclusive<Geometry>(a.self)->close_path();
    return self_ref(a.self);
}

bind::Out arc_to_as_bezier(const bind::Call& a) {
    const double x = a.get<double>(0), y = a.get<double>(1), i = a.get<double>(2), j = a.get<double>(3);
    const bool cw = a.get<bool>(4, true);
    const double z = a.get<double>(5, 0.0);
    bind::Exclusive<Geometry> g(a.self);
    const Point3 start = g->commands.empty() ? g->last_move_to : g->commands.back().end;
    core::algo::curves::append_arc_as_beziers(start, {x, y, z}, cw, i, j, g->commands);
    return self_ref(a.self);
}

bind::Out extend(const bind::Call& a) {
    // A snapshot of `other` first, so that g.extend(g) appends one copy of itself.
    std::vector<Command> more;
    bool other_flag;
    {
        auto o = a.get<bind::Shared<Geometry>>(0);
        more = o->commands;
        other_flag = o->uniform_scalable;
    }
    bind::Exclusive<Geometry> g(a.self);
    g->commands.insert(g->commands.end(), more.begin(), more.end());
    g->uniform_scalable = g->uniform_scalable && other_flag;
    return self_ref(a.self);
}

bind::Out clear(const bind::Call& a) {
    bind::Exclusive<Geometry> g(a.self);
    g->commands.clear();
    g->uniform_scalable = true;
    return self_ref(a.self);
}

bind::Out copy(const bind::Call& a) {
    return wrap_geometry(*bind::Shared<Geometry>(a.self));
}

// copy.copy / copy.deepcopy go through the dictionary form, so that a subclass is rebuilt by its own
// to_dict/from_dict; a plain Geometry is plain data and copied directly.
Ref copy_through_dict(PyObject* self) {
    if (Py_TYPE(self) == bind::type_of<Geometry>()) return wrap_geometry(*bind::Shared<Geometry>(self));
    Ref d = bind::own(PyObject_CallMethod(self, "to_dict", nullptr));
    return bind::own(PyObject_CallMethod(reinterpret_cast<PyObject*>(Py_TYPE(self)), "from_dict", "O", d.get()));
}

bind::Out dunder_copy(const bind::Call& a) {
    return copy_through_dict(a.self);
}

bind::Out dunder_deepcopy(const bind::Call& a) {
    return copy_through_dict(a.self);
}

PyTypeObject* as_type(PyObject* cls) { return reinterpret_cast<PyTypeObject*>(cls); }

bind::Out from_points(const bind::Call& a) {
    PyObject* src = a.raw(0);
    const bool close = a.get<bool>(1, true);
    std::vector<Point3> pts;
    if (PyList_CheckExact(src) || PyTuple_CheckExact(src)) {
        Ref fast = bind::own(PySequence_Fast(src, ""));
        pts.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(fast.get())));
        bind::for_each_item(fast.get(),
                            [&](PyObject* item) { pts.push_back(bind::Converter<bind::FlexPoint>::convert(item)); });
    } else {
        Ref it = bind::own(PyObject_GetIter(src));
        while (PyObject* item = PyIter_Next(it.get())) {
            Ref owned = Ref::steal(item);
            pts.push_back(bind::Converter<bind::FlexPoint>::convert(item));
        }
        if (PyErr_Occurred()) throw bind::Error{};
    }
    // Closing needs a polygon: one or two points never get the closing line.
    return wrap_geometry(Geometry::from_points(pts, close && pts.size() >= 3), as_type(a.self));
}

// ---- properties ------------------------------------------------------------------------------

PyObject* get_data(PyObject* self, void*) {
    return bind::guard([&]() -> PyObject* { return commands_to_list(bind::Shared<Geometry>(self)->commands).release(); },
                       static_cast<PyObject*>(nullptr));
}

PyObject* get_last_move_to(PyObject* self, void*) {
    return bind::guard([&]() -> PyObject* { return bind::to_py(bind::Shared<Geometry>(self)->last_move_to).release(); },
                       static_cast<PyObject*>(nullptr));
}

int set_last_move_to(PyObject* self, PyObject* value, void*) {
    return bind::guard(
        [&]() -> int {
            if (!value) bind::raise(PyExc_TypeError, "cannot delete last_move_to");
            auto v = bind::Converter<bind::Tuple<3>>::convert(value);
            bind::Exclusive<Geometry>(self)->last_move_to = {v[0], v[1], v[2]};
            return 0;
        },
        -1);
}

PyObject* get_uniform_scalable(PyObject* self, void*) {
    return Py_NewRef(peek(self).uniform_scalable ? Py_True : Py_False);
}

int set_uniform_scalable(PyObject* self, PyObject* value, void*) {
    return bind::guard(
        [&]() -> int {
            if (!value) bind::raise(PyExc_TypeError, "cannot delete uniform_scalable");
            const bool v = bind::Converter<bool>::convert(value);
            bind::Exclusive<Geometry>(self)->uniform_scalable = v;
            return 0;
        },
        -1);
}

// ---- access ----------------------------------------------------------------------------------

Py_ssize_t len_slot(PyObject* self) { return static_cast<Py_ssize_t>(peek(self).commands.size()); }

bind::Out is_empty(const bind::Call& a) {
    return peek(a.self).commands.empty();
}

bind::Out iter_commands(const bind::Call& a) {
    return commands_to_list(bind::Shared<Geometry>(a.self)->commands);
}

bind::Out iter_typed_commands(const bind::Call& a) {
    return commands_to_list(bind::Shared<Geometry>(a.self)->commands);
}

Ref command_at(PyObject* self, long long index) {
    bind::Shared<Geometry> g(self);
    if (index < 0 || static_cast<unsigned long long>(index) >= g->commands.size()) return bind::none();
    return command_object(g->commands[static_cast<std::size_t>(index)]);
}

bind::Out get_command_at(const bind::Call& a) {
    return command_at(a.self, a.get<long long>(0));
}

bind::Out get_typed_command_at(const bind::Call& a) {
    return command_at(a.self, a.get<long long>(0));
}

bind::Out get_last_point(const bind::Call& a) {
    return peek(a.self).last_point();
}

PyObject* repr_slot(PyObject* self) {
    return bind::guard(
        [&]() -> PyObject* {
            const Geometry& g = peek(self);
            const bool closed = core::is_closed(g.commands, 1e-12);
            return PyUnicode_FromFormat("<Geometry commands=%zu closed=%s>", g.commands.size(),
                                        closed ? "true" : "false");
        },
        static_cast<PyObject*>(nullptr));
}

Py_hash_t hash_slot(PyObject* self) {
    auto h = static_cast<Py_hash_t>(static_cast<std::int64_t>(core::hash_commands(peek(self).commands)));
    return h == -1 ? -2 : h;
}

PyObject* richcompare_slot(PyObject* self, PyObject* other, int op) {
    if (op == Py_EQ) {
        if (!bind::is_instance<Geometry>(self) || !bind::is_instance<Geometry>(other)) Py_RETURN_NOTIMPLEMENTED;
        return Py_NewRef(peek(self) == peek(other) ? Py_True : Py_False);
    }
    if (op == Py_NE) {
        // The negation of whatever Python answers for ==, reflected operands included.
        PyObject* eq = PyObject_RichCompare(self, other, Py_EQ);
        if (!eq) return nullptr;
        const int truth = PyObject_IsTrue(eq);
        Py_DECREF(eq);
        if (truth < 0) return nullptr;
        return Py_NewRef(truth ? Py_False : Py_True);
    }
    Py_RETURN_NOTIMPLEMENTED;
}

// ---- measurement and queries ------------------------------------------------------------------

bind::Out rect(const bind::Call& a) {
    return core::query::get_bounding_rect_from_array(bind::Shared<Geometry>(a.self)->commands);
}

bind::Out area(const bind::Call& a) {
    return core::algo::regions::get_area_from_array(bind::Shared<Geometry>(a.self)->commands);
}

bind::Out distance(const bind::Call& a) {
    return core::path_distance(bind::Shared<Geometry>(a.self)->commands);
}

bind::Out segments(const bind::Call& a) {
    return bind::Shared<Geometry>(a.self)->segments();
}

Point3 start_of(const Geometry& g, std::size_t index) { return index == 0 ? Point3{} : g.commands[index - 1].end; }

bind::Out segment_bounds(const bind::Call& a) {
    const auto index = a.get<std::uint64_t>(0);
    bind::Shared<Geometry> g(a.self);
    if (index >= g->commands.size()) return bind::none();
    return g->commands[index].bounding_box(start_of(*g, index).xy());
}

bind::Out segments_in_frame(const bind::Call& a) {
    const double x1 = a.get<double>(0), y1 = a.get<double>(1), x2 = a.get<double>(2), y2 = a.get<double>(3);
    return bind::Shared<Geometry>(a.self)->segments_in_frame(x1, y1, x2, y2);
}

// A sequence of numbers; a 1-D float64 array is read straight from its buffer.
std::vector<double> read_distances(PyObject* o) {
    if (PyObject_CheckBuffer(o) && !PyBytes_Check(o) && !PyByteArray_Check(o)) {
        Py_buffer view;
        if (PyObject_GetBuffer(o, &view, PyBUF_RECORDS_RO) == 0) {
            std::vector<double> out;
            bool ok = view.ndim == 1 && view.itemsize == 8 && view.format && std::string_view(view.format) == "d";
            if (ok) {
                const auto n = static_cast<std::size_t>(view.shape[0]);
                out.resize(n);
                const auto* base = static_cast<const char*>(view.buf);
                for (std::size_t i = 0; i < n; ++i)
                    std::memcpy(&out[i], base + static_cast<Py_ssize_t>(i) * view.strides[0], 8);
            }
            PyBuffer_Release(&view);
            if (ok) return out;
        } else {
            PyErr_Clear();
        }
    }
    return bind::Converter<bind::Seq<double>>::convert(o);
}

bind::Out get_positions_at_distances(const bind::Call& a) {
    std::vector<double> d;
    try {
        d = read_distances(a.raw(0));
    } catch (const bind::Error&) {
        bind::reraise_for_argument("distances");
    }
    const auto pos = core::query::get_positions_at_distances_from_array(bind::Shared<Geometry>(a.self)->commands, d);
    Ref list = bind::own(PyList_New(static_cast<Py_ssize_t>(pos.size())));
    for (std::size_t i = 0; i < pos.size(); ++i) {
        const auto& p = pos[i];
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i),
                        bind::tuple_of(p.segment_index, p.t, bind::tuple_of(p.x, p.y)).release());
    }
    return list;
}

bind::Out is_closed(const bind::Call& a) {
    const double tol = a.get<double>(0, 1e-6);
    return core::is_closed(bind::Shared<Geometry>(a.self)->commands, tol * tol);
}

bind::Out get_point_at(const bind::Call& a) {
    const auto index = a.get<std::uint64_t>(0);
    const double t = a.get<double>(1);
    bind::Shared<Geometry> g(a.self);
    if (index >= g->commands.size()) return bind::none();
    return g->commands[index].point_at(start_of(*g, index), t);
}

bind::Out get_tangent_at(const bind::Call& a) {
    const auto index = a.get<std::uint64_t>(0);
    const double t = a.get<double>(1);
    bind::Shared<Geometry> g(a.self);
    if (index >= g->commands.size()) return bind::none();
    return g->commands[index].tangent_at(start_of(*g, index), t);
}

bind::Out get_outward_normal_at(const bind::Call& a) {
    const auto index = a.get<std::uint64_t>(0);
    const double t = a.get<double>(1);
    bind::Shared<Geometry> g(a.self);
    if (g->commands.empty() || index >= g->commands.size()) return bind::none();
    return core::algo::regions::get_outward_normal_at_from_array(g->commands, index, t);
}

bind::Out find_closest_point(const bind::Call& a) {
    const double x = a.get<double>(0), y = a.get<double>(1);
    auto r = core::query::find_closest_point_on_path_from_array(bind::Shared<Geometry>(a.self)->commands, x, y);
    if (!r) return bind::none();
    return bind::tuple_of(r->segment_index, r->t, r->point);
}

bind::Out to_polygons(const bind::Call& a) {
    const double tol = step_tolerance(a.get<double>(0, 0.01));
    return polygons_to_py(bind::Shared<Geometry>(a.self)->to_polygons(tol));
}

bind::Out split_inner_and_outer_polygons(const bind::Call& a) {
    auto [outer, inner] = ::kelvane::geo::algo::regions::split_inner_and_outer_polygons(*bind::Shared<Geometry>(a.self));
    return bind::tuple_of(polygons_to_py(outer), polygons_to_py(inner));
}

// ---- whole-geometry transforms ----------------------------------------------------------------

core::Matrix4 matrix_argument(PyObject* o) {
    core::Matrix4 m;
    if (bind::is_instance<core::Matrix>(o)) {
        const auto& v = bind::value_of<core::Matrix>(o).m;
        m.x = {v[0], v[1], 0, 0};
        m.y = {v[3], v[4], 0, 0};
        m.z = {0, 0, 1, 0};
        m.w = {v[6], v[7], 0, 1};
        return m;
    }
    std::vector<std::vector<double>> rows;
    try {
        rows = bind::Converter<bind::Seq<bind::Seq<double>>>::convert(o);
    } catch (const bind::Error&) {
        PyErr_Clear();
        bind::raise(PyExc_TypeError, "expected a Matrix or a 4x4 list of lists");
    }
    if (rows.size() != 4) bind::raise(PyExc_ValueError, "expected a 4x4 matrix");
    for (const auto& r : rows)
        if (r.size() != 4) bind::raise(PyExc_ValueError, "expected a 4x4 matrix");
    // Entry [r][c] is row r of column c.
    std::array<double, 4>* cols[4] = {&m.x, &m.y, &m.z, &m.w};
    for (std::size_t c = 0; c < 4; ++c)
        for (std::size_t r = 0; r < 4; ++r) (*cols[c])[r] = rows[r][c];
    return m;
}

bind::Out transform(const bind::Call& a) {
    const core::Matrix4 m = matrix_argument(a.raw(0));
    bind::Exclusive<Geometry>(a.self)->transform(m);
    return self_ref(a.self);
}

bind::Out flip_x(const bind::Call& a) {
    core::flip_x(bind::Exclusive<Geometry>(a.self)->commands);
    return self_ref(a.self);
}

bind::Out flip_y(const bind::Call& a) {
    core::flip_y(bind::Exclusive<Geometry>(a.self)->commands);
    return self_ref(a.self);
}

bind::Out map_to_frame(const bind::Call& a) {
    const Point2 origin = a.get<bind::Pair>(0), pw = a.get<bind::Pair>(1), ph = a.get<bind::Pair>(2);
    const auto ay = a.get_optional<double>(3), sh = a.get_optional<double>(4);
    const auto ax = a.get_optional<double>(5), sw = a.get_optional<double>(6);
    bind::Exclusive<Geometry> g(a.self);
    *g = core::map_geometry_to_frame(*g, origin, pw, ph, ay, sh, ax, sw);
    return self_ref(a.self);
}

bind::Out linearize(const bind::Call& a) {
    const double tol = step_tolerance(a.get<double>(0));
    bind::Exclusive<Geometry> g(a.self);
    if (!g->commands.empty()) g->commands = core::algo::curves::linearize_data(g->commands, tol);
    return self_ref(a.self);
}

bind::Out upgrade_to_scalable(const bind::Call& a) {
    bind::Exclusive<Geometry> g(a.self);
    if (!g->commands.empty()) {
        g->commands = core::algo::curves::convert_arcs_to_beziers(g->commands);
        g->uniform_scalable = true;
    }
    return self_ref(a.self);
}

bind::Out convert_arcs_to_beziers(const bind::Call& a) {
    bind::Exclusive<Geometry>(a.self)->convert_arcs_to_beziers();
    return bind::none();
}

// ---- dictionary form and pickling ---------------------------------------------------------------

bind::Out to_dict(const bind::Call& a) {
    return geometry_to_dict(*bind::Shared<Geometry>(a.self));
}

bind::Out from_dict(const bind::Call& a) {
    PyObject* data = a.get<DictArg>(0);
    return wrap_geometry(geometry_from_dict(data), as_type(a.self));
}

bind::Out reduce_ex(const bind::Call& a) {
    (void)a.get<long long>(0);
    Ref from_dict_fn = bind::own(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(a.self)), "from_dict"));
    // A subclass may carry more in its own to_dict.
    Ref d = Py_TYPE(a.self) == bind::type_of<Geometry>() ? geometry_to_dict(*bind::Shared<Geometry>(a.self))
                                                      : bind::own(PyObject_CallMethod(a.self, "to_dict", nullptr));
    return bind::tuple_of(from_dict_fn, bind::tuple_of(d));
}

// ---- docstrings --------------------------------------------------------------------------------

constexpr const char* k_class_doc =
    "Geometry()\n--\n\n"
    "A sequence of geometric commands (Move, Line, Arc, Bezier).\n\n"
    "The primary building block for vector geometry in kelvane.\n"
    "Geometry objects can be constructed procedurally, parsed from SVG,\n"
    "or obtained by converting an :class:`~kelvane.ops.Ops` sequence.";

}  // namespace

Ref wrap_geometry(Geometry g, PyTypeObject* type) { return bind::wrap<Geometry>(std::move(g), type); }

Ref commands_to_list(std::span<const Command> commands) {
    Ref list = bind::own(PyList_New(static_cast<Py_ssize_t>(commands.size())));
    for (std::size_t i = 0; i < commands.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), command_object(commands[i]).release());
    return list;
}

void register_geometry_class(bind::Module& geo) {
    bind::Class<Geometry> c("kelvane.geo.Geometry", k_class_doc, {.subclassable = true});
    c.init<construct>("Geometry()")
        .method<move_to>("move_to($self, x, y, z=0.0)\n--\n\nStart a new contour at (x, y, z).\n\n"
                ":param x: X coordinate.\n:param y: Y coordinate.\n:param z: Z coordinate.\n"
                ":returns: self\n:complexity: O(1)")
        .method<line_to>("line_to($self, x, y, z=0.0)\n--\n\nAppend a straight line to (x, y, z).\n\n"
                ":param x: X coordinate.\n:param y: Y coordinate.\n:param z: Z coordinate.\n"
                ":returns: self\n:complexity: O(1)")
        .method<arc_to>("arc_to($self, x, y, i=0.0, j=0.0, clockwise=True, z=0.0)\n--\n\n"
                "Append a circular arc to (x, y, z) about the centre start + (i, j).\n\n"
                ":param x: End X.\n:param y: End Y.\n:param i: Centre offset X from the start.\n"
                ":param j: Centre offset Y from the start.\n:param clockwise: Direction in XY.\n"
                ":param z: End Z.\n:returns: self\n:complexity: O(1)")
        .method<bezier_to>("bezier_to($self, x, y, c1x, c1y, c2x, c2y, *, c1z=0.0, c2z=0.0, z=0.0)\n--\n\n"
                "Append a cubic Bezier curve to (x, y, z).\n\n"
                ":param x: End X.\n:param y: End Y.\n:param c1x: First control X.\n:param c1y: First control Y.\n"
                ":param c2x: Second control X.\n:param c2y: Second control Y.\n:param c1z: First control Z.\n"
                ":param c2z: Second control Z.\n:param z: End Z.\n:returns: self\n:complexity: O(1)")
        .method<close_path>("close_path($self)\n--\n\nAppend a line back to the last move-to point.\n\n"
                ":returns: self\n:complexity: O(1)")
        .method<arc_to_as_bezier>("arc_to_as_bezier($self, x, y, i, j, clockwise=True, z=0.0)\n--\n\n"
                "Append a circular arc as cubic Bezier curves.\n\n"
                ":param x: End X.\n:param y: End Y.\n:param i: Centre offset X from the start.\n"
                ":param j: Centre offset Y from the start.\n:param clockwise: Direction in XY.\n"
                ":param z: End Z.\n:returns: self\n:complexity: O(1)")
        .method<extend>("extend($self, other)\n--\n\nAppend copies of all commands of another geometry.\n\n"
                ":param other: The geometry to append.\n:returns: self\n:complexity: O(len(other))")
        .method<clear>("clear($self)\n--\n\nRemove all commands.\n\n:returns: self\n:complexity: O(1)")
        .method<copy>("copy($self)\n--\n\nA new geometry with the same commands and state.\n\n"
                ":returns: Geometry\n:complexity: O(n)")
        .method<dunder_copy>("__copy__($self)\n--\n\nA copy of the geometry.")
        .method<dunder_deepcopy>("__deepcopy__($self, memo)\n--\n\nA copy of the geometry.")
        .class_method<from_points>("from_points($cls, points, close=True)\n--\n\nA path through the points.\n\n"
                      ":param points: Iterable of (x, y) or (x, y, z) tuples.\n"
                      ":param close: Close the path when there are at least three points.\n"
                      ":returns: Geometry\n:complexity: O(n)")
        .property("data", get_data, nullptr, "The commands as a list of typed command objects.")
        .property("last_move_to", get_last_move_to, set_last_move_to, "The coordinates of the last move-to command.")
        .property("uniform_scalable", get_uniform_scalable, set_uniform_scalable,
                  "Whether the geometry uses uniform scalable arcs.")
        .method<is_empty>("is_empty($self)\n--\n\nWhether there are no commands.\n\n:returns: bool\n:complexity: O(1)")
        .method<iter_commands>("iter_commands($self)\n--\n\nThe commands as a new list of command objects.\n\n"
                ":returns: list\n:complexity: O(n)")
        .method<iter_typed_commands>("iter_typed_commands($self)\n--\n\nThe commands as a new list of command objects.\n\n"
                ":returns: list\n:complexity: O(n)")
        .method<get_command_at>("get_command_at($self, index)\n--\n\nThe command object at an index, or None.\n\n"
                ":param index: Position from the start (negative gives None).\n:returns: command or None\n"
                ":complexity: O(1)")
        .method<get_typed_command_at>("get_typed_command_at($self, index)\n--\n\nThe command object at an index, or None.\n\n"
                ":param index: Position from the start (negative gives None).\n:returns: command or None\n"
                ":complexity: O(1)")
        .method<get_last_point>("get_last_point($self)\n--\n\nThe end point of the last command.\n\n"
                ":returns: (x, y, z)\n:complexity: O(1)")
        .method<rect>("rect($self)\n--\n\nThe bounding rectangle, curves bounded exactly.\n\n"
                ":returns: (x_min, y_min, x_max, y_max)\n:complexity: O(n)")
        .method<area>("area($self)\n--\n\nThe enclosed area of the closed contours.\n\n:returns: float\n:complexity: O(n)")
        .method<distance>("distance($self)\n--\n\nThe total path length without travel moves.\n\n"
                ":returns: float (mm)\n:complexity: O(n)")
        .method<segments>("segments($self)\n--\n\nThe runs of connected end points.\n\n"
                ":returns: list of lists of (x, y, z)\n:complexity: O(n)")
        .method<segment_bounds>("segment_bounds($self, index)\n--\n\nThe bounding rectangle of one command, or None.\n\n"
                ":param index: Command index.\n:returns: (x_min, y_min, x_max, y_max) or None\n:complexity: O(1)")
        .method<segments_in_frame>("segments_in_frame($self, x1, y1, x2, y2)\n--\n\n"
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
        .method<get_point_at>("get_point_at($self, segment_index, t)\n--\n\nThe point of a command at a parameter.\n\n"
                ":param segment_index: Command index.\n:param t: Parameter in [0, 1].\n"
                ":returns: (x, y, z) or None\n:complexity: O(1)")
        .method<get_tangent_at>("get_tangent_at($self, segment_index, t)\n--\n\nThe unit direction of a command at a parameter.\n\n"
                ":param segment_index: Command index.\n:param t: Parameter in [0, 1].\n"
                ":returns: (x, y) or None\n:complexity: O(1)")
        .method<get_outward_normal_at>("get_outward_normal_at($self, segment_index, t)\n--\n\n"
                "The outward normal of a closed contour at a command parameter.\n\n"
                ":param segment_index: Command index.\n:param t: Parameter in [0, 1].\n"
                ":returns: (x, y) or None\n:complexity: O(contour)")
        .method<find_closest_point>("find_closest_point($self, x, y)\n--\n\nThe point of the path nearest to (x, y).\n\n"
                ":param x: Query X.\n:param y: Query Y.\n:returns: (segment_index, t, (x, y)) or None\n"
                ":complexity: O(n)")
        .method<to_polygons>("to_polygons($self, tolerance=0.01)\n--\n\nThe runs as polygons, curves flattened.\n\n"
                ":param tolerance: Flattening step in mm (positive).\n:returns: list of polygons\n"
                ":complexity: O(n)")
        .method<split_inner_and_outer_polygons>("split_inner_and_outer_polygons($self)\n--\n\n"
                "Polygons of the outer boundaries and of the islands.\n\n"
                ":returns: (outers, islands)\n:complexity: O(n²) in the number of contours")
        .method<transform>("transform($self, matrix)\n--\n\nApply an affine transform in place.\n\n"
                ":param matrix: A Matrix or a 4x4 list of lists (rows).\n:returns: self\n:complexity: O(n)")
        .method<flip_x>("flip_x($self)\n--\n\nNegate every x coordinate.\n\n:returns: self\n:complexity: O(n)")
        .method<flip_y>("flip_y($self)\n--\n\nNegate every y coordinate.\n\n:returns: self\n:complexity: O(n)")
        .method<map_to_frame>("map_to_frame($self, origin, p_width, p_height, anchor_y=None, stable_src_height=None, "
                "anchor_x=None, stable_src_width=None)\n--\n\n"
                "Map the bounding box onto the parallelogram origin, p_width, p_height.\n\n"
                ":param origin: (x, y) where the anchor lands.\n:param p_width: (x, y) where the width ends.\n"
                ":param p_height: (x, y) where the height ends.\n:param anchor_y: Source anchor Y.\n"
                ":param stable_src_height: Source height.\n:param anchor_x: Source anchor X.\n"
                ":param stable_src_width: Source width.\n:returns: self\n:complexity: O(n)")
        .method<linearize>("linearize($self, tolerance)\n--\n\nReplace arcs and curves by lines.\n\n"
                ":param tolerance: Flattening step in mm (positive).\n:returns: self\n:complexity: O(n)")
        .method<upgrade_to_scalable>("upgrade_to_scalable($self)\n--\n\nReplace arcs by Bezier curves so the path scales freely.\n\n"
                ":returns: self\n:complexity: O(n)")
        .method<convert_arcs_to_beziers>("convert_arcs_to_beziers($self)\n--\n\nReplace every arc by cubic Bezier curves.\n\n"
                ":returns: None\n:complexity: O(n)")
        .method<to_dict>("to_dict($self)\n--\n\nThe dictionary form.\n\n"
                ":returns: dict with last_move_to, uniform_scalable and commands\n:complexity: O(n)")
        .class_method<from_dict>("from_dict($cls, data)\n--\n\nA geometry from its dictionary form; malformed entries are "
                      "skipped.\n\n:param data: dict.\n:returns: Geometry\n:complexity: O(n)")
        .method<reduce_ex>("__reduce_ex__($self, protocol)\n--\n\nPickle through the dictionary form.\n\n"
                ":param protocol: Pickle protocol (unused).")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&repr_slot))
        .slot(Py_tp_hash, reinterpret_cast<void*>(&hash_slot))
        .slot(Py_tp_richcompare, reinterpret_cast<void*>(&richcompare_slot))
        .slot(Py_sq_length, reinterpret_cast<void*>(&len_slot));
    c.finish(geo, "Geometry");
}

void register_command_classes(bind::Module& geo) {
    {
        bind::Class<MoveObj> c("kelvane.geo.Move", "A rapid-move command with an endpoint but no cutting.");
        c.property("end", get_end<MoveObj>, nullptr, "Endpoint of the move in 3D space.");
        c.finish(geo, "Move");
    }
    {
        bind::Class<LineObj> c("kelvane.geo.Line", "A straight-line cutting command.");
        c.property("end", get_end<LineObj>, nullptr, "Endpoint of the line in 3D space.");
        c.finish(geo, "Line");
    }
    {
        bind::Class<ArcObj> c("kelvane.geo.Arc", "A circular-arc cutting command.");
        c.property("end", get_end<ArcObj>, nullptr, "Endpoint of the arc in 3D space.")
            .property("center_offset", get_p1<ArcObj>, nullptr, "Centre offset from the start point (3D).")
            .property("normal", get_p2<ArcObj>, nullptr,
                      "Plane normal of the arc. A positive Z component means CCW in XY.")
            .property("clockwise", get_clockwise, nullptr, "Whether the arc is clockwise (computed from the normal).");
        c.finish(geo, "Arc");
    }
    {
        bind::Class<BezierObj> c("kelvane.geo.Bezier", "A cubic-Bezier curve cutting command.");
        c.property("end", get_end<BezierObj>, nullptr, "Endpoint of the curve in 3D space.")
            .property("control1", get_p1<BezierObj>, nullptr, "First control point in 3D space.")
            .property("control2", get_p2<BezierObj>, nullptr, "Second control point in 3D space.");
        c.finish(geo, "Bezier");
    }
}

}  // namespace kelvane::python::geo
