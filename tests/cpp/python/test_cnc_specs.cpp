// The conversions of the CNC stage records into core records, and the Python AggregateOutput.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "pending_error.hpp"
#include "python/bind/bind.hpp"
#include "python/cnc/execution/specs.hpp"
#include "python/ops/ops.hpp"

namespace test_cnc_specs {

namespace bind = kelvane::python::bind;
namespace ex = kelvane::python::cnc::execution;
namespace core = kelvane::cnc::execution;
using kelvane::test::take_error;

namespace {

// The globals dictionary belongs to the fixture object, and GoogleTest builds a new object for
// each test. Names therefore carry over between eval calls inside one test but not from one test
// to the next.
class CncSpecs : public kelvane::test::WithPackage {
protected:
    // Evaluates `code` with the specs module as S and an Overscan spec class as Overscan.
    bind::Ref eval(const char* code) {
        // The imports wait for the first eval call, and later calls in the same test reuse the
        // dictionary.
        if (!globals_) {
            globals_ = bind::Ref::steal(PyDict_New());
            // The expressions use float, range and object, which Python looks up through this
            // entry.
            PyDict_SetItemString(globals_.get(), "__builtins__", PyEval_GetBuiltins());
            // Py_file_input runs statements and yields None on success, so this reference only
            // tells whether the setup ran.
            bind::Ref r = bind::Ref::steal(PyRun_String(
                "import kelvane.cnc.execution.specs as S\n"
                "from kelvane.ops.transform.overscan import OverscanSpec as Overscan\n"
                "from kelvane.ops.transform.multipass import MultiPassSpec as MultiPass\n"
                "M = S.Marker\nEYE = [[float(r == c) for c in range(4)] for r in range(4)]\n",
                Py_file_input, globals_.get(), globals_.get()));
            // EXPECT is used because ASSERT expands to a bare return, which does not compile in a
            // function returning a value. The streamed take_error() is evaluated only when the
            // check fails.
            EXPECT_TRUE(r) << take_error().second;
        }
        // Py_eval_input accepts a single expression and returns its value, unlike the statement
        // mode used for the setup.
        bind::Ref r = bind::Ref::steal(PyRun_String(code, Py_eval_input, globals_.get(), globals_.get()));
        // A failed expression is reported here and still returned as a null Ref, so a caller has
        // to check the result with ASSERT_TRUE before using it.
        EXPECT_TRUE(r) << code << ": " << take_error().second;
        return r;
    }
    bind::Ref globals_;
};

// Carries out a conversion that may throw. On failure the result is false and the Python error
// stays pending, which lets the tests read it afterwards with take_error().
template <class F>
auto run(F&& f) {
    return kelvane::test::guarded(std::forward<F>(f));
}

// The first group fills every part and the second leaves out the link mode, so one spec covers
// both the given values and the default.
TEST_F(CncSpecs, AggregateSpecConvertsEveryPartInOrder) {
    bind::Ref spec = eval(
        "S.AggregateSpec([M.JobStart(False)], [S.AggregateGroup([M.LayerStart('L1', True)],"
        " [S.AggregateInput('a', EYE, 'u', (10.0, 20.0))], [M.LayerEnd('L1', False)], S.LinkMode.sequential(2.0)),"
        " S.AggregateGroup([], [], [])], [M.JobEnd(True)], S.MachineParams(0.0, 3000.0, 500.0),"
        " [Overscan(1.5), MultiPass(2, 0.5)])");
    ASSERT_TRUE(spec);
    // The checks inside the lambda are EXPECT only: ASSERT would need a void return, and this
    // lambda returns bool. A false result means that the conversion threw.
    const bool ok = run([&] {
        const core::AggregateSpec s = ex::aggregate_spec_to_core(spec.get());
        // The booleans handed to the Python markers have no counterpart in the expected values:
        // JobStart(False) must equal job_start(), and JobEnd(True) must equal job_end().
        EXPECT_EQ(s.wrap_start, (std::vector<core::Marker>{core::Marker::job_start()}));
        EXPECT_EQ(s.wrap_end, (std::vector<core::Marker>{core::Marker::job_end()}));
        EXPECT_EQ(s.groups.size(), 2u);
        const core::AggregateGroup& g = s.groups[0];
        EXPECT_EQ(g.start_markers, (std::vector<core::Marker>{{core::Marker::Kind::LayerStart, "L1"}}));
        EXPECT_EQ(g.end_markers, (std::vector<core::Marker>{{core::Marker::Kind::LayerEnd, "L1"}}));
        EXPECT_EQ(g.link_mode, core::LinkMode::sequential(2.0));
        // EYE is built from float(r == c), giving 1.0 on the diagonal and 0.0 elsewhere, and has
        // to arrive equal to the core identity rows.
        EXPECT_EQ(g.inputs, (std::vector<core::AggregateInput>{{"a", core::k_identity_rows, "u", {10.0, 20.0}}}));
        // The second Python group was given three arguments, so this checks that an omitted link
        // mode becomes none().
        EXPECT_EQ(s.groups[1].link_mode, core::LinkMode::none());
        EXPECT_EQ(s.machine, (core::MachineParams{0.0, 3000.0, 500.0}));
        EXPECT_TRUE(s.machine.estimates_time());
        EXPECT_EQ(s.transformers.size(), 2u);
        // The list order must survive, since Overscan was given first and MultiPass second. The
        // name shows which concrete transformer each spec became.
        EXPECT_EQ(s.transformers[0]->name(), "overscan");
        EXPECT_EQ(s.transformers[1]->name(), "multipass");
        return true;
    });
    EXPECT_TRUE(ok) << take_error().second;
}

// Building the spec with the int 3 among its transformers must succeed. The element types are only
// looked at by aggregate_spec_to_core, which raises a TypeError naming the offending type.
TEST_F(CncSpecs, AnUnknownTransformerFailsTheConversionNotTheConstruction) {
    bind::Ref spec = eval("S.AggregateSpec([], [], [], S.MachineParams(), [Overscan(1.0), 3])");
    ASSERT_TRUE(spec);
    // The lambda would return true if both entries converted. The message check on the next line
    // makes sure that false came from the int and not from a wrong count.
    EXPECT_FALSE(run([&] { return ex::aggregate_spec_to_core(spec.get()).transformers.size() == 2; }));
    EXPECT_EQ(take_error(), std::make_pair(std::string("TypeError"), std::string("Unknown transformer spec type: int")));
}

TEST_F(CncSpecs, MachineTransformConvertsTransformersFirstAndCopiesTheRest) {
    bind::Ref spec = eval(
        "S.MachineTransformSpec('src', True, [[1, 0, 0, 5], [0, 1, 0, 6], [0, 0, 1, 7], [0, 0, 0, 1]], (1, 2, 3),"
        " [('L1', [0, 0, 1]), ('L1', [0, 0, 2])], True,"
        " [S.RotaryMappingSpec('L1', 40, 2, True, (0, 1, 2), (1, 0, 0), 'A', None, 0)],"
        " [Overscan(1.0)], [('L1', [MultiPass(3, 1.0)]), ('L2', [])])");
    ASSERT_TRUE(spec);
    const bool ok = run([&] {
        const core::MachineTransformFields f = ex::machine_transform_to_core(spec.get());
        EXPECT_EQ(f.source_key, "src");
        EXPECT_TRUE(f.linearize_curves && f.reverse_z);
        // The offsets 5, 6 and 7 sit in the last column of the Python rows, so index [row][3]
        // confirms that the matrix is copied row by row and not transposed.
        EXPECT_EQ(f.world_to_machine[0][3], 5.0);
        EXPECT_EQ(f.world_to_machine[2][3], 7.0);
        EXPECT_EQ(f.default_wcs_offset, (core::Vector3{1, 2, 3}));
        EXPECT_EQ(f.layer_wcs_offsets.size(), 2u);  // duplicates stay
        // Both entries use the key L1. The second must keep its own offset, with z = 2, so the
        // pairs stay a list and are not merged by key.
        EXPECT_EQ(f.layer_wcs_offsets[1].second, (core::Vector3{0, 0, 2}));
        EXPECT_EQ(f.rotary_mappings.size(), 1u);
        // None in the Python mapping becomes an empty optional.
        EXPECT_FALSE(f.rotary_mappings[0].replaced_axis.has_value());
        EXPECT_EQ(f.rotary_mappings[0].axis_position_3d, (core::Vector3{0, 1, 2}));
        EXPECT_EQ(f.default_transformers.size(), 1u);
        EXPECT_EQ(f.layer_transformers.size(), 2u);
        EXPECT_EQ(f.layer_transformers[0].first, "L1");
        EXPECT_EQ(f.layer_transformers[0].second.size(), 1u);
        // L2 has an empty list and still keeps its entry, so a layer with no transformers stays
        // distinct from a layer that is not listed.
        EXPECT_TRUE(f.layer_transformers[1].second.empty());
        return true;
    });
    EXPECT_TRUE(ok) << take_error().second;
    // The first layer is valid and the second holds a plain object, so one bad element late in the
    // list must fail the whole conversion. The None before it stands for no default transformers
    // and must not be what raises.
    bind::Ref bad = eval("S.MachineTransformSpec('src', False, EYE, (0, 0, 0), [], False, [], None,"
                         " [('L1', [Overscan(1.0)]), ('L2', [object()])])");
    ASSERT_TRUE(bad);
    EXPECT_FALSE(run([&] { return !ex::machine_transform_to_core(bad.get()).layer_transformers.empty(); }));
    EXPECT_EQ(take_error(), std::make_pair(std::string("TypeError"), std::string("Unknown transformer spec type: object")));
}

// Zero, negative and NaN inputs are replaced by fixed defaults in the burn settings, while an
// unusable cut speed leaves the feed rate empty instead.
TEST_F(CncSpecs, PayloadValuesFallBackWhenNotPositive) {
    bind::Ref payload = eval("S.ComputePayload(object(), wavelength_nm=0, max_power_watts=-1, spot_size_mm=(0, 0.2),"
                             " scan_speed_mm_per_s=float('nan'), cut_speed=-5, power=0.5, head_uid='h')");
    ASSERT_TRUE(payload);
    const ex::ComputePayloadValue& p = bind::value_of<ex::ComputePayloadValue>(payload.get());
    const kelvane::ops::material::BurnParams b = ex::burn_settings(p);
    // The two spot components fall back separately: from (0, 0.2), x becomes 0.1 and y keeps 0.2.
    EXPECT_EQ(b.spot_size_mm.x, 0.1);
    EXPECT_EQ(b.spot_size_mm.y, 0.2);
    EXPECT_EQ(b.wavelength_nm, 455.0);
    EXPECT_EQ(b.max_power_watts, 1.0);
    // NaN is not greater than zero, so it takes the default just as a negative speed would.
    EXPECT_EQ(b.scan_speed_mm_per_s, 100.0);
    const kelvane::ops::State s = ex::machine_state(p);
    EXPECT_EQ(s.power, 0.5);
    // A cut speed of -5 gives no feed rate at all, not a substitute number.
    EXPECT_FALSE(s.feed_rate.has_value());
    EXPECT_EQ(s.active_head_uid, std::optional<std::string>("h"));
    // The payload sets none of these three, so they must stay empty and not turn into false or
    // zero.
    EXPECT_FALSE(s.air_assist.has_value() || s.power_mode.has_value() || s.rapid_rate.has_value());
    bind::Ref set = eval("S.ComputePayload(object(), wavelength_nm=532, max_power_watts=5, cut_speed=1200)");
    ASSERT_TRUE(set);
    const ex::ComputePayloadValue& q = bind::value_of<ex::ComputePayloadValue>(set.get());
    EXPECT_EQ(ex::burn_settings(q).wavelength_nm, 532.0);
    EXPECT_EQ(ex::burn_settings(q).max_power_watts, 5.0);
    // A positive cut speed of 1200 passes through as an integer feed rate.
    EXPECT_EQ(ex::machine_state(q).feed_rate, std::optional<std::int32_t>(1200));
}

TEST_F(CncSpecs, AggregateOutputSharesTheOpsAndPrintsItsEstimate) {
    core::AggregateOutput out;
    // Six rounds of one move and one line give the 12 commands that the printed lengths below rely
    // on.
    for (int i = 0; i < 6; ++i) {
        out.ops.move_to(i, 0, 0);
        out.ops.line_to(i, 1, 0);
    }
    out.time_estimate = 3.0;
    const bool ok = run([&] {
        bind::Ref o = ex::wrap_aggregate_output(out);
        bind::Ref repr = bind::own(PyObject_Repr(o.get()));
        EXPECT_STREQ(PyUnicode_AsUTF8(repr.get()), "AggregateOutput(ops_len=12, time_estimate=Some(3.0))");
        bind::Ref ops1 = bind::own(PyObject_GetAttrString(o.get(), "ops"));
        bind::Ref ops2 = bind::own(PyObject_GetAttrString(o.get(), "ops"));
        // Both reads of the attribute must give the same Python object, so an edit made through
        // one handle is seen through the other.
        EXPECT_EQ(ops1.get(), ops2.get());
        // Wrapping shares the command storage with the core output until one side is edited.
        EXPECT_TRUE(kelvane::python::ops::OpsRead(ops1.get())->shares_commands_with(out.ops));
        // An edit of the Python Ops is followed by ops_len and leaves the core output alone.
        bind::own(PyObject_CallMethod(ops1.get(), "line_to", "ddd", 9.0, 9.0, 0.0));
        // The added line brings the Python side from 12 commands to 13, while the core output
        // still holds 12, so the edit must have separated the shared storage.
        bind::Ref len = bind::own(PyObject_GetAttrString(o.get(), "ops_len"));
        EXPECT_EQ(PyLong_AsLong(len.get()), 13);
        EXPECT_EQ(out.ops.size(), 12u);
        core::AggregateOutput bare;
        bare.ops = out.ops;
        // Whole values keep a trailing .0, and the very large and very small ones use an exponent
        // without plus sign or padding. Python's own repr would print 1e+16 and 2.5e-05, so it
        // cannot produce these texts.
        for (auto [estimate, text] : {std::pair{std::optional<double>{}, "None"}, {1e16, "Some(1e16)"},
                                      {2.5e-5, "Some(2.5e-5)"}, {0.0, "Some(0.0)"}, {100.0, "Some(100.0)"}}) {
            bare.time_estimate = estimate;
            // The temporary wrapper lives until the end of this full expression, so the object
            // still exists while its repr is taken.
            bind::Ref r = bind::own(PyObject_Repr(ex::wrap_aggregate_output(bare).get()));
            EXPECT_EQ(std::string(PyUnicode_AsUTF8(r.get())),
                      std::string("AggregateOutput(ops_len=12, time_estimate=") + text + ")");
        }
        return true;
    });
    EXPECT_TRUE(ok) << take_error().second;
}

}  // namespace

}  // namespace test_cnc_specs
