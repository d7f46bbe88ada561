// kelvane.ops.cut.search: the tool pose class and the frontier engagement search.
#include "ops/cut/search.hpp"
#include "ops/cut/stepper.hpp"

#include <cmath>
#include <string>

#include "lib/float_format.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/cut/pose.hpp"

namespace kelvane::python::ops::cut {
namespace {

namespace core = ::kelvane::ops::cut;
using Pose = ::kelvane::ops::ToolPose;
using ::kelvane::ops::part::ClearedArea;
using ::kelvane::ops::part::StockRegion;

// Takes a position of three coordinates and a heading, and stores both as given. The heading is
// not brought into one turn, so 7.0 stays 7.0 and does not become about 0.717.
Pose make_tool_pose(PyTypeObject*, const bind::Call& a) {
    const auto [pos, heading] = a.get_all<bind::PointArray3, double>();
    return Pose{{pos[0], pos[1], pos[2]}, heading};
}

// Prints three fixed decimals, so position (1, 2.5, 0) with heading 0.5 gives
// "ToolPose(pos=(1.000,2.500,0.000), heading=0.500)". The text is rounded and cannot restore the
// exact pose. The value is read without a borrow, which fits a class whose fields are bound
// read-only.
PyObject* pose_repr(PyObject* self) {
    return bind::guard([&]() -> PyObject* {
        const Pose& p = bind::value_of<Pose>(self);
        std::string t = "ToolPose(pos=";
        append_fixed_tuple(t, {p.pos.x, p.pos.y, p.pos.z});
        t += ", heading=";
        append_float_fixed(t, p.heading, 3, 0);
        t += ')';
        return bind::to_py(t).release();
    }, static_cast<PyObject*>(nullptr));
}

// The shared borrows of the cleared area and the region live in the structured binding until the
// function returns, so they cover the whole search. The start pose arrives as a plain core value
// through ToolPoseArg, which needs no borrow.
bind::Out search_frontier_engagement(const bind::Call& a) {
    auto [cleared, region, start, radius, step_length, advance, min_cut, max_cut] =
        a.get_all<bind::Shared<ClearedArea>, bind::Shared<StockRegion>, ToolPoseArg, double, double, double, double,
                  double>();
    // Samples every 2 step lengths along the envelope would never end; far too short ones hold the caller
    // for minutes.
    if (auto refused = core::refused_step_length(step_length, radius)) bind::raise(PyExc_ValueError, *refused);
    const auto found = core::search_frontier_engagement(*cleared, *region, start, radius, step_length, advance,
                                                        min_cut, max_cut);
    // Finding no position is an ordinary outcome and gives None. Only a refused step length or a
    // bad argument raises here, so callers have to test the result before using it as a pose.
    if (!found) return bind::none();
    return tool_pose_to_py(*found);
}

constexpr const char* k_pose_doc =
    "ToolPose(pos, heading)\n--\n\n"
    "A tool position (x, y, z) in mm with its heading in radians.";

}  // namespace

// Wraps the pose in a new Python object on each call, so two conversions of one pose give two
// separate objects.
bind::Ref tool_pose_to_py(const Pose& pose) { return bind::wrap<Pose>(pose); }

Pose tool_pose_from_py(PyObject* o) {
    // The type check has to come before value_of, which reads the object's storage as a Pose. The
    // raise leaves the function, so the read below is reached only for a ToolPose or a subclass
    // instance.
    if (!bind::is_instance<Pose>(o)) bind::raise_not_instance(o, "ToolPose");
    return bind::value_of<Pose>(o);
}

void fill_search(bind::Module& m) {
    bind::Class<Pose> c("kelvane.ops.cut.search.ToolPose", k_pose_doc);
    // Both fields are read-only, so Python changes a pose by building a new one. Making them
    // writable would also affect pose_repr and tool_pose_from_py, which read the value without
    // taking a borrow.
    c.init<make_tool_pose>(k_pose_doc)
        .readonly<&Pose::pos>("pos", "Tool centre (x, y, z) in mm.")
        .readonly<&Pose::heading>("heading", "Heading in radians.")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&pose_repr));
    c.finish(m, "ToolPose");
    m.def<search_frontier_engagement>(
        "search_frontier_engagement(cleared, region, start, radius, step_length, advance, min_cut_area, "
        "max_cut_area)\n--\n\n"
        "Find a position on the cleared frontier from which a forward step cuts an area within\n"
        "[min_cut_area, max_cut_area].\n\n"
        "Walks the frontier inside the tool-centre envelope from the vertex nearest to ``start``,\n"
        "moving each vertex inward by ``radius - advance``; when nothing qualifies, samples the\n"
        "envelope's edges every ``2 * step_length``.  Returns a ToolPose (with the z of ``start``)\n"
        "or None.  ``max_cut_area`` may be ``float('inf')``."
        "\n\n:param cleared: The ClearedArea (read only).\n"
        ":param region: The StockRegion the tool stays in.\n"
        ":param start: Where the search starts, ``(x, y, z)``.\n"
        ":param radius: Tool radius in mm.\n"
        ":param step_length: Forward step in mm.\n"
        ":param advance: Step-over in mm.\n"
        ":param min_cut_area: Smallest cut area in mm² a step must make.\n"
        ":param max_cut_area: Largest cut area in mm² a step may make.");
}

}  // namespace kelvane::python::ops::cut
