// The entry and passage spec classes through the Assembler wrapper: the engine spec each converts into,
// with its texts mapped, and a converted ramp run on a face.
#include <gtest/gtest.h>

#include <string>

#include "ops/assembly/ramp.hpp"
#include "ops/assembly/slot.hpp"
#include "ops/assembly/spiral.hpp"
#include "ops/assembly/toroid.hpp"
#include "ops/assembly/tracelet.hpp"
#include "ops/part/part.hpp"
#include "pending_error.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/assembly/assembly.hpp"

namespace test_entry_specs_native {

namespace bind = kelvane::python::bind;
namespace py = kelvane::python::ops::assembly;
namespace core = kelvane::ops::assembly;

namespace {

class EntrySpecsNative : public kelvane::test::WithPackage {};

// Evaluates the expression inside an Assembler call and converts the result to the engine's own
// object. Returns null when the expression or the conversion fails.
std::unique_ptr<core::Assembler> convert(const std::string& expr) {
    // The dictionary is static, so the imports and the MySlot subclass are set up once and shared
    // by later calls.
    static bind::Ref globals;
    if (!globals) {
        globals = bind::Ref::steal(PyDict_New());
        PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
        bind::Ref r = bind::Ref::steal(PyRun_String(
            "import kelvane.ops.assembly as A\nfrom kelvane.ops.assembly.ramp import RampSpec\n"
            "from kelvane.ops.assembly.spiral import SpiralSpec\nfrom kelvane.ops.assembly.slot import SlotSpec\n"
            "from kelvane.ops.assembly.toroid import ToroidSpec, ToroidalClearSpec\n"
            "class MySlot(SlotSpec):\n    pass\n",
            Py_file_input, globals.get(), globals.get()));
        if (!r) PyErr_Print();
    }
    bind::Ref a = bind::Ref::steal(PyRun_String(("A.Assembler(" + expr + ")").c_str(), Py_eval_input, globals.get(),
                                                globals.get()));
    if (!a) {
        PyErr_Print();
        return nullptr;
    }
    return kelvane::test::guarded([&] { return py::into_core(a.get()); });
}

// Converts the expression and returns a copy of the engine spec held inside. A failure is reported
// by an EXPECT and then yields a default spec, because ASSERT cannot be used in a function
// returning a value.
template <class Spec>
Spec spec_of(const std::string& expr) {
    auto a = convert(expr);
    EXPECT_TRUE(a) << expr;
    if (!a) return {};
    EXPECT_EQ(a->name(), Spec::k_name);
    // The lookup gives null when the held spec is of another type, so it also checks which engine
    // type was chosen.
    const Spec* s = a->as_any().get<Spec>();
    EXPECT_NE(s, nullptr) << expr;
    // The pointer refers into the assembler, which is destroyed on return, so the spec has to be
    // copied out.
    return s ? *s : Spec{};
}

}  // namespace

TEST_F(EntrySpecsNative, SpecsConvertWithTheirTextsMapped) {
    // The field order differs between the two sides: Python passes the style text before the 0.5,
    // while the engine record holds the 0.5 first and the style last.
    EXPECT_EQ(spec_of<core::RampSpec>("RampSpec((0, 1), (2, 3), 0.0, -1.0, 30.0, 'linear', 0.5)"),
              (core::RampSpec{{{0, 1}, {2, 3}, 0, -1, 30, 0.5, core::RampStyle::LINEAR}}));
    // Only the exact lower-case text is linear through the spec.
    EXPECT_EQ(spec_of<core::RampSpec>("RampSpec((0, 1), (2, 3), 0.0, -1.0, 30.0, 'Linear', 0.5)").params.style,
              core::RampStyle::ZIG_ZAG);
    // Only the upper-case text selects CCW here. The lower-case form in the next check, and 'x' in
    // the last one, both end up as CW.
    EXPECT_EQ(spec_of<core::SpiralSpec>("SpiralSpec((1, 2), -1.0, 1.0, 3.0, 2.0, 'CCW', 0.2, 0.5)"),
              (core::SpiralSpec{{{1, 2}, -1, 1, 3, 2, core::HelixDirection::CCW, 0.2, 0.5}}));
    EXPECT_EQ(spec_of<core::SpiralSpec>("SpiralSpec((1, 2), -1.0, 1.0, 3.0, 2.0, 'ccw')").params.direction,
              core::HelixDirection::CW);
    // A Python subclass that adds nothing must convert to the engine's SlotSpec, as its base class
    // does.
    EXPECT_EQ(spec_of<core::SlotSpec>("MySlot([(0, 0), (1, 2)], 1.5, -2.0)"),
              (core::SlotSpec{{{0, 0}, {1, 2}}, 1.5, -2}));
    EXPECT_EQ(spec_of<core::ToroidSpec>("ToroidSpec([(0, 0), (1, 2)], 1.5, 0.25, -2.0, 'CCW', 0.3)"),
              (core::ToroidSpec{{{0, 0}, {1, 2}}, 1.5, 0.25, -2, 0.3, core::HelixDirection::CCW}));
    EXPECT_EQ(spec_of<core::ToroidalClearSpec>("ToroidalClearSpec([(0, 0)], (1, 2, 3), -2.0, 1.5, 0.25, 7.0, 'x', 0.3)"),
              (core::ToroidalClearSpec{{{0, 0}}, {1, 2, 3}, -2, 1.5, 0.25, 7, 0.3, core::HelixDirection::CW}));
}

// Follows the spelling rule through to the path: 'Linear' with a capital converts to the zig-zag
// style, so the ramp must swing away from its axis.
TEST_F(EntrySpecsNative, ARampSpecStyledLinearInCapitalsWeaves) {
    auto a = convert("RampSpec((0.0, 0.0), (10.0, 0.0), 0.0, -1.0, 45.0, 'Linear', 1.0)");
    ASSERT_TRUE(a);
    // The part, tracelet, state and the two vectors are named locals declared before the context,
    // because it is built from them and they must exist while assemble runs.
    kelvane::ops::part::Part part(std::nullopt, {20, 20});
    core::Tracelet tracelet;
    const kelvane::ops::State state;
    const kelvane::ops::callbacks::NoCallbacks callbacks;
    std::vector<core::AssemblyWarning> warnings;
    std::vector<core::MaterialEffect> effects;
    core::AssembleCtx ctx{std::nullopt, "", nullptr, part.face_mut(""), tracelet, state, callbacks, warnings, effects,
                          part.size_mm(), nullptr, {}};
    const core::AssembleResult r = a->assemble(ctx);
    // This has to stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(r);
    // The ramp runs from (0, 0) to (10, 0), so a straight one would start with heading 0. A
    // clearly positive heading shows the weave.
    EXPECT_GT(r->first.heading, 0.1);  // the first step leaves the line to the left
}

}  // namespace test_entry_specs_native
