// Geometry: transforms and curve conversions in place (each returns self but convert_arcs_to_beziers), and
// the node edits, which return a new geometry with the index of the edited command.
#include <cmath>
#include <cstdint>

#include "geo/algo/node_edit.hpp"
#include "python/geo/geometry.hpp"
#include "python/geo/matrix.hpp"

namespace kelvane::python {
namespace geo {
// The positions of `filter`: a set or frozenset of non-negative integers, nothing else.
struct IndexSet {};
}  // namespace geo

namespace bind {
// Selected by a.get<IndexSet>(0) in filter: IndexSet is an empty tag type, and value_type is what
// the caller actually receives.
template <>
struct Converter<geo::IndexSet> {
    using value_type = std::vector<std::uint64_t>;
    // Subclasses of set and frozenset pass the check too, while a list or tuple raises TypeError.
    // The positions come out in the set's iteration order, which is not sorted, and equal members
    // have already been merged by the set. An empty set gives an empty vector.
    static value_type convert(PyObject* o) {
        if (!PyAnySet_Check(o)) raise(PyExc_TypeError, "'" + type_name(o) + "' object is not a set or frozenset");
        value_type out;
        // The size is a capacity hint taken before members are converted; push_back below does not
        // depend on it.
        out.reserve(static_cast<std::size_t>(PySet_GET_SIZE(o)));
        // Converting a member can run Python code; the set iterator refuses a set that changes size.
        for_each_iterated(o, [&](PyObject* item) { out.push_back(Converter<std::uint64_t>::convert(item)); });
        return out;
    }
};
}  // namespace bind
}  // namespace kelvane::python

