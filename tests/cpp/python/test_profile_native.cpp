// The profile spec as the Assembler wrapper converts it (the kind and direction texts exactly, the start
// point lifted to the cutting depth, no cancel check), and as the direct calls build it (the direction
// after ASCII lower-casing, the fixed numbers).
#include <gtest/gtest.h>

#include <string>

#include "ops/assembly/profile/assembler.hpp"
#include "pending_error.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/assembly/assembly.hpp"
#include "python/ops/assembly/profile.hpp"

namespace bind = kelvane::python::bind;
namespace py = kelvane::python::ops::assembly;
namespace core = kelvane::ops::assembly;

namespace {

class ProfileNative : public kelvane::test::WithPackage {};

std::unique_ptr<core::Assembler> convert(const std::string& args) {
    bind::Ref globals = bind::Ref::steal(PyDict_New());
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    const std::string code = "import kelvane.ops.assembly as A\nfrom kelvane.ops.assembly.profile import ProfileSpec\n"
                             "a = A.Assembler(ProfileSpec(" + args + "))\n";
    bind::Ref r = bind::Ref::steal(PyRun_String(code.c_str(), Py_file_input, globals.get(), globals.get()));
    if (!r) {
        PyErr_Print();
        return nullptr;
    }
    PyObject* a = PyDict_GetItemString(globals.get(), "a");
    return kelvane::test::guarded([&] { return py::into_core(a); });
}

// The values the conversion tests pass for the fields copied unchanged.
core::ProfileSpec copied_fields() {
    core::ProfileSpec s;
    s.params.tool_radius = 2.5;
    s.step_over = 1.25;
    s.params.step_length = 0.4;
    s.params.target_z = -3.0;
    s.params.safe_z = 4.0;
    s.wall_margin = 0.1;
    s.params.stock_to_leave = 0.2;
    s.start_pos = kelvane::geo::Point3{1.0, 2.0, -3.0};
    s.params.engagement_area_threshold = 1.5;
    s.params.engagement_angle_threshold = 2.0;
    s.trace_path = "t.bin";
    return s;
}

}  // namespace

TEST_F(ProfileNative, KindAndDirectionTextsConvertExactly) {
    struct Case {
        const char* args;
        core::ProfileKind kind;
        bool ccw;
        const char* name;
    };
    for (const Case& c : {Case{"", core::ProfileKind::Inner, true, "profile_inner"},
                          Case{"kind='outer', cut_direction='cw'", core::ProfileKind::Outer, false, "profile_outer"},
                          Case{"kind='Outer', cut_direction='CW'", core::ProfileKind::Inner, true, "profile_inner"},
                          Case{"kind='OUTER', cut_direction='ccw'", core::ProfileKind::Inner, true, "profile_inner"}}) {
        auto a = convert(c.args);
        ASSERT_TRUE(a) << c.args;
        const auto* s = a->as_any().get<core::ProfileSpec>();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->kind, c.kind) << c.args;
        EXPECT_EQ(s->params.counter_clockwise, c.ccw) << c.args;
        EXPECT_EQ(a->name(), c.name);
        EXPECT_FALSE(s->params.cancel_check);
        EXPECT_FALSE(s->start_pos.has_value());
    }
}

TEST_F(ProfileNative, EveryOtherFieldIsCopied) {
    auto a = convert("'inner', 2.5, 1.25, 0.4, -3.0, 4.0, 0.1, 0.2, 'ccw', (1.0, 2.0), 0.05, 7, 1.5, 2.0, 0.25, 't.bin'");
    ASSERT_TRUE(a);
    core::ProfileSpec want = copied_fields();
    want.params.tolerance = 0.05;
    want.params.expansion_batch_size = 7;
    want.params.feed_reduction_factor = 0.25;
    EXPECT_EQ(*a->as_any().get<core::ProfileSpec>(), want);
}

TEST(ProfileDirectSpec, DirectionIsComparedAfterAsciiLowerCasing) {
    struct Case {
        const char* direction;
        bool ccw;
    };
    for (const Case& c : {Case{"cw", false}, Case{"CW", false}, Case{"Cw", false}, Case{"ccw", true},
                          Case{"CCW", true}, Case{" cw", true}, Case{"", true}, Case{"c\xc3\xa9", true}}) {
        py::ProfileCallArgs args;
        args.cut_direction = c.direction;
        EXPECT_EQ(py::direct_profile_spec(core::ProfileKind::Outer, args).params.counter_clockwise, c.ccw) << c.direction;
    }
}

TEST(ProfileDirectSpec, FixedNumbersKindAndLiftedStart) {
    py::ProfileCallArgs args;
    args.tool_radius = 2.5;
    args.step_over = 1.25;
    args.step_length = 0.4;
    args.target_z = -3.0;
    args.safe_z = 4.0;
    args.wall_margin = 0.1;
    args.stock_to_leave = 0.2;
    args.start_pos = kelvane::geo::Point2{1.0, 2.0};
    args.cut_direction = "CW";
    args.engagement_area_threshold = 1.5;
    args.engagement_angle_threshold = 2.0;
    args.trace_path = "t.bin";
    core::ProfileSpec want = copied_fields();
    want.kind = core::ProfileKind::Inner;
    want.params.counter_clockwise = false;
    want.params.tolerance = 0.1;
    want.params.expansion_batch_size = 20;
    want.params.feed_reduction_factor = 0.5;
    const core::ProfileSpec got = py::direct_profile_spec(core::ProfileKind::Inner, args);
    EXPECT_EQ(got, want);
    EXPECT_FALSE(got.params.cancel_check);
    args.start_pos.reset();
    EXPECT_FALSE(py::direct_profile_spec(core::ProfileKind::Outer, args).start_pos.has_value());
    EXPECT_EQ(py::direct_profile_spec(core::ProfileKind::Outer, args).kind, core::ProfileKind::Outer);
}
