// The profile spec as the Assembler wrapper converts it (the kind and direction texts exactly, the start
// point lifted to the cutting depth, no cancel check), and as the direct calls read it by name in each
// door's parameter order (the direction after ASCII lower-casing, the fixed numbers).
#include <gtest/gtest.h>

#include <string>

#include "ops/assembly/profile/assembler.hpp"
#include "pending_error.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/assembly/assembly.hpp"
#include "python/ops/assembly/profile.hpp"

namespace test_profile_native {

namespace bind = kelvane::python::bind;
namespace py = kelvane::python::ops::assembly;
namespace core = kelvane::ops::assembly;

namespace {

class ProfileNative : public kelvane::test::WithPackage {};

// `args` is pasted between the parentheses of ProfileSpec(...), so a case can use positional
// arguments, keywords or none. Null means that either the script or the conversion to a core
// assembler failed.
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
    // Borrowed from `globals`, so the conversion has to happen before that dict goes away at the
    // return. The core assembler handed back outlives the Python wrapper.
    PyObject* a = PyDict_GetItemString(globals.get(), "a");
    return kelvane::test::guarded([&] { return py::into_core(a); });
}

// The values the conversion tests pass for the fields copied unchanged.
core::ProfileSpec copied_fields() {
    // Kind, direction, tolerance, batch size and feed reduction are not set here, because the
    // tests expect different values for them.
    core::ProfileSpec s;
    s.params.tool_radius = 2.5;
    s.step_over = 1.25;
    s.params.step_length = 0.4;
    s.params.target_z = -3.0;
    s.params.safe_z = 4.0;
    s.wall_margin = 0.1;
    s.params.stock_to_leave = 0.2;
    // Python passes only (1.0, 2.0); the third coordinate is target_z, -3.0.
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
    // Only the exact lower-case texts select outer and clockwise. 'Outer' with 'CW' raises nothing
    // and gives the same result as no arguments: inner and counter-clockwise.
    for (const Case& c : {Case{"", core::ProfileKind::Inner, true, "profile_inner"},
                          Case{"kind='outer', cut_direction='cw'", core::ProfileKind::Outer, false, "profile_outer"},
                          Case{"kind='Outer', cut_direction='CW'", core::ProfileKind::Inner, true, "profile_inner"},
                          Case{"kind='OUTER', cut_direction='ccw'", core::ProfileKind::Inner, true, "profile_inner"}}) {
        auto a = convert(c.args);
        ASSERT_TRUE(a) << c.args;
        const auto* s = a->as_any().get<core::ProfileSpec>();
        // The lookup by type gives a null pointer when the assembler holds another spec, so this
        // must stop the test before the pointer is read.
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->kind, c.kind) << c.args;
        EXPECT_EQ(s->params.counter_clockwise, c.ccw) << c.args;
        EXPECT_EQ(a->name(), c.name);
        EXPECT_FALSE(s->params.cancel_check);
        // Without a start argument the optional stays empty; it does not become a point at the
        // origin.
        EXPECT_FALSE(s->start_pos.has_value());
    }
}

TEST_F(ProfileNative, EveryOtherFieldIsCopied) {
    // All positional, so this also pins the order of ProfileSpec's parameters. Neighbouring
    // numbers differ, so two swapped fields would break the comparison: wall margin 0.1 comes
    // before stock to leave 0.2, and the tolerance 0.05 before the batch size 7.
    auto a = convert("'inner', 2.5, 1.25, 0.4, -3.0, 4.0, 0.1, 0.2, 'ccw', (1.0, 2.0), 0.05, 7, 1.5, 2.0, 0.25, 't.bin'");
    ASSERT_TRUE(a);
    // Kind and direction keep the core defaults here, so equality also requires those defaults to
    // be inner and counter-clockwise.
    core::ProfileSpec want = copied_fields();
    want.params.tolerance = 0.05;
    want.params.expansion_batch_size = 7;
    want.params.feed_reduction_factor = 0.25;
    EXPECT_EQ(*a->as_any().get<core::ProfileSpec>(), want);
}

