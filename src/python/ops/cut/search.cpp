// kelvane.ops.cut.search: the ToolPose class, the pose type that the assembly functions return.
#include <cstdio>
#include <string>

#include "ops/types.hpp"
#include "python/bind/bind.hpp"
#include "python/fill.hpp"

namespace kelvane::python::ops::cut {
namespace {

namespace core = ::kelvane::ops;

core::ToolPose make_pose(PyTypeObject*, const bind::Call& a) {
    const auto pos = a.get<bind::Tuple<3>>(0);
    return {{pos[0], pos[1], pos[2]}, a.get<double>(1)};
}

std::tuple<double, double, double> pose_pos(const core::ToolPose& p) { return {p.pos.x, p.pos.y, p.pos.z}; }

PyObject* pose_repr(PyObject* self) {
    return bind::guard([&]() -> PyObject* {
        bind::Shared<core::ToolPose> p(self);
        char buf[512];
        std::snprintf(buf, sizeof buf, "ToolPose(pos=(%.3f,%.3f,%.3f), heading=%.3f)", p->pos.x, p->pos.y, p->pos.z,
                      p->heading);
        return bind::to_py(std::string(buf)).release();
    }, static_cast<PyObject*>(nullptr));
}

constexpr const char* k_pose_doc =
    "ToolPose(pos, heading)\n--\n\n"
    "A tool pose: a position ``(x, y, z)`` in mm and a heading in radians,\n"
    "counter-clockwise from +X.";

}  // namespace

void fill_search(bind::Module& m) {
    bind::Class<core::ToolPose> c("kelvane.ops.cut.search.ToolPose", k_pose_doc);
    c.init<make_pose>("ToolPose(pos, heading)")
        .readonly<pose_pos>("pos", "Position ``(x, y, z)`` in mm.")
        .readonly<&core::ToolPose::heading>("heading", "Heading in radians, counter-clockwise from +X.")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&pose_repr));
    c.finish(m, "ToolPose");
}

}  // namespace kelvane::python::ops::cut
