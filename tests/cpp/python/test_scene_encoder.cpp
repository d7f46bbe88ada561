// A Python SceneSpec turned into the engine's scene encoder, and its output seen from Python.
#include <gtest/gtest.h>

#include <string>

#include "pending_error.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/convert/encoder.hpp"

namespace test_scene_encoder {

namespace bind = kelvane::python::bind;
namespace pyconv = kelvane::python::ops::convert;
namespace core = kelvane::ops;
using kelvane::test::take_error;

namespace {

using SceneEncoderTest = kelvane::test::WithPackage;

// Each call builds its own namespace, so nothing defined for one expression leaks into the next.
// Tests call it inside guarded, which turns a Python failure into an empty result.
bind::Ref eval(const char* expr) {
    bind::Ref globals = bind::own(PyDict_New());
    bind::check_status(PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()));
    // The import and class are statements and need Py_file_input, which yields no useful value;
    // the expression then runs with Py_eval_input over the same globals, so it sees Sub and the
    // imported names.
    bind::Ref run = bind::own(PyRun_String("from kelvane.ops.convert import *\n"
                                           "class Sub(SceneSpec):\n    pass\n",
                                           Py_file_input, globals.get(), globals.get()));
    return bind::own(PyRun_String(expr, Py_eval_input, globals.get(), globals.get()));
}

// The value passes through str(), so an attribute holding None reads as "None".
std::string str_attr(PyObject* o, const char* name) {
    bind::Ref v = bind::own(PyObject_GetAttrString(o, name));
    bind::Ref s = bind::own(PyObject_Str(v.get()));
    return PyUnicode_AsUTF8(s.get());
}

TEST_F(SceneEncoderTest, IntoCoreCopiesTheMatrixAndTheLayersInOrder) {
    core::Ops ops;
    // Layer r holds one powered line from the origin, while layer f stays empty: it must add a
    // layer info but no group.
    ops.layer_start("r");
    ops.set_power(1.0);
    ops.line_to(2, 3, 4);
    ops.layer_end("r");
    ops.layer_start("f");
    ops.layer_end("f");
    // A subclass instance has to convert exactly like SceneSpec itself.
    for (const char* cls : {"SceneSpec", "Sub"}) {
        const std::string expr = std::string("Encoder(") + cls +
                                 "([[2, 0, 0, 1], [0, 1, 0, 0], [0, 0, 1, 0]],"
                                 " {'r': LayerConfig(False, 7.0, 1.5, True), 'f': LayerConfig()}))";
        auto out = kelvane::test::guarded([&] {
            bind::Ref enc = eval(expr.c_str());
            auto e = bind::value_of<pyconv::PyEncoder>(enc.get()).into_core();
            EXPECT_EQ(e->name(), "scene3d");
            const core::callbacks::NoCallbacks cb;
            // The optional is empty when Python raised; the value inside it carries the encoder's
            // own error text.
            return std::optional(e->encode(ops, cb));
        });
        ASSERT_TRUE(out) << take_error().second;
        ASSERT_TRUE(out->has_value()) << out->error();
        const auto& scene = std::get<core::convert::Scene>(**out);
        ASSERT_EQ(scene.groups.size(), 1u);
        // The first matrix row maps x to 2x + 1, so (0, 0, 0) becomes (1, 0, 0) and (2, 3, 4)
        // becomes (5, 3, 4).
        EXPECT_EQ(scene.groups[0].powered_verts, (std::vector<float>{1, 0, 0, 5, 3, 4}));
        ASSERT_EQ(scene.layer_infos.size(), 2u);
        EXPECT_EQ(scene.layer_infos[0].diameter, 7.0);
        EXPECT_EQ(scene.layer_infos[0].axis_position, 1.5);
        EXPECT_TRUE(scene.layer_infos[0].reverse);
        EXPECT_EQ(scene.layer_infos[1].diameter, 0.0);

        // The Scene variant as Python sees it.
        auto py = kelvane::test::guarded([&] {
            // The wrapper shares ownership of a copy, which leaves out and the scene reference
            // into it untouched.
            return pyconv::wrap_output(std::make_shared<const core::convert::EncodeOutput>(**out));
        });
        ASSERT_TRUE(py) << take_error().second;
        EXPECT_EQ(str_attr(py.get(), "variant"), "Scene");
        // This is an attribute called repr, separate from Python's repr() of the object tested
        // below.
        EXPECT_EQ(str_attr(py.get(), "repr"), "groups=1, layers=2");
        EXPECT_EQ(str_attr(py.get(), "text"), "None");
        EXPECT_EQ(str_attr(py.get(), "op_to_machine_code"), "None");
        bind::Ref r = bind::own(PyObject_Repr(py.get()));
        EXPECT_STREQ(PyUnicode_AsUTF8(r.get()), "EncodeOutput.Scene");
    }
}

}  // namespace

}  // namespace test_scene_encoder
