// The geometric edits of kelvane.ops.Ops: affine matrices, per-layer offsets and callables, per-command
// callables, whole-sequence linearisation, splitting, sub-sequences, reversal, grouping and the frame.
// The receiver is borrowed for the whole call, callables included: a callable that calls a method on it
// gets "Already borrowed" or "Already mutably borrowed".
#include <array>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "geo/matrix.hpp"
#include "ops/enums.hpp"
#include "python/geo/matrix.hpp"
#include "python/ops/convert/dict.hpp"
#include "python/ops/ops.hpp"

namespace kelvane::python::ops {
namespace {

using Write = bind::Exclusive<core::Ops>;
using Read = bind::Shared<core::Ops>;
using ::kelvane::geo::Matrix4;

// Used by sub_ops when the core call returns no value. It never returns, so the caller can use the
// result directly afterwards.
[[noreturn]] void command_index_out_of_range() { bind::raise(PyExc_IndexError, "index out of range"); }

// A list of new Ops objects, each taking its piece over.
bind::Ref ops_list(std::vector<core::Ops>&& pieces) {
    // The lambda takes each piece by mutable reference, so its commands are moved into the new
    // Python object rather than copied. The list keeps the order of the vector, whose elements are
    // left moved-from.
    return bind::list_of(pieces, [](core::Ops& piece) { return new_ops(std::move(piece)); });
}

// A callable argument; anything else raises "argument 'NAME': 'int' object is not callable".
PyObject* callable_arg(PyObject* o, const char* name) {
    // The pointer that comes back is the borrowed one that was passed in, so the caller owns
    // nothing new. The check runs before the receiver is borrowed, so a wrong argument leaves the
    // Ops untouched.
    if (!PyCallable_Check(o))
        bind::raise(PyExc_TypeError, std::string("argument '") + name + "': '" + bind::type_name(o) +
                                         "' object is not callable");
    return o;
}

// ---- affine edits -----------------------------------------------------------------------------------

Matrix4 matrix_argument(PyObject* o) {
    // The result is a variant: either a 2D Matrix or up to four rows of numbers read from nested
    // sequences. Both end up as the columns of one Matrix4, so the edit itself needs no second
    // path.
    const auto read = geo::read_matrix_or_rows(o, PyExc_TypeError, "expected a Matrix or a 4x4 list of lists");
    Matrix4 m;
    if (const auto* g = std::get_if<::kelvane::geo::Matrix>(&read)) {
        // Columns x, y and the translation of the 2D matrix; z stays.
        m.x = {g->m[0], g->m[1], 0.0, 0.0};
        // The 2D matrix is stored column after column, three numbers each, and the third number of
        // each column is not read. A shift by (5, 7) has m[6] = 5 and m[7] = 7 and gives w = {5,
        // 7, 0, 1}. The z column is not assigned, so it keeps the default of Matrix4.
        m.y = {g->m[3], g->m[4], 0.0, 0.0};
        m.w = {g->m[6], g->m[7], 0.0, 1.0};
        return m;
    }
    const auto& d = std::get<::kelvane::geo::RowData>(read);
    // The row count is tested first, and the loop stops at the first row of a wrong length. Rows
    // of 4, 4, 3 and 4 numbers clear the flag at r = 2. No value is used until all four lengths
    // have passed.
    bool square = d.count == 4;
    for (std::size_t r = 0; square && r < 4; ++r) square = d.length[r] == 4;
    if (!square) bind::raise(PyExc_ValueError, "transform requires a 4x4 matrix");
    // Row r, column c of the rows is element (r, c); points are columns (x, y, z, 1).
    for (std::size_t r = 0; r < 4; ++r) {
        // Rows are turned into columns here. A first row of 1, 0, 0, 5 puts 5 into m.w[0], which
        // moves points by 5 along x.
        m.x[r] = d.value[r][0];
        m.y[r] = d.value[r][1];
        m.z[r] = d.value[r][2];
        m.w[r] = d.value[r][3];
    }
    return m;
}

bind::Out transform_by_matrix(const bind::Call& a) {
    // The matrix is read in full before the exclusive borrow is taken, so a refused argument
    // raises with the Ops unchanged.
    const Matrix4 m = matrix_argument(a.get<bind::Object>(0));
    Write(a.self)->transform(m);
    return bind::none();
}

bind::Out translate(const bind::Call& a) {
    // The default dz of 0.0 keeps z for a two-argument call. It has to agree with the default
    // written in the signature text in add_geometric_edits.
    const double dx = a.get<double>(0), dy = a.get<double>(1), dz = a.get<double>(2, 0.0);
    Write(a.self)->translate(dx, dy, dz);
    return bind::none();
}

bind::Out rotate(const bind::Call& a) {
    const double angle = a.get<double>(0), cx = a.get<double>(1), cy = a.get<double>(2);
    Write(a.self)->rotate(angle, cx, cy);
    return bind::none();
}

// Builds a diagonal matrix and sends it through the same core call as transform, so arcs follow
// the same rules there. scale(2, 3) gives the diagonal 2, 3, 1. The w column is left at the
// default of Matrix4, so no translation is set here.
bind::Out scale(const bind::Call& a) {
    const double sx = a.get<double>(0), sy = a.get<double>(1), sz = a.get<double>(2, 1.0);
    Matrix4 m;
    m.x = {sx, 0.0, 0.0, 0.0};
    m.y = {0.0, sy, 0.0, 0.0};
    m.z = {0.0, 0.0, sz, 0.0};
    Write(a.self)->transform(m);
    return bind::none();
}

// ---- layers -----------------------------------------------------------------------------------------

bind::Out translate_layers(const bind::Call& a) {
    // The default offset is converted first. When no dict is given, offsets stays empty and this
    // value alone reaches the core.
    const core::Point3 d = a.get<bind::PyPoint3D>(0);
    std::vector<std::pair<std::string, core::Point3>> offsets;
    if (auto dict = a.get_optional<bind::DictObject>(1)) {
        // A snapshot of the items: converting a key or value can run code that changes the dict.
        bind::Ref items = bind::own(PyDict_Items(*dict));
        bind::for_each_item(items.get(), [&](PyObject* item) {
            // The tuple entries are borrowed references, kept alive by the snapshot list. The uid
            // is copied into its own string before the point is converted, so it does not depend
            // on what that conversion runs.
            std::string uid = bind::Converter<std::string>::convert(PyTuple_GET_ITEM(item, 0));
            offsets.emplace_back(std::move(uid), bind::Converter<bind::PyPoint3D>::convert(PyTuple_GET_ITEM(item, 1)));
        });
    }
    // The exclusive borrow starts only after every entry has been converted. A bad key or point
    // therefore raises before any layer has moved.
    Write(a.self)->translate_layers(d, offsets);
    return bind::none();
}

// Each layer goes to the callback as a new Ops; what the callback left in it replaces the layer.
bind::Out transform_layers(const bind::Call& a) {
    PyObject* callback = callable_arg(a.get<bind::Object>(0), "callback");
    // The temporary Write lives to the end of the full expression, so the receiver stays
    // exclusively borrowed while each callback runs. The callback works on layer_obj, a separate
    // Ops that it may edit freely.
    Write(a.self)->replace_layers([&](std::string_view uid, core::Ops layer) {
        bind::Ref uid_obj = bind::to_py(uid);
        bind::Ref layer_obj = new_ops(std::move(layer));
        // The return value of the callback is dropped. Only edits made to layer_obj itself count,
        // so a callback that builds and returns another Ops changes nothing.
        bind::own(PyObject_CallFunctionObjArgs(callback, uid_obj.get(), layer_obj.get(), nullptr));
        // The content is copied out under a read borrow rather than moved. The callback may have
        // kept its reference to layer_obj, and that object keeps its commands.
        return core::Ops(*OpsRead(layer_obj.get()));
    });
    return bind::none();
}

// ---- per-command callables --------------------------------------------------------------------------

bind::Ref point_list(const core::Point3& p) {
    // PyList_SET_ITEM takes over the reference, which is why each value is released into it. It
    // suits only a fresh list, because it does not drop an old item. If a conversion fails midway,
    // the list can still be destroyed with its remaining slots null.
    bind::Ref list = bind::own(PyList_New(3));
    PyList_SET_ITEM(list.get(), 0, bind::to_py(p.x).release());
    PyList_SET_ITEM(list.get(), 1, bind::to_py(p.y).release());
    PyList_SET_ITEM(list.get(), 2, bind::to_py(p.z).release());
    return list;
}

// The first `count` values of a list the callable may have changed, all read before any is used.
template <std::size_t N>
std::array<double, N> read_back(PyObject* list) {
    std::array<double, N> v{};
    for (std::size_t k = 0; k < N; ++k) {
        // The size is read again in each round, because converting an item can run Python code
        // that shortens the list. A list of three cut to two values raises at k = 2 with "expected
        // at least 3 values, got 2". Values past the first N are ignored.
        const Py_ssize_t size = PyList_GET_SIZE(list);
        if (size <= static_cast<Py_ssize_t>(k))
            bind::raise(PyExc_ValueError, "expected at least " + std::to_string(N) + " values, got " +
                                              std::to_string(size));
        // A reference of its own keeps the item alive while to_double runs, even if that code
        // removes the item from the list.
        bind::Ref item = bind::Ref::borrow(PyList_GET_ITEM(list, static_cast<Py_ssize_t>(k)));
        v[k] = bind::to_double(item.get());
    }
    return v;
}

// Sends one point through the callable and reads the answer from the same list, ignoring the
// return value. The caller assigns the result only after this returns, so a failing callable or a
// short list leaves that point as it was.
core::Point3 aux_point(PyObject* callable, const core::Point3& p) {
    bind::Ref list = point_list(p);
    bind::own(PyObject_CallOneArg(callable, list.get()));
    const auto v = read_back<3>(list.get());
    return {v[0], v[1], v[2]};
}

// For each moving command the end point and the extra axes go out in one call and are written
// back, then the auxiliary points follow if a callable was given. Each command gets fresh Python
// objects, so a list kept by the callable has no link to the Ops. Commands handled before an
// exception keep their new values.
bind::Out transform_moving(const bind::Call& a) {
    PyObject* on_endpoint = callable_arg(a.get<bind::Object>(0), "on_endpoint");
    PyObject* on_aux = nullptr;
    // None and a missing argument mean the same: on_aux stays null and the curve points are left
    // alone.
    if (a.has(1) && a.raw(1) != Py_None) on_aux = callable_arg(a.raw(1), "on_aux_point");
    Write(a.self)->edit_moving([&](core::OpNode& node) {
        bind::Ref end = point_list(node.end);
        // A command without extra axes still gets an empty dict, so the callable can add an axis
        // to it.
        bind::Ref extra = node.extra_axes ? axis_map_to_py(node.extra_axes.span()) : bind::own(PyDict_New());
        bind::own(PyObject_CallFunctionObjArgs(on_endpoint, end.get(), extra.get(), nullptr));
        // All three numbers are read before node.end is assigned, so a short list or a bad value
        // cannot leave a half-written end point.
        const auto e = read_back<3>(end.get());
        node.end = {e[0], e[1], e[2]};
        const auto axes = axis_map_from_py(extra.get());
        // The dict replaces the old axes as a whole, so a removed key removes that axis. An
        // emptied dict gives a default ExtraAxes instead of one built from an empty map.
        node.extra_axes = axes.empty() ? core::ExtraAxes{} : core::make_extra_axes(axes);
        // This returns from the lambda only, so the walk goes on with the next moving command.
        if (!on_aux) return;
        // A command has one category, so one branch at most applies. Arcs use a two-value list
        // because their centre is an offset in the plane, whereas Bezier controls are full 3D
        // points.
        if (auto* arc = std::get_if<core::ArcTo>(&node.category)) {
            bind::Ref ij = bind::own(PyList_New(2));
            PyList_SET_ITEM(ij.get(), 0, bind::to_py(arc->data->i).release());
            PyList_SET_ITEM(ij.get(), 1, bind::to_py(arc->data->j).release());
            bind::own(PyObject_CallOneArg(on_aux, ij.get()));
            // Both offsets are read before either is stored, so an error here leaves the old
            // centre in place.
            const auto v = read_back<2>(ij.get());
            arc->data->i = v[0];
            arc->data->j = v[1];
        } else if (auto* b = std::get_if<core::BezierTo>(&node.category)) {
            // The first control is stored before the callable runs for the second, so an exception
            // in the second call leaves the first one rewritten.
            b->data->control1 = aux_point(on_aux, b->data->control1);
            b->data->control2 = aux_point(on_aux, b->data->control2);
        } else if (auto* q = std::get_if<core::QuadraticBezierTo>(&node.category)) {
            q->control = aux_point(on_aux, q->control);
        }
    });
    return bind::none();
}

// ---- linearisation ----------------------------------------------------------------------------------

template <void (core::Ops::*Fn)()>
bind::Out in_place(const bind::Call& a) {
    (Write(a.self).operator->()->*Fn)();
    return bind::none();
}

// ---- pieces -----------------------------------------------------------------------------------------

bind::Out split_at(const bind::Call& a) {
    PyObject* arg = a.get<bind::Object>(0);
    // The type is read through its value attribute, so the argument is judged by that number
    // rather than by its Python class.
    bind::Ref value = bind::own(PyObject_GetAttrString(arg, "value"));
    const auto code = bind::Converter<std::uint8_t>::convert(value.get());
    // The code is checked before the cast, so type is a known command and core::name below is
    // asked only about such a value.
    if (!core::is_command_code(code))
        bind::raise(PyExc_ValueError, "invalid CommandType value: " + std::to_string(code));
    const auto type = static_cast<core::CommandType>(code);
    // Four start markers are accepted. Another valid command gets through the check above and is
    // refused here by name, before the Ops is borrowed.
    if (code != 100 && code != 102 && code != 104 && code != 106)
        bind::raise(PyExc_ValueError, "unsupported marker type: " + std::string(core::name(type)) +
                                          ". Use LAYER_START, WORKPIECE_START, OPS_SECTION_START, or JOB_START");
    // The shared borrow lasts until the list is complete, because its temporary lives to the end
    // of the return expression. An error from the core split is raised by unwrap before a list is
    // made.
    return ops_list(bind::unwrap(Read(a.self)->split_at(type)));
}

// The pieces are new sequences built under a shared borrow, so the receiver itself is not changed.
bind::Out split_into_subpaths(const bind::Call& a) { return ops_list(Read(a.self)->split_into_subpaths()); }

bind::Out sub_ops(const bind::Call& a) {
    // The indices become C++ numbers before the borrow, so a bad element raises without touching
    // the Ops.
    const auto indices = a.get<bind::Seq<std::size_t>>(0);
    auto out = Read(a.self)->sub_ops(indices);
    // The core call gives no value when an index is out of range, so the caller gets an error and
    // never a partial Ops.
    if (!out) command_index_out_of_range();
    return new_ops(std::move(*out));
}

bind::Out flip_ops(const bind::Call& a) { return new_ops(Read(a.self)->flip_ops()); }

bind::Out get_frame(const bind::Call& a) {
    // Both settings are passed on as optionals, so a missing power stays distinct from a power of
    // 0.0.
    const auto power = a.get_optional<double>(0);
    const auto feed_rate = a.get_optional<double>(1);
    return new_ops(Read(a.self)->get_frame(power, feed_rate));
}

bind::Out group_by_auxiliary_state(const bind::Call& a) {
    return ops_list(Read(a.self)->group_by_auxiliary_state());
}

}  // namespace

void add_geometric_edits(OpsClass& c) {
    c.method<transform_by_matrix>(
         "transform($self, matrix)\n--\n\n"
         "Apply an affine transform to every point, in place.\n\n"
         "Arcs stay arcs under rotations, mirrors and uniform scales (a mirror\n"
         "reverses their direction); any other matrix turns each arc into lines\n"
         "at 0.1 mm. Extra axes are never transformed.\n\n"
         ":param matrix: A Matrix (its x, y and translation columns; z stays), or\n"
         "    four rows of four numbers acting on column vectors (x, y, z, 1).\n"
         ":raises TypeError: if matrix is neither form.\n"
         ":raises ValueError: if the rows are not 4x4.")
        .method<translate>(
            "translate($self, dx, dy, dz=0.0)\n--\n\nMove every point by (dx, dy, dz), in place."
            "\n\n:param dx: Shift along x in mm.\n"
            ":param dy: Shift along y in mm.\n"
            ":param dz: Shift along z in mm.")
        .method<rotate>(
            "rotate($self, angle_deg, cx, cy)\n--\n\n"
            "Rotate counter-clockwise by angle_deg degrees about (cx, cy), in place; z stays."
            "\n\n:param angle_deg: Angle in degrees, counter-clockwise.\n"
            ":param cx: x of the rotation centre in mm.\n"
            ":param cy: y of the rotation centre in mm.")
        .method<scale>(
            "scale($self, sx, sy, sz=1.0)\n--\n\n"
            "Scale about the origin, in place (arcs become lines unless |sx| == |sy|)."
            "\n\n:param sx: Scale along x.\n"
            ":param sy: Scale along y.\n"
            ":param sz: Scale along z.")
        .method<translate_layers>(
            "translate_layers($self, default_offset, layer_offsets=None)\n--\n\n"
            "Shift the content of each layer by minus its offset, in place.\n\n"
            ":param default_offset: (x, y, z) for commands outside layers and for\n"
            "    layers without an entry.\n"
            ":param layer_offsets: Optional dict of layer uid to (x, y, z).")
        .method<transform_layers>(
            "transform_layers($self, callback)\n--\n\n"
            "Rewrite each layer through a callable, in place.\n\n"
            "For every LAYER_START, ``callback(layer_uid, layer_ops)`` receives a new\n"
            "Ops holding the layer up to its LAYER_END (or the end); what it leaves\n"
            "in ``layer_ops`` replaces the layer. An exception stops the walk, with\n"
            "the layers before it replaced."
            "\n\n:param callback: Callable taking and returning an Ops per layer.")
        .method<transform_moving>(
            "transform_moving($self, on_endpoint, on_aux_point=None)\n--\n\n"
            "Rewrite the points of every moving command through callables, in place.\n\n"
            "``on_endpoint(endpoint, extra_axes)`` receives a new list [x, y, z] and\n"
            "a new dict of Axis to float and changes them in place.\n"
            "``on_aux_point(point)`` receives the centre offset [i, j] of an arc, the\n"
            "two controls of a cubic Bezier in turn and the control of a quadratic.\n"
            ":raises ValueError: if a list holds fewer values than it was given;\n"
            "    that point keeps its values."
            "\n\n:param on_endpoint: Callable taking and returning an ``(x, y, z)`` end point.\n"
            ":param on_aux_point: Optional callable for arc centres and control points.")
        .method<in_place<&core::Ops::linearize_all>>(
            "linearize_all($self)\n--\n\n"
            "Replace every moving command by moves and lines, in place.\n\n"
            "Scan lines become lines with SET_POWER commands; produced commands lose\n"
            "their state snapshot. The first command starts at the first move_to.")
        .method<in_place<&core::Ops::linearize_arcs>>(
            "linearize_arcs($self)\n--\n\nReplace every arc by lines at 0.1 mm, in place.")
        .method<in_place<&core::Ops::linearize_curves>>(
            "linearize_curves($self)\n--\n\nReplace every cubic and quadratic Bezier by lines, in place.")
        .method<split_at>(
            "split_at($self, command_type)\n--\n\n"
            "Split at paired start and end markers of one kind.\n\n"
            ":param command_type: JOB_START, LAYER_START, WORKPIECE_START or\n"
            "    OPS_SECTION_START.\n"
            ":returns: A list of new Ops whose concatenation is this one.")
        .method<split_into_subpaths>(
            "split_into_subpaths($self)\n--\n\nOne new Ops per sub-path (each move_to but the first starts one).")
        .method<sub_ops>(
            "sub_ops($self, indices)\n--\n\n"
            "A new Ops of copies of the commands at the given indices, in order.\n\n"
            ":raises IndexError: for an index at or past the end."
            "\n\n:param indices: Command indices.")
        .method<flip_ops>(
            "flip_ops($self)\n--\n\n"
            "A new Ops tracing the moving commands backwards (state and markers dropped).")
        .method<get_frame>(
            "get_frame($self, power=None, feed_rate=None)\n--\n\n"
            "A new Ops tracing the rectangle about everything cut, at z 0.\n\n"
            ":param power: Optional power set before the frame.\n"
            ":param feed_rate: Optional feed rate (mm/min) set before the frame.\n"
            ":returns: An empty Ops when nothing is cut.")
        .method<group_by_auxiliary_state>(
            "group_by_auxiliary_state($self)\n--\n\n"
            "Split into runs of equal coolant, air assist and head coolant.\n\n"
            "Each marker, and each command without a state snapshot, forms its own group.");
}

}  // namespace kelvane::python::ops
