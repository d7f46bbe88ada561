// The laser spec classes as the engine receives them: Assembler(ContourSpec) and Assembler(RasterSpec)
// converted field for field, a subclass as its base, the alpha bytes included.
#include <gtest/gtest.h>

#include <string>

#include "ops/assembly/contour.hpp"
#include "ops/assembly/raster.hpp"
#include "pending_error.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/assembly/assembly.hpp"

namespace test_laser_assembly_native {

namespace bind = kelvane::python::bind;
namespace py = kelvane::python::ops::assembly;
namespace core = kelvane::ops::assembly;
using kelvane::test::take_error;

namespace {

// The fixture adds nothing of its own and exists to give these tests their own suite name on top
// of the package setup.
class LaserAssemblyNative : public kelvane::test::WithPackage {};

// Each call builds fresh globals, so the imports and the MyRaster class are defined anew. The
// expression has to produce an Assembler, and null comes back when evaluation or conversion fails.
std::unique_ptr<core::Assembler> convert(const char* expr) {
    bind::Ref globals = bind::Ref::steal(PyDict_New());
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    bind::Ref r = bind::Ref::steal(PyRun_String(
        "import kelvane.ops.assembly as A\nfrom kelvane.ops.assembly.contour import ContourSpec\n"
        "from kelvane.ops.assembly.raster import RasterSpec\nclass MyRaster(RasterSpec):\n    pass\n",
        Py_file_input, globals.get(), globals.get()));
    if (!r) PyErr_Print();
    bind::Ref a = bind::Ref::steal(PyRun_String(expr, Py_eval_input, globals.get(), globals.get()));
    if (!a) {
        PyErr_Print();
        return nullptr;
    }
    return kelvane::test::guarded([&] { return py::into_core(a.get()); });
}

}  // namespace

TEST_F(LaserAssemblyNative, ContourSpecFieldForField) {
    auto a = convert("A.Assembler(ContourSpec(1.5, 'Outside', 2.0, 'outside_inside', True, 0.05, False, True))");
    ASSERT_TRUE(a) << take_error().second;
    EXPECT_EQ(a->name(), "contour");
    EXPECT_TRUE(a->is_scalable());
    EXPECT_FALSE(a->whole_part_only());
    const auto* s = a->as_any().get<core::ContourSpec>();
    ASSERT_NE(s, nullptr);
    // The expected value starts from the engine defaults and is then filled by field name, which
    // keeps the test independent of the order in which the engine declares its fields.
    core::ContourSpec expected;
    expected.offset_mm = 1.5;
    // The cut side stays as text with its capital letter, so the conversion must not normalise or
    // map it.
    expected.cut_side = "Outside";
    expected.overcut = 2.0;
    expected.cut_order = "outside_inside";
    expected.remove_inner = true;
    expected.arc_tolerance = 0.05;
    expected.allow_arcs = false;
    expected.supports_curves = true;
    EXPECT_EQ(*s, expected);
}

TEST_F(LaserAssemblyNative, RasterSpecFieldForField) {
    auto a = convert(
        "A.Assembler(MyRaster('multi_pass', 0.2, 0.1, 0.1, 0.9, 0.5, 7, 30.0, 1.0, 2.0, 'FullSweep', True, 3, "
        "0.25, 5.0, 0.02, alpha=b'\\x00\\x07\\xff'))");
    ASSERT_TRUE(a) << take_error().second;
    EXPECT_EQ(a->name(), "raster");
    EXPECT_FALSE(a->is_scalable());
    const auto* s = a->as_any().get<core::RasterSpec>();
    ASSERT_NE(s, nullptr);
    core::RasterSpec e;
    e.mode = "multi_pass";
    e.line_interval_mm = 0.2;
    e.sample_interval_mm = 0.1;
    e.min_power = 0.1;
    e.max_power = 0.9;
    e.step_power = 0.5;
    e.num_power_levels = 7;
    e.angle = 30;
    e.offset_x_mm = 1;
    e.offset_y_mm = 2;
    e.scan_mode = "FullSweep";
    e.cross_hatch = true;
    e.num_depth_levels = 3;
    e.z_step_down = 0.25;
    e.angle_increment = 5;
    e.dot_width_correction_mm = 0.02;
    // The bytes include 0 and 255, so the test would notice a copy that stops at a zero byte or
    // treats the values as signed.
    e.alpha = std::vector<std::uint8_t>{0, 7, 255};
    EXPECT_EQ(*s, e);
    auto clone = a->boxed_clone();
    // The clone must carry every field, including the alpha bytes.
    EXPECT_EQ(*clone->as_any().get<core::RasterSpec>(), e);
    auto plain = convert("A.Assembler(RasterSpec())");
    ASSERT_TRUE(plain);
    // Without an alpha argument the optional stays empty, which is different from an empty list of
    // bytes.
    EXPECT_FALSE(plain->as_any().get<core::RasterSpec>()->alpha.has_value());
}

}  // namespace test_laser_assembly_native
