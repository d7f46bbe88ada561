// Assembler(MaterialTestGridSpec) as the engine receives it: every field copied, the label power turned
// into a fraction and the label speed truncated and saturated, a subclass converted as its base.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "ops/assembly/material_test_grid/generate.hpp"
#include "pending_error.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/assembly/assembly.hpp"

namespace test_material_test_grid_native {

namespace bind = kelvane::python::bind;
namespace py = kelvane::python::ops::assembly;
namespace core = kelvane::ops::assembly;
using kelvane::test::take_error;

namespace {

// Grid specs written as Python expressions are wrapped in an Assembler, converted by into_core,
// and read back from the type-erased core object with as_any().get. One test compares a complete
// spec with a hand-filled one, the other feeds extreme label speeds through the same path. A null
// result from convert stands for a failed conversion, so tests assert on it before looking inside.
class MaterialTestGridNative : public kelvane::test::WithPackage {};

std::unique_ptr<core::Assembler> convert(const std::string& expr) {
    bind::Ref globals = bind::Ref::steal(PyDict_New());
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    bind::Ref r = bind::Ref::steal(PyRun_String(
        "import kelvane.ops.assembly as A\n"
        "from kelvane.ops.assembly.material_test_grid import MaterialTestGridSpec as G\n"
        "class MyGrid(G):\n    pass\n",
        Py_file_input, globals.get(), globals.get()));
    if (!r) PyErr_Print();
    bind::Ref a = bind::Ref::steal(PyRun_String(expr.c_str(), Py_eval_input, globals.get(), globals.get()));
    // The traceback is printed here and the error cleared, so a null pointer is all the caller
    // sees of a bad expression.
    if (!a) {
        PyErr_Print();
        return nullptr;
    }
    return kelvane::test::guarded([&] { return py::into_core(a.get()); });
}

}  // namespace

TEST_F(MaterialTestGridNative, FieldForField) {
    // The arguments are positional and nearly all differ, so two fields swapped during the copy
    // would make the final comparison fail.
    auto a = convert(
        "A.Assembler(MyGrid((64.0, 32.0), 3, 4, 110.0, 510.0, 11.0, 90.0, 2, 6, 900.0, 40.0, 8.0, 1.5, 0.2, "
        "'CUT', 'Speed vs Offset', False, 55.0, -3.9, -0.25, 0.75, 'mm/s', 60.0, 2))");
    ASSERT_TRUE(a) << take_error().second;
    EXPECT_EQ(a->name(), "material_test_grid");
    EXPECT_TRUE(a->is_scalable());
    EXPECT_FALSE(a->whole_part_only());
    // get is asked for the base spec type although the Python object is a MyGrid; a null answer
    // would mean another type was stored.
    const auto* s = a->as_any().get<core::MaterialTestGridSpec>();
    ASSERT_NE(s, nullptr);
    core::MaterialTestGridSpec e;
    e.size_mm = {64, 32};
    e.cols = 3, e.rows = 4;
    e.min_speed = 110, e.max_speed = 510;
    e.min_power = 11, e.max_power = 90;
    e.min_passes = 2, e.max_passes = 6;
    e.fixed_speed = 900, e.fixed_power = 40;
    e.shape_size = 8, e.spacing = 1.5, e.line_interval_mm = 0.2;
    e.mode = "CUT", e.grid_mode = "Speed vs Offset";
    e.include_labels = false;
    // 55.0 percent becomes 0.55. Exact comparison works because 55.0 / 100 rounds to the same
    // double as the literal.
    e.label_power = 0.55;
    // -3.9 is cut toward zero and gives -3; rounding down would give -4.
    e.label_speed = -3;
    e.min_offset = -0.25, e.max_offset = 0.75;
    e.speed_unit_label = "mm/s";
    e.speed_label_factor = 60;
    e.speed_label_precision = 2;
    EXPECT_EQ(*s, e);
    // The temporary clone lives until the end of this statement, so the pointer into it stays
    // valid during the comparison.
    EXPECT_EQ(*a->boxed_clone()->as_any().get<core::MaterialTestGridSpec>(), e);
}

TEST_F(MaterialTestGridNative, LabelSpeedSaturates) {
    struct Case {
        const char* value;
        std::int32_t speed;
    };
    // 1e12 lies far beyond the int32 maximum of 2147483647 and is clamped to it, its negative to
    // the minimum. NaN has no integer value and becomes 0, while 1000.99 loses its fraction.
    for (const Case& c : {Case{"1e12", std::numeric_limits<std::int32_t>::max()},
                          Case{"-1e12", std::numeric_limits<std::int32_t>::min()}, Case{"float('nan')", 0},
                          Case{"1000.99", 1000}}) {
        auto a = convert(std::string("A.Assembler(G((10.0, 10.0), label_speed=") + c.value + "))");
        ASSERT_TRUE(a) << take_error().second;
        const auto* s = a->as_any().get<core::MaterialTestGridSpec>();
        EXPECT_EQ(s->label_speed, c.speed) << c.value;
        // No label_power is passed, so this is the default after its conversion to a fraction.
        EXPECT_EQ(s->label_power, 0.1);
    }
}

}  // namespace test_material_test_grid_native
