// kelvane.ops.assembly.adaptive.tool: the walking tool of adaptive clearing.
#include "ops/assembly/adaptive/tool.hpp"

#include <string>

#include "lib/float_format.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/cut/pose.hpp"

namespace kelvane::python::ops::assembly::adaptive {
namespace {

using Tool = ::kelvane::ops::assembly::adaptive::Tool;

// Wraps the engine's Tool as a Python class whose state changes from step to step. Functions that
// change it borrow the tool through Exclusive, while predicted_angle and the repr borrow it
// through Shared. Two pieces of state build up between calls: the step directions, fed by
// push_gyro and averaged by smoothed_heading, and the steering predictor, fed by update_predictor
// and read clamped or raw. reset_gyro starts both afresh from the current heading.
Tool make_tool(PyTypeObject*, const bind::Call& a) {
    const auto [pos, heading, radius] = a.get_all<bind::PointArray3, double, double>();
    return Tool::make({pos[0], pos[1], pos[2]}, heading, radius);
}

bind::Out push_gyro(const bind::Call& a) {
    // Converted before the tool is borrowed, so a bad argument leaves the tool untouched. The
    // borrow is a temporary and ends with its own statement.
    const auto dir = a.get<bind::PyPoint2D>("dir");
    bind::Exclusive<Tool>(a.self)->push_gyro(dir);
    return bind::none();
}

bind::Out reset_gyro(const bind::Call& a) {
    bind::Exclusive<Tool>(a.self)->reset_gyro();
    return bind::none();
}

bind::Out update_predictor(const bind::Call& a) {
    const auto delta = a.get<double>("delta");
    // Each call halves the weight of the past: a predictor of 0.4 with a delta of 0.2 becomes 0.3,
    // and a second 0.2 brings it to 0.25.
    bind::Exclusive<Tool>(a.self)->update_predictor(delta);
    return bind::none();
}

bind::Out predicted_angle(const bind::Call& a) {
    const auto max_deflection = a.get<double>("max_deflection");
    // The limit is half of max_deflection: with 0.6 given, a predictor of 0.4 comes back as 0.3.
    // unwrap turns a failure reported by the engine into a Python exception.
    return bind::unwrap(bind::Shared<Tool>(a.self)->predicted_angle(max_deflection));
}

PyObject* repr_slot(PyObject* self) {
    // The interpreter calls this slot directly and C++ exceptions must not pass through it, so
    // guard catches them and returns nullptr, which tells Python that an error is set.
    return bind::guard([&]() -> PyObject* {
        // Held until the text is complete, so position, heading and radius all describe the same
        // state.
        const bind::Shared<Tool> t(self);
        std::string s = "Tool(pos=";
        cut::append_fixed_tuple(s, {t->pos.x, t->pos.y, t->pos.z});
        s += ", heading=";
        append_float_fixed(s, t->heading, 3, 0);
        s += ", radius=";
        append_float_fixed(s, t->radius, 3, 0);
        s += ')';
        // release gives up the reference, because the interpreter owns what a repr slot returns.
        return bind::to_py(s).release();
    }, static_cast<PyObject*>(nullptr));
}

// The "--" line and the blank line after it are how CPython separates the text signature from the
// docstring; without them the signature would show up as plain text.
constexpr const char* k_tool_doc = "Tool(pos, heading, radius)\n--\n\nCutting-tool state for adaptive clearing.";

}  // namespace

// Position and heading can be assigned from Python, but the radius is fixed once the tool is made.
// smoothed_heading and raw_predictor are bound straight to the engine's methods, having no
// arguments to convert.
void fill_tool(bind::Module& m) {
    bind::Class<Tool> c("kelvane.ops.assembly.adaptive.tool.Tool", k_tool_doc);
    c.init<make_tool>(k_tool_doc)
        .field<&Tool::pos, bind::PointArray3>("pos", "Tool centre (x, y, z) in mm.")
        .field<&Tool::heading>("heading", "Current heading angle in radians.")
        .readonly<&Tool::radius>("radius", "Tool radius in mm.")
        .method<push_gyro>("push_gyro($self, dir)\n--\n\n"
                           "Record a step direction (dx, dy) as the newest of the five smoothing slots."
            "\n\n:param dir: The step direction ``(dx, dy)``.")
        .method<reset_gyro>("reset_gyro($self)\n--\n\n"
                            "Fill the smoothing slots with the current heading, count one, and zero the predictor.")
        .method<&Tool::smoothed_heading>("smoothed_heading($self)\n--\n\n"
                                         "The angle of the mean of the counted step directions.")
        .method<update_predictor>("update_predictor($self, delta)\n--\n\n"
                                  "Decay the steering predictor towards delta: 0.5 * delta + 0.5 * predictor."
            "\n\n:param delta: The last steering angle in radians.")
        .method<predicted_angle>("predicted_angle($self, max_deflection)\n--\n\n"
                                 "The predictor clamped to half of max_deflection either side."
            "\n\n:param max_deflection: Largest steering angle either side, in radians.")
        .method<&Tool::raw_predictor>("raw_predictor($self)\n--\n\nThe predictor, unclamped.")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&repr_slot));
    c.finish(m, "Tool");
}

}  // namespace kelvane::python::ops::assembly::adaptive