namespace kelvane::python::geo {
namespace {

namespace core = ::kelvane::geo;
using bind::Ref;
using core::Geometry;
using core::Point2;

core::Matrix4 matrix_argument(PyObject* o) {
    core::Matrix4 m;
    const auto read = read_matrix_or_rows(o, PyExc_TypeError, "expected a Matrix or a 4x4 list of lists");
    if (const auto* t = std::get_if<core::Matrix>(&read)) {
        // The nine values are stored column by column, so v[6] and v[7] are the translation. With
        // v[6] = 10 and v[7] = 5, m.w becomes {10, 5, 0, 1}. The z column is the identity's, so a
        // 2D matrix leaves z as it was. v[2], v[5] and v[8] are not read.
        const auto& v = t->m;
        m.x = {v[0], v[1], 0, 0};
        m.y = {v[3], v[4], 0, 0};
        m.z = {0, 0, 1, 0};
        m.w = {v[6], v[7], 0, 1};
        return m;
    }
    const auto& d = std::get<core::RowData>(read);
    // The row count is tested before the loop reads length[0] to length[3], so a short matrix
    // raises ValueError without its absent rows being consulted.
    if (d.count != 4) bind::raise(PyExc_ValueError, "expected a 4x4 matrix");
    for (std::size_t r = 0; r < 4; ++r)
        if (d.length[r] != 4) bind::raise(PyExc_ValueError, "expected a 4x4 matrix");
    // Entry [r][c] is row r of column c.
    std::array<double, 4>* cols[4] = {&m.x, &m.y, &m.z, &m.w};
    // This transposes rows into columns. For the rows [1,0,0,10], [0,1,0,5], [0,0,1,0], [0,0,0,1],
    // value[0][3] = 10 goes to m.w[0] and value[1][3] = 5 to m.w[1], the same translation column
    // as the Matrix branch builds.
    for (std::size_t c = 0; c < 4; ++c)
        for (std::size_t r = 0; r < 4; ++r) (*cols[c])[r] = d.value[r][c];
    return m;
}

bind::Out transform(const bind::Call& a) {
    // The argument is read in full before exclusive access begins, so a matrix that is refused
    // raises with the geometry untouched.
    const core::Matrix4 m = matrix_argument(a.raw(0));
    bind::Exclusive<Geometry>(a.self)->transform(m);
    return self_ref(a);
}

bind::Out flip_x(const bind::Call& a) {
    // The Exclusive is a temporary that lives to the end of this statement: access covers the
    // whole edit and is given up before self_ref runs.
    core::flip_x(bind::Exclusive<Geometry>(a.self)->commands);
    return self_ref(a);
}

bind::Out flip_y(const bind::Call& a) {
    core::flip_y(bind::Exclusive<Geometry>(a.self)->commands);
    return self_ref(a);
}

bind::Out map_to_frame(const bind::Call& a) {
    const auto [origin, pw, ph] = a.get_all<bind::PyPoint2D, bind::PyPoint2D, bind::PyPoint2D>();
    // The optional arguments come as a Y pair and then an X pair, matching the signature text in
    // add_edits. They are all doubles, so swapping two positions would still compile and would
    // silently mix up the axes.
    const auto ay = a.get_optional<double>(3), sh = a.get_optional<double>(4);
    const auto ax = a.get_optional<double>(5), sw = a.get_optional<double>(6);
    // Named, unlike in the other edits, because the geometry is both read and assigned: one
    // exclusive access spans computing the mapped value and storing it over the old one.
    bind::Exclusive<Geometry> g(a.self);
    *g = core::map_geometry_to_frame(*g, origin, pw, ph, ay, sh, ax, sw);
    return self_ref(a);
}

bind::Out linearize(const bind::Call& a) {
    // The tolerance is converted and passed through step_tolerance before exclusive access is
    // taken.
    const double tol = step_tolerance(a.get<double>(0));
    bind::Exclusive<Geometry>(a.self)->linearize(tol);
    return self_ref(a);
}

bind::Out upgrade_to_scalable(const bind::Call& a) {
    bind::Exclusive<Geometry>(a.self)->upgrade_to_scalable();
    return self_ref(a);
}

// Since the result is None, a call on it such as .flip_x() fails; upgrade_to_scalable is the one
// that can be chained.
bind::Out convert_arcs_to_beziers(const bind::Call& a) {
    bind::Exclusive<Geometry>(a.self)->convert_arcs_to_beziers();
    return bind::none();
}

namespace node = ::kelvane::geo::algo::node_edit;

// Shared tail of the node edits that report an index. The pair is taken by value so its geometry
// can be moved into the wrapper; the index is a separate member, so the order in which the two
// tuple items are evaluated does not matter.
Ref edited(std::pair<Geometry, std::size_t> r) {
    return bind::tuple_of(wrap_geometry(std::move(r.first)), bind::to_py(r.second));
}

// The source is held through Shared until the return expression is finished, so it stays readable
// while the edited geometry is built and wrapped. The arguments are converted before that access
// starts. The other node edits follow the same pattern.
bind::Out move_node(const bind::Call& a) {
    const auto [index, x, y] = a.get_all<std::uint64_t, double, double>();
    return edited(node::move_node(*bind::Shared<Geometry>(a.self), index, x, y));
}

bind::Out delete_node(const bind::Call& a) {
    const auto index = a.get<std::uint64_t>(0);
    return edited(node::delete_node(*bind::Shared<Geometry>(a.self), index));
}

bind::Out insert_node(const bind::Call& a) {
    // An infinite t passes the NaN test below and is left to the clamping, like 1.5 or -0.2.
    const auto [index, t] = a.get_all<std::uint64_t, double>();
    // Clamping cannot place a NaN parameter; it would write NaN coordinates into the path.
    if (std::isnan(t)) bind::raise(PyExc_ValueError, "t must not be NaN");
    return edited(node::insert_node(*bind::Shared<Geometry>(a.self), index, t));
}

bind::Out set_segment_curve(const bind::Call& a) {
    const auto [index, curve] = a.get_all<std::uint64_t, bool>();
    return edited(node::set_segment_curve(*bind::Shared<Geometry>(a.self), index, curve));
}

bind::Out move_handle(const bind::Call& a) {
    // The handle is converted as an 8-bit unsigned value, which sets the 0 to 255 range given in
    // the method's text.
    const auto [index, handle, x, y] = a.get_all<std::uint64_t, std::uint8_t, double, double>();
    // There is no index to report, so this wraps the geometry directly instead of going through
    // edited.
    return wrap_geometry(node::move_handle(*bind::Shared<Geometry>(a.self), index, handle, x, y));
}

bind::Out filter(const bind::Call& a) {
    // The set is turned into a vector before Shared access is taken, because converting its
    // members can run Python code. For a path of four commands, {9, 2, 0} selects commands 0 and 2
    // in path order, whatever order the set yields.
    const std::vector<std::uint64_t> indices = a.get<IndexSet>(0);
    return wrap_geometry(bind::Shared<Geometry>(a.self)->filter(indices));
}

}  // namespace

// The method's name is given nowhere but in its text, and the part before the "--" line is the
// signature Python shows. Keep the parameter order there in step with the positions the bound
// function reads, and "=None" on those read with get_optional.
void add_edits(GeometryClass& c) {
    c.method<transform>("transform($self, matrix)\n--\n\nApply an affine transform in place.\n\n"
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
        .method<upgrade_to_scalable>(
            "upgrade_to_scalable($self)\n--\n\nReplace arcs by Bezier curves so the path scales freely.\n\n"
            ":returns: self\n:complexity: O(n)")
        .method<convert_arcs_to_beziers>(
            "convert_arcs_to_beziers($self)\n--\n\nReplace every arc by cubic Bezier curves.\n\n"
            ":returns: None\n:complexity: O(n)")
        .method<move_node>("move_node($self, index, x, y)\n--\n\n"
            "Move the node at the end of a command, dragging its Bezier handles; in a closed contour the start "
            "and end are one node.\n\n:param index: Command index of the node.\n:param x: New X.\n:param y: New Y.\n"
            ":returns: (new Geometry, the node's index)\n:complexity: O(n)")
        .method<delete_node>("delete_node($self, index)\n--\n\n"
            "Remove a node, joining the segments beside it (a Bezier if either was curved).\n\n"
            ":param index: Command index of the node.\n"
            ":returns: (new Geometry, index of the joined command or of the one now there)\n:complexity: O(n)")
        .method<insert_node>("insert_node($self, index, t)\n--\n\n"
            "Split a segment at a parameter; an arc becomes Bezier curves first.\n\n"
            ":param index: Command index of the segment.\n:param t: Parameter, clamped to [0, 1].\n"
            ":returns: (new Geometry, index of the new node)\n:complexity: O(n)")
        .method<set_segment_curve>("set_segment_curve($self, index, curve)\n--\n\n"
            "Turn a segment into a cubic Bezier with handles at the chord's thirds, or into a line.\n\n"
            ":param index: Command index of the segment.\n:param curve: True for a curve, False for a line.\n"
            ":returns: (new Geometry, the segment's index)\n:complexity: O(n)")
        .method<move_handle>("move_handle($self, index, handle, x, y)\n--\n\n"
            "Move a control point of a Bezier segment in x and y.\n\n:param index: Command index of the Bezier.\n"
            ":param handle: 1 for control1, any other value (0 to 255) for control2.\n:param x: New X.\n"
            ":param y: New Y.\n:returns: new Geometry\n:complexity: O(n)")
        .method<filter>("filter($self, indices)\n--\n\n"
            "The commands at the given positions, in their order; positions past the end are ignored.\n\n"
            ":param indices: set or frozenset of non-negative command positions.\n:returns: new Geometry\n"
            ":complexity: O(n + k)");
}

}  // namespace kelvane::python::geo
