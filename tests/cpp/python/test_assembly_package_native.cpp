// Every spec class of kelvane.ops.assembly as the execution layer receives it: an instance and an
// instance of a subclass, each converted by Assembler.into_core and run over a part through the face
// loop, giving the same engine assembler and the same commands.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ops/assembly/assembly.hpp"
#include "ops/part/part.hpp"
#include "pending_error.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/assembly/assembly.hpp"

namespace test_assembly_package_native {

namespace bind = kelvane::python::bind;
namespace py = kelvane::python::ops::assembly;
namespace core = kelvane::ops::assembly;
using kelvane::geo::Geometry;
using kelvane::ops::Ops;
using kelvane::ops::State;
using kelvane::ops::part::Part;
using kelvane::ops::part::Pixels;
using kelvane::ops::part::WholeImageSource;
using kelvane::test::take_error;

namespace {

// The fixture takes its set-up from WithPackage, since these cases import kelvane modules from
// Python.
class AssemblyPackageNative : public kelvane::test::WithPackage {};

// The sub() helper builds an empty subclass at run time with type() and wraps an instance of it.
// For example, sub(FrameSpec, 1.0, 'outside') creates MyFrameSpec(1.0, 'outside') and passes it to
// Assembler, so the conversion has to accept a class it has never met by its base.
constexpr const char* k_prelude =
    "from kelvane.ops.assembly import Assembler\n"
    "from kelvane.ops.assembly.contour import ContourSpec\n"
    "from kelvane.ops.assembly.custom import CustomSpec\n"
    "from kelvane.ops.assembly.spiral import SpiralSpec\n"
    "from kelvane.ops.assembly.slot import SlotSpec\n"
    "from kelvane.ops.assembly.toroid import ToroidSpec, ToroidalClearSpec\n"
    "from kelvane.ops.assembly.helix import HelixSpec\n"
    "from kelvane.ops.assembly.ramp import RampSpec\n"
    "from kelvane.ops.assembly.material_test_grid import MaterialTestGridSpec\n"
    "from kelvane.ops.assembly.profile import ProfileSpec\n"
    "from kelvane.ops.assembly.frame import FrameSpec\n"
    "from kelvane.ops.assembly.raster import RasterSpec\n"
    "from kelvane.ops.assembly.shrinkwrap import ShrinkwrapSpec\n"
    "def sub(spec_class, *args):\n"
    "    return Assembler(type('My' + spec_class.__name__, (spec_class,), {})(*args))\n";

struct Case {
    const char* name;  // the engine assembler's name
    // The test splits this text at its first comma, so the class name must come first and be
    // followed by a comma and exactly one space. A spec without arguments is just the name.
    const char* args;  // the spec class and its arguments, as passed to sub()
};

// One per assembler record class, in the order into_core tries them (the adaptive strategies aside).
const std::vector<Case> k_cases = {
    {"contour", "ContourSpec"},
    {"custom", "CustomSpec, ['M3', 'G4 P1']"},
    {"spiral", "SpiralSpec, (10.0, 10.0), -1.0, 1.0, 5.0, 2.0"},
    {"slot", "SlotSpec, [(5.0, 5.0), (15.0, 5.0)], 1.0, -1.0"},
    {"toroid", "ToroidSpec, [(5.0, 10.0), (15.0, 10.0)], 2.0, 1.0, -1.0"},
    {"toroidal_clear", "ToroidalClearSpec, [(5.0, 10.0), (15.0, 10.0)], (5.0, 10.0, 0.0), -1.0, 2.0, 1.0"},
    {"helix", "HelixSpec, (10.0, 10.0), 2.0, 0.0, -1.0, 0.5"},
    {"ramp", "RampSpec, (5.0, 5.0), (15.0, 5.0), 0.0, -1.0"},
    {"material_test_grid", "MaterialTestGridSpec, (60.0, 60.0), 2, 2"},
    {"profile_inner", "ProfileSpec, 'inner', 1.0, 0.5"},
    {"frame", "FrameSpec, 1.0, 'outside'"},
    {"raster", "RasterSpec, 'mask_scan'"},
    {"shrinkwrap", "ShrinkwrapSpec, 0.5, 1.0, 'outside'"},
};

// A null result means that a Python error is pending, from evaluating the expression or from
// into_core, and the caller must collect it with take_error. The reference to the Python object is
// dropped on return, so the assembler has to stand without it.
std::unique_ptr<core::Assembler> convert(const bind::Ref& globals, const std::string& expr) {
    bind::Ref a = kelvane::test::eval_in(globals, expr.c_str());
    if (!a) return nullptr;
    return kelvane::test::guarded([&] { return py::into_core(a.get()); });
}

// The 20 x 20 mm square at 1 pixel per mm, holding a drawn square and an image of a filled disc.
Part workpiece() {
    Geometry g;
    // The last line_to returns to the origin and so closes the square.
    g.move_to(0, 0, 0).line_to(20, 0, 0).line_to(20, 20, 0).line_to(0, 20, 0).line_to(0, 0, 0);
    Part part(g, {20, 20});
    // At 1 pixel per mm the 20 mm sides need a 20 x 20 image, which is why px holds 400 values.
    part.set_pixels_per_mm(kelvane::geo::Point2{1, 1});
    std::vector<std::uint8_t> px(400, 0);
    // The disc has radius 6 around pixel (10, 10). Pixel (16, 10) gives 36 and is filled, while
    // (16, 11) gives 37 and stays 0.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            if ((x - 10) * (x - 10) + (y - 10) * (y - 10) <= 36) px[static_cast<std::size_t>(y * 20 + x)] = 200;
    (void)part.set_image_source(std::make_unique<WholeImageSource>(Pixels::copy_of(px), 20, 20));
    return part;
}

// The sizes are compared first because std::equal with three iterators reads as many elements from
// b as a has, and would run past the end of a shorter b.
bool same_commands(const Ops& a, const Ops& b) {
    return a.size() == b.size() && std::equal(a.commands().begin(), a.commands().end(), b.commands().begin());
}

}  // namespace

TEST_F(AssemblyPackageNative, EverySpecClassAndASubclassConvertAndRun) {
    bind::Ref globals = kelvane::test::globals_after(k_prelude);
    ASSERT_TRUE(globals) << take_error().second;
    const kelvane::ops::callbacks::NoCallbacks quiet;
    for (const Case& c : k_cases) {
        SCOPED_TRACE(c.name);
        const std::string args(c.args);
        // Without a comma find returns npos, and substr then yields the whole text as the class
        // name.
        const std::string cls = args.substr(0, args.find(','));
        // "FrameSpec, 1.0, 'outside'" gives a class name of 9 characters, so the arguments start
        // at index 11. The size check matters for "ContourSpec": position 13 lies past its 11
        // characters, and substr would throw.
        const std::string rest = args.size() > cls.size() ? args.substr(cls.size() + 2) : "";
        auto plain = convert(globals, "Assembler(" + cls + "(" + rest + "))");
        ASSERT_TRUE(plain) << take_error().second;
        auto derived = convert(globals, "sub(" + args + ")");
        ASSERT_TRUE(derived) << take_error().second;
        EXPECT_EQ(plain->name(), c.name);
        EXPECT_EQ(derived->name(), c.name);
        // The pointer must be checked before the next line dereferences it. Comparing the types
        // catches two different engine classes that happen to report the same name.
        ASSERT_NE(plain->as_any().type, nullptr);
        EXPECT_EQ(*plain->as_any().type, *derived->as_any().type);

        std::vector<Ops> runs;
        for (const core::Assembler* a : {plain.get(), derived.get()}) {
            // Each run gets its own workpiece, so whatever the first run leaves in its part cannot
            // influence the second.
            Part part = workpiece();
            auto out = core::assemble_faces(*a, part, State{}, quiet, {}, std::nullopt);
            ASSERT_TRUE(out.has_value()) << out.error();
            // The inner profile runs on a face nothing has cleared yet, and says so.
            if (std::string_view(c.name) == "profile_inner") {
                ASSERT_EQ(out->warnings.size(), 1u);
                EXPECT_EQ(out->warnings[0].kind, core::AssemblyWarningKind::NO_CLEARED_AREA);
            } else {
                EXPECT_TRUE(out->warnings.empty());
            }
            runs.push_back(out->ops);
        }
        // More than the state the face loop writes first.
        Part part = workpiece();
        // A custom assembler with an empty command list contributes nothing itself, so the length
        // of its run is the baseline.
        auto custom = convert(globals, "Assembler(CustomSpec([]))");
        ASSERT_TRUE(custom);
        auto state_only = core::assemble_faces(*custom, part, State{}, quiet, {}, std::nullopt);
        ASSERT_TRUE(state_only.has_value());
        // Without this check, two runs that both did nothing would still compare equal. Testing
        // runs[0] is enough, because the next line ties runs[1] to it.
        EXPECT_GT(runs[0].size(), state_only->ops.size());
        EXPECT_TRUE(same_commands(runs[0], runs[1]));
    }
}

TEST_F(AssemblyPackageNative, AnythingElseIsRefused) {
    bind::Ref globals = kelvane::test::globals_after(k_prelude);
    ASSERT_TRUE(globals) << take_error().second;
    // The three wrong inputs are a plain number, an Assembler where a spec belongs, and a spec
    // class instead of an instance of it.
    for (const char* expr : {"Assembler(42)", "Assembler(Assembler(FrameSpec()))", "Assembler(FrameSpec)"}) {
        SCOPED_TRACE(expr);
        EXPECT_EQ(convert(globals, expr), nullptr);
        // Taking the error also clears it, so the next expression starts with none pending.
        const auto [type, message] = take_error();
        EXPECT_EQ(type, "TypeError");
        // Just the prefix is compared, since the rest of the message depends on the object
        // refused.
        EXPECT_TRUE(message.starts_with("Unknown assembler spec type: ")) << message;
    }
}

}  // namespace test_assembly_package_native
