// The Python Plan and PlanStep over engine steps Python cannot build: spec sharing and plan regions
// through extend and steps, spec_params of hand-made specs, and the planner's borrow of its Part.
#include <gtest/gtest.h>

#include "cnc/plan/plan.hpp"
#include "ops/assembly/contour.hpp"
#include "ops/assembly/helix.hpp"
#include "ops/assembly/raster.hpp"
#include "ops/assembly/toroid.hpp"
#include "pending_error.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/part/part.hpp"

namespace test_plan_native {

namespace bind = kelvane::python::bind;
namespace plan = kelvane::cnc::plan;
namespace assembly = kelvane::ops::assembly;
using kelvane::test::take_error;

namespace {

class PlanNative : public kelvane::test::WithPackage {
protected:
    void SetUp() override {
        globals_ = kelvane::test::globals_after(
            "from kelvane.cnc.plan import Plan, PlanStep\n"
            "from kelvane.cnc.plan.clearing import plan_clearing\n"
            "from kelvane.ops.part import Part\n"
            "part = Part.from_polygons([(0, 0), (40, 0), (40, 40), (0, 40)], [], (40.0, 40.0))\n");
        ASSERT_TRUE(globals_) << take_error().second;
    }
    bind::Ref eval(const char* code) {
        bind::Ref r = kelvane::test::eval_in(globals_, code);
        EXPECT_TRUE(r) << code << ": " << take_error().second;
        return r;
    }
    void set(const char* name, const bind::Ref& value) { PyDict_SetItemString(globals_.get(), name, value.get()); }
    bind::Ref globals_;
};

plan::PlanStep step_with_region(plan::SpecPtr spec) {
    return plan::PlanStep{.face_id = "3",
                          .region = ::kelvane::ops::part::StockRegion{.boundary = {{0, 0}, {1, 0}, {1, 1}}, .islands = {}},
                          .spec = std::move(spec)};
}

}  // namespace

TEST_F(PlanNative, ExtendSharesTheSpecAndKeepsTheRegionWhileStepsCopyWithout) {
    const plan::SpecPtr helix = plan::make_spec(assembly::HelixSpec{});
    set("step", bind::wrap(step_with_region(helix)));
    bind::Ref p = eval("Plan([(0, 0), (1, 0), (1, 1)])");
    set("p", p);
    ASSERT_TRUE(eval("p.extend([step, step])"));
    {
        const plan::Plan& value = bind::value_of<plan::Plan>(p.get());
        ASSERT_EQ(value.steps.size(), 2u);
        for (const auto& s : value.steps) {
            EXPECT_EQ(s.spec, helix);
            EXPECT_TRUE(s.region);
            EXPECT_EQ(s.face_id, "3");
        }
    }
    // Read through `steps`, a step owns a clone of the spec and has no region, so extending another plan
    // with it carries none.
    bind::Ref q = eval("Plan([(0, 0), (1, 0), (1, 1)])");
    set("q", q);
    ASSERT_TRUE(eval("q.extend(p.steps)"));
    const plan::Plan& copied = bind::value_of<plan::Plan>(q.get());
    ASSERT_EQ(copied.steps.size(), 2u);
    for (const auto& s : copied.steps) {
        EXPECT_FALSE(s.region);
        EXPECT_NE(s.spec, helix);
        EXPECT_EQ(s.spec->name(), "helix");
        EXPECT_EQ(s.face_id, "3");
    }
    EXPECT_NE(copied.steps[0].spec, copied.steps[1].spec);
}

TEST_F(PlanNative, SpecParamsOfHandMadeSpecs) {
    assembly::HelixSpec ccw;
    ccw.params.direction = assembly::HelixDirection::CCW;
    set("helix", bind::wrap(step_with_region(plan::make_spec(ccw))));
    bind::Ref d = eval("helix.spec_params()['direction']");
    EXPECT_STREQ(PyUnicode_AsUTF8(d.get()), "CCW");
    EXPECT_TRUE(PyObject_IsTrue(eval("repr(helix) == 'PlanStep(face_id=3, spec=helix)'").get()));

    assembly::ToroidalClearSpec t;
    t.carrier = {{1, 2}, {3, 4}};
    t.start = {5, 6, 7};
    set("torclear", bind::wrap(step_with_region(plan::make_spec(t))));
    EXPECT_TRUE(PyObject_IsTrue(eval("torclear.spec_params()['carrier'] == [(1.0, 2.0), (3.0, 4.0)] and "
                                     "torclear.spec_params()['start'] == (5.0, 6.0, 7.0)").get()));

    set("contour", bind::wrap(step_with_region(plan::make_spec(assembly::ContourSpec{}))));
    set("raster", bind::wrap(step_with_region(plan::make_spec(assembly::RasterSpec{}))));
    set("toroid", bind::wrap(step_with_region(plan::make_spec(assembly::ToroidSpec{}))));
    EXPECT_TRUE(PyObject_IsTrue(eval("[s.spec_params() for s in (contour, raster, toroid)] == "
                                     "[{'kind': 'contour'}, {'kind': 'raster'}, {'kind': 'toroid'}]").get()));
}

TEST_F(PlanNative, PlanningAPartHeldByAnotherCallIsABorrowError) {
    bind::Ref part = eval("part");
    {
        kelvane::python::ops::part::PartWrite held(part.get());
        EXPECT_FALSE(kelvane::test::eval_in(globals_, "plan_clearing(part)"));
        EXPECT_EQ(take_error(), (std::pair<std::string, std::string>{"RuntimeError", "Already mutably borrowed"}));
    }
    {
        // A reader does not stand in the way.
        kelvane::python::ops::part::PartRead reader(part.get());
        EXPECT_TRUE(eval("plan_clearing(part).step_count == 3"));
    }
    // Extending a plan while another call reads it is refused and changes nothing.
    bind::Ref p = eval("Plan([(0, 0), (1, 0), (1, 1)])");
    set("p", p);
    {
        bind::Shared<plan::Plan> reader(p.get());
        EXPECT_FALSE(kelvane::test::eval_in(globals_, "p.extend(plan_clearing(part).steps)"));
        EXPECT_EQ(take_error(), (std::pair<std::string, std::string>{"RuntimeError", "Already borrowed"}));
    }
    EXPECT_EQ(bind::value_of<plan::Plan>(p.get()).steps.size(), 0u);
}

// One step at a time, the plan's steps are moved to a new block only as often as geometric growth needs
// (an exact reserve per call moved all earlier steps on every call: a square law).
TEST_F(PlanNative, ExtendingOneStepAtATimeReallocatesLogarithmically) {
    set("step", bind::wrap(step_with_region(plan::make_spec(assembly::HelixSpec{}))));
    bind::Ref p = eval("Plan([(0, 0), (1, 0), (1, 1)])");
    set("p", p);
    const plan::Plan& value = bind::value_of<plan::Plan>(p.get());
    int moves = 0;
    const void* block = nullptr;
    for (int k = 0; k < 4096; ++k) {
        ASSERT_TRUE(eval("p.extend([step])"));
        if (value.steps.data() != block) ++moves;
        block = value.steps.data();
    }
    EXPECT_EQ(value.steps.size(), 4096u);
    EXPECT_LE(moves, 14);
}

}  // namespace test_plan_native