namespace {

// The spec a direct call reads from `args`, a Python tuple expression, against profile_inner's or
// profile_outer's parameters (the part argument is not read).
core::ProfileSpec direct(core::ProfileKind kind, const std::string& args) {
    // The two signatures place stock_to_leave differently: right after wall_margin for inner,
    // after cut_direction for outer. One positional tuple therefore means different things to
    // each, and the spec has to be read by parameter name. Being static, each signature is parsed
    // once and reused by later calls.
    static const bind::Signature& inner = bind::Signature::parse(
        "profile_inner(part, tool_radius=3.0, step_over=1.5, step_length=0.6, target_z=..., safe_z=2.0, "
        "wall_margin=0.0, stock_to_leave=0.0, cut_feed_rate=1000, cut_power=0.0, start_pos=None, cut_direction=\"ccw\", "
        "engagement_area_threshold=0.0, engagement_angle_threshold=..., trace_path=None)");
    static const bind::Signature& outer = bind::Signature::parse(
        "profile_outer(part, tool_radius, step_over, step_length, target_z, safe_z, wall_margin, cut_feed_rate, "
        "cut_power, start_pos=None, cut_direction=\"ccw\", stock_to_leave=0.0, engagement_area_threshold=0.0, "
        "engagement_angle_threshold=..., trace_path=None)");
    bind::Ref globals = bind::Ref::steal(PyDict_New());
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    bind::Ref tuple = bind::Ref::steal(PyRun_String(args.c_str(), Py_eval_input, globals.get(), globals.get()));
    // A gtest ASSERT cannot be used in a function that returns a value, so a bad expression is
    // recorded here and a default spec is returned below.
    EXPECT_TRUE(tuple && PyTuple_Check(tuple.get())) << args;
    // Clears the evaluation error so that it is not still pending when the next case calls into
    // Python.
    if (!tuple) PyErr_Clear();
    if (!tuple || !PyTuple_Check(tuple.get())) return {};
    // The call is given a pointer to the tuple's own item array, so `tuple` must stay alive until
    // the spec has been read.
    const bind::Call call(kind == core::ProfileKind::Inner ? inner : outer, nullptr, PySequence_Fast_ITEMS(tuple.get()),
                          PyTuple_GET_SIZE(tuple.get()), nullptr);
    return py::direct_profile_spec(kind, call).spec;
}

}  // namespace

TEST(ProfileDirectSpec, DirectionIsComparedAfterAsciiLowerCasing) {
    struct Case {
        const char* direction;
        bool ccw;
    };
    // Only a text that lower-cases to exactly "cw" turns clockwise. The leading space is not
    // trimmed, and the empty text and the one with a non-ASCII letter fall back to
    // counter-clockwise without an error.
    for (const Case& c : {Case{"cw", false}, Case{"CW", false}, Case{"Cw", false}, Case{"ccw", true},
                          Case{"CCW", true}, Case{" cw", true}, Case{"", true}, Case{"c\xc3\xa9", true}}) {
        const std::string args =
            std::string("(None, 3.0, 1.5, 0.6, -5.0, 2.0, 0.0, 1000, 0.0, None, '") + c.direction + "')";
        EXPECT_EQ(direct(core::ProfileKind::Outer, args).params.counter_clockwise, c.ccw) << c.direction;
    }
}

TEST(ProfileDirectSpec, FixedNumbersKindAndLiftedStart) {
    core::ProfileSpec want = copied_fields();
    want.kind = core::ProfileKind::Inner;
    want.params.counter_clockwise = false;
    // These three have no parameter in either signature, so the direct call itself has to supply
    // them.
    want.params.tolerance = 0.1;
    want.params.expansion_batch_size = 20;
    want.params.feed_reduction_factor = 0.5;
    // profile_inner's order: ..., stock_to_leave, cut_feed_rate, cut_power, start_pos, cut_direction, ...
    const core::ProfileSpec got = direct(
        core::ProfileKind::Inner, "(None, 2.5, 1.25, 0.4, -3.0, 4.0, 0.1, 0.2, 1000, 0.5, (1.0, 2.0), 'CW', 1.5, 2.0, 't.bin')");
    // The feed rate 1000 and the power 0.5 are accepted but must not disturb the fields around
    // them: 0.2 before them is the stock to leave, and (1.0, 2.0) after them becomes the start at
    // z -3.0.
    EXPECT_EQ(got, want);
    EXPECT_FALSE(got.params.cancel_check);
    // profile_outer's order: ..., wall_margin, cut_feed_rate, cut_power, start_pos, cut_direction, stock_to_leave, ...
    const core::ProfileSpec outer =
        direct(core::ProfileKind::Outer, "(None, 2.5, 1.25, 0.4, -3.0, 4.0, 0.1, 1000, 0.5, (1.0, 2.0), 'CW', 0.2, 1.5, 2.0, 't.bin')");
    // Only the kind changes. The 0.2 now stands after 'CW' and must still arrive as
    // stock_to_leave.
    want.kind = core::ProfileKind::Outer;
    EXPECT_EQ(outer, want);
    // The tuple stops at cut_power, so start_pos takes its default None and the optional stays
    // empty.
    EXPECT_FALSE(direct(core::ProfileKind::Outer, "(None, 2.5, 1.25, 0.4, -3.0, 4.0, 0.1, 1000, 0.5)").start_pos.has_value());
}

}  // namespace test_profile_native
