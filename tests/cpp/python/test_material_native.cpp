// The native face of the material modules that other subsystems call: effects to and from their Python
// objects, the fold spec's conversion and the wrapping of a folded state.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "ops/material/fold.hpp"
#include "pending_error.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/material.hpp"
#include "python/ops/material/spec.hpp"
#include "python/ops/material/state.hpp"

namespace test_material_native {

namespace bind = kelvane::python::bind;
namespace py = kelvane::python::ops::material;
namespace core = kelvane::ops::material;
using kelvane::test::take_error;

namespace {

// Python expressions build effects, a fold spec and polygon lists, which are passed to the C++
// converters and judged by repr or by core fields. Each conversion runs inside bind::guard, which
// answers -1 when the converter throws and leaves a Python error for take_error to read. Results
// therefore leave the lambdas through captured strings, and the return code is checked before the
// text is compared.
class MaterialNative : public kelvane::test::WithPackage {};

// The value of `code` with np, Matrix, material (kelvane.ops.material) and spec in scope.
bind::Ref eval(const char* code) {
    bind::Ref globals = bind::Ref::steal(PyDict_New());
    // PyEval_GetBuiltins gives a borrowed reference and the dict takes its own, so nothing is
    // released here.
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    bind::Ref r = bind::Ref::steal(PyRun_String(
        "import numpy as np\nfrom kelvane.geo import Matrix\nimport kelvane.ops.material as material\n"
        "import kelvane.ops.material.spec as spec\n",
        Py_file_input, globals.get(), globals.get()));
    if (!r) PyErr_Print();
    // The imports stay behind as names in globals, which is how the expression finds them. If it
    // raises, the traceback is printed, which also clears the error, and the caller gets an empty
    // Ref to assert on.
    r = bind::Ref::steal(PyRun_String(code, Py_eval_input, globals.get(), globals.get()));
    if (!r) PyErr_Print();
    return r;
}

std::string repr(PyObject* o) {
    bind::Ref s = bind::Ref::steal(PyObject_Repr(o));
    // The UTF-8 buffer belongs to the str object, so it is copied into the returned string before
    // s lets go of it.
    return PyUnicode_AsUTF8(s.get());
}

}  // namespace

TEST_F(MaterialNative, EffectsRoundTripThroughTheirObjects) {
    const char* objects[] = {
        "material.VectorEffect([[(0.0, 0.0), (2.0, 0.0), (0.0, 2.0)]], -0.5, -3.0)",
        "material.RasterEffect(np.ones((2, 3), np.float32), (1.0, 2.0), (4.0, 4.0), 0.1)",
        "material.VolumeEffect([(0.0, 0.0, 0.0)], [(0, 1, 2)])",
    };
    for (const char* code : objects) {
        bind::Ref object = eval(code);
        ASSERT_TRUE(object) << code;
        std::string back;
        const int ok = bind::guard([&] {
            const core::MaterialEffect effect = py::effect_from_py(object.get());
            // Compared by repr, so a field lost or altered in either direction shows up as long as
            // the repr prints it.
            back = repr(py::effect_to_py(effect).get());
            return 0;
        }, -1);
        ASSERT_EQ(ok, 0) << take_error().second;
        EXPECT_EQ(back, repr(object.get()));
    }
    // A tuple is none of the three effect classes, so the conversion must raise instead of
    // guessing a kind from its shape.
    bind::Ref tuple = eval("(1, 2)");
    const int ok = bind::guard([&] { py::effect_from_py(tuple.get()); return 0; }, -1);
    EXPECT_EQ(ok, -1);
    EXPECT_EQ(take_error(), (std::pair<std::string, std::string>{
                                "TypeError", "effects must be VectorEffect, RasterEffect, or VolumeEffect"}));
}

TEST_F(MaterialNative, SpecConvertsAndStateWraps) {
    bind::Ref spec = eval(
        "spec.MaterialFoldSpec(spec.PrismaticStock([[(0.0, 0.0), (10.0, 0.0), (10.0, 10.0), (0.0, 10.0)]], 2.0), "
        "[spec.FoldEntry('n', Matrix(), [material.VectorEffect([[(1.0, 1.0), (3.0, 1.0), (1.0, 3.0)]])])], "
        "None, 1064.0, 5.0)");
    ASSERT_TRUE(spec);
    std::string text;
    const int ok = bind::guard([&] {
        const core::MaterialFoldSpec converted = bind::Shared<py::PyMaterialFoldSpec>(spec.get())->to_core();
        EXPECT_EQ(converted.entries.size(), 1u);
        EXPECT_TRUE(std::holds_alternative<core::VectorEffect>(converted.entries[0].effects[0]));
        // The expression passes no 8192, so this checks a limit that comes from a default.
        EXPECT_EQ(converted.grid.max_px, 8192u);
        auto state = core::fold_effects(converted);
        EXPECT_TRUE(state.has_value());
        text = repr(py::wrap_state(std::move(*state)).get());
        return 0;
    }, -1);
    ASSERT_EQ(ok, 0) << take_error().second;
    // One triangle, lying wholly inside the 10 by 10 stock outline, gives one void and one
    // provenance entry.
    EXPECT_EQ(text, "MaterialState(profile=\"prismatic\", voids=1, provenance=1, escalation=None)");

    // Building the spec succeeds even with a plain string among the effects; the refusal comes
    // only when to_core converts the entry.
    bind::Ref bad = eval("spec.MaterialFoldSpec(spec.CylinderStock(1.0, 1.0), [spec.FoldEntry('a', Matrix(), ['x'])])");
    ASSERT_TRUE(bad);
    const int refused = bind::guard([&] { bind::Shared<py::PyMaterialFoldSpec>(bad.get())->to_core(); return 0; }, -1);
    EXPECT_EQ(refused, -1);
    EXPECT_EQ(take_error().second, "effects must be VectorEffect, RasterEffect, or VolumeEffect");
}

TEST_F(MaterialNative, PolygonTuplesRoundTrip) {
    // The second ring is empty and must come back as an empty list, not be dropped.
    bind::Ref rings = eval("[[(0.0, 1.0), (2.0, 3.0)], []]");
    std::string text;
    const int ok = bind::guard([&] {
        text = repr(py::polygons_to_tuples(py::tuples_to_polygons(rings.get())).get());
        return 0;
    }, -1);
    ASSERT_EQ(ok, 0) << take_error().second;
    EXPECT_EQ(text, "[[(0.0, 1.0), (2.0, 3.0)], []]");
    // Points are any 2- or 3-sequences, as everywhere: lists read like tuples; a number is no point.
    bind::Ref lists = eval("[[[0.0, 1.0], [2.0, 3.0, 4.0]], []]");
    // The point [2.0, 3.0, 4.0] comes back as (2.0, 3.0): a third coordinate is accepted and
    // discarded.
    ASSERT_EQ(bind::guard([&] {
        text = repr(py::polygons_to_tuples(py::tuples_to_polygons(lists.get())).get());
        return 0;
    }, -1), 0) << take_error().second;
    EXPECT_EQ(text, "[[(0.0, 1.0), (2.0, 3.0)], []]");
    bind::Ref numbers = eval("[[0.0]]");
    EXPECT_EQ(bind::guard([&] { py::tuples_to_polygons(numbers.get()); return 0; }, -1), -1);
    EXPECT_EQ(take_error().first, "TypeError");
}

}  // namespace test_material_native
