// The native side of the Python adaptive classes: a spec (or a subclass instance) extracted and turned
// into the engine record, the pose converters, and the stepper refusing a cleared area held for writing.
#include <gtest/gtest.h>

#include "ops/part/cleared_area.hpp"
#include "pending_error.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/assembly/adaptive/spec.hpp"
#include "python/ops/cut/pose.hpp"

namespace test_adaptive_spec_native {

namespace bind = kelvane::python::bind;
namespace adaptive = kelvane::python::ops::assembly::adaptive;
using kelvane::ops::assembly::adaptive::CutDirection;
using kelvane::test::take_error;

namespace {

using AdaptiveNative = kelvane::test::WithPackage;

// Every call gets a new globals dictionary, so nothing carries over between expressions, and
// modules must be reached through __import__ because an expression cannot hold an import
// statement. A raised exception fails the test and is cleared, but the caller still receives a
// null reference. EXPECT is used because a fatal assertion needs a function returning void.
bind::Ref eval(const char* code) {
    bind::Ref globals = bind::Ref::steal(PyDict_New());
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    bind::Ref r = bind::Ref::steal(PyRun_String(code, Py_eval_input, globals.get(), globals.get()));
    EXPECT_TRUE(r) << take_error().second;
    return r;
}

TEST_F(AdaptiveNative, IntoCoreReadsTheDirectionInAnyCase) {
    struct Case {
        const char* text;
        CutDirection want;
    };
    // Only the two letters "cw", in any case, select clockwise. Everything else, including the
    // full word "clockwise" and the empty text, falls to counter-clockwise.
    for (const Case c : {Case{"cw", CutDirection::Clockwise}, Case{"CW", CutDirection::Clockwise},
                         Case{"Cw", CutDirection::Clockwise}, Case{"clockwise", CutDirection::CounterClockwise},
                         Case{"", CutDirection::CounterClockwise}, Case{"ccw", CutDirection::CounterClockwise}}) {
        // The non-empty fromlist makes __import__ return the submodule itself. Without it the
        // top-level package would come back.
        const std::string code = std::string("__import__('kelvane.ops.assembly.adaptive', fromlist=['x'])."
                                             "AdaptiveClearingSpec(cut_direction='") + c.text + "')";
        bind::Ref spec = eval(code.c_str());
        const auto got = adaptive::extract_adaptive_clearing_spec(spec.get());
        ASSERT_TRUE(got);
        // Extraction keeps the text exactly as given; the choice of direction happens later, in
        // into_core.
        EXPECT_EQ(got->cut_direction, c.text);
        EXPECT_EQ(adaptive::into_core(*got).cut_direction, c.want) << c.text;
    }
}

TEST_F(AdaptiveNative, SubclassInstancesAreExtractedAndFieldsCopied) {
    // Calling type with a base tuple creates a subclass within a single expression, so the
    // instance's exact type is not the spec class.
    bind::Ref spec = eval(
        "type('Mine', (__import__('kelvane.ops.assembly.adaptive', fromlist=['x']).AdaptiveClearingSpec,), {})"
        "(tool_radius=2.5, target_z=-7.0, start_pos=(1.0, 2.0), start_heading=0.25, trace_path='t.bin',"
        " expansion_batch_size=5, tolerance=0.05)");
    const auto got = adaptive::extract_adaptive_clearing_spec(spec.get());
    ASSERT_TRUE(got);
    const auto core = adaptive::into_core(*got);
    ASSERT_TRUE(core.start_pos);
    // The Python start position has two coordinates and takes its height from target_z: (1.0, 2.0)
    // with -7.0 becomes (1.0, 2.0, -7.0).
    EXPECT_EQ(*core.start_pos, (kelvane::geo::Point3{1.0, 2.0, -7.0}));
    EXPECT_EQ(core.start_heading, 0.25);
    EXPECT_EQ(core.trace_path, "t.bin");
    EXPECT_EQ(core.tool_radius, 2.5);
    EXPECT_EQ(core.expansion_batch_size, 5u);
    EXPECT_EQ(core.tolerance, 0.05);
    EXPECT_FALSE(core.cancel_check);
    // No direction was passed, so this pins what the default text converts to.
    EXPECT_EQ(core.cut_direction, CutDirection::CounterClockwise);
    // A dictionary with a matching key is not accepted as a spec; extraction is by type, not by
    // field names.
    EXPECT_FALSE(adaptive::extract_adaptive_clearing_spec(eval("dict(tool_radius=2.5)").get()));
}

TEST_F(AdaptiveNative, PoseConvertersRoundTrip) {
    const kelvane::ops::ToolPose pose{{1.0, -2.0, 3.5}, 0.75};
    bind::Ref o = bind::guard([&] { return kelvane::python::ops::cut::tool_pose_to_py(pose); }, bind::Ref());
    ASSERT_TRUE(o) << take_error().second;
    EXPECT_EQ(bind::guard([&] { return kelvane::python::ops::cut::tool_pose_from_py(o.get()); }, kelvane::ops::ToolPose{}),
              pose);
    // The fallback pose looks like an ordinary result, so the failure shows only in the pending
    // Python error, and the return value is dropped.
    bind::guard([&] { return kelvane::python::ops::cut::tool_pose_from_py(Py_None); }, kelvane::ops::ToolPose{});
    EXPECT_EQ(take_error().first, "TypeError");
}

TEST_F(AdaptiveNative, StepRefusesAClearedAreaHeldForWriting) {
    bind::Ref step = eval("__import__('kelvane.ops.cut.stepper', fromlist=['x']).step");
    bind::Ref opts = eval("__import__('kelvane.ops.cut.stepper', fromlist=['x']).StepperOptions(1.5, 0.6, 3.0, 0.5,"
                          " [[(-40.0, -40.0), (40.0, -40.0), (40.0, 40.0), (-40.0, 40.0)]])");
    bind::Ref cleared = eval("__import__('kelvane.ops.part.cleared_area', fromlist=['x']).ClearedArea("
                             "[[(-50.0, -50.0), (50.0, -50.0), (50.0, 0.0), (-50.0, 0.0)]])");
    // Builds five arguments, with (0.0, -1.5) nested as a pair. That point lies inside the cleared
    // rectangle, whose y runs from -50 to 0. The tuple holds its own references and serves both
    // calls below.
    bind::Ref args = bind::Ref::steal(Py_BuildValue("(O(dd)ddO)", cleared.get(), 0.0, -1.5, 0.0, 0.0, opts.get()));
    {
        // The write borrow lasts until this block closes, so the first call meets it and the
        // second does not.
        bind::Exclusive<kelvane::ops::part::ClearedArea> writer(cleared.get());
        bind::Ref r = bind::Ref::steal(PyObject_CallObject(step.get(), args.get()));
        EXPECT_FALSE(r);
        // Taking the error also clears it, so the later call does not start with an exception
        // pending.
        EXPECT_EQ(take_error(), (std::pair<std::string, std::string>{"RuntimeError", "Already mutably borrowed"}));
        // The refused call must leave the area as it was, still with its single polygon.
        EXPECT_EQ(writer->len(), 1u);
    }
    // The same arguments now succeed, which shows that the refusal came from the borrow and not
    // from the values.
    bind::Ref r = bind::Ref::steal(PyObject_CallObject(step.get(), args.get()));
    EXPECT_TRUE(r) << take_error().second;
}

}  // namespace

}  // namespace test_adaptive_spec_native
