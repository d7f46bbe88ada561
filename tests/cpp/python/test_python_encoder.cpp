// Python encoder specs turned into core encoders and driven through the Encoder interface, as the
// pipeline's encode stage drives them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pending_error.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/convert/encoder.hpp"

namespace bind = kelvane::python::bind;
namespace pyconv = kelvane::python::ops::convert;
namespace core = kelvane::ops;
using kelvane::test::take_error;

namespace {

using PythonEncoderTest = kelvane::test::WithPackage;

struct Recorder final : core::callbacks::Callbacks {
    mutable std::vector<std::pair<double, std::string>> reports;
    bool cancel = false;
    void report_progress(double f, std::string_view m) const override { reports.emplace_back(f, std::string(m)); }
    bool is_cancelled() const override { return cancel; }
    void emit_chunk(core::callbacks::ChunkPayload) const override {}
};

// Evaluates `expr` in a namespace where kelvane.ops.convert's names and Ops are imported.
bind::Ref eval(const char* code, const char* expr) {
    bind::Ref globals = bind::own(PyDict_New());
    bind::check_status(PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()));
    bind::Ref run = bind::own(PyRun_String(code, Py_file_input, globals.get(), globals.get()));
    return bind::own(PyRun_String(expr, Py_eval_input, globals.get(), globals.get()));
}

constexpr const char* k_prelude =
    "from kelvane.ops import Ops\n"
    "from kelvane.ops.convert import *\n"
    "def echo(ops):\n"
    "    return EncodeOutput.MachineCode('n=%d\\n' % len(ops), [(0, 1)] * len(ops), [0])\n"
    "def bad(ops):\n"
    "    raise ValueError('bad')\n"
    "class Sub(PythonEncoder):\n"
    "    pass\n";

std::unique_ptr<core::convert::Encoder> core_encoder(const char* spec_expr) {
    bind::Ref enc = eval(k_prelude, (std::string("Encoder(") + spec_expr + ")").c_str());
    return bind::value_of<pyconv::PyEncoder>(enc.get()).into_core();
}

TEST_F(PythonEncoderTest, RunsTheCallableWithProgressAndCopiesTheResult) {
    core::Ops ops;
    ops.move_to(1, 2, 3);
    ops.line_to(4, 5, 6);
    const Recorder cb;
    auto r = kelvane::test::guarded([&] {
        auto e = core_encoder("PythonEncoder(echo, 'svg')");
        EXPECT_EQ(e->name(), "svg");
        return std::optional(e->encode(ops, cb));
    });
    ASSERT_TRUE(r) << take_error().second;
    ASSERT_TRUE(r->has_value()) << r->error();
    const auto& mc = std::get<0>(**r);
    EXPECT_EQ(mc.text, "n=2\n");
    EXPECT_EQ(mc.op_to_machine_code.size(), 2u);
    const std::vector<std::pair<double, std::string>> want = {{0.0, "svg: encode"}, {1.0, "svg: done"}};
    EXPECT_EQ(cb.reports, want);
}

TEST_F(PythonEncoderTest, FailuresComeBackAsTexts) {
    const core::Ops ops;
    const std::pair<const char*, const char*> cases[] = {
        {"PythonEncoder(bad, 'p')", "ValueError: bad"},
        {"PythonEncoder(lambda ops: None, 'p')", "Python encoder callable must return an EncodeOutput instance"},
        {"Sub(echo, 'p')", ""},  // a subclass counts as its class
    };
    for (const auto& [spec, error] : cases) {
        Recorder cb;
        auto r = kelvane::test::guarded([&, spec = spec] { return std::optional(core_encoder(spec)->encode(ops, cb)); });
        ASSERT_TRUE(r) << take_error().second;
        if (*error) EXPECT_EQ(r->error(), error) << spec;
        else EXPECT_TRUE(r->has_value()) << spec;
    }
    Recorder cancelled;
    cancelled.cancel = true;
    auto r = kelvane::test::guarded(
        [&] { return std::optional(core_encoder("PythonEncoder(echo, 'p')")->encode(ops, cancelled)); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error(), "cancelled");
    EXPECT_TRUE(cancelled.reports.empty());
}

TEST_F(PythonEncoderTest, GcodeSpecEncodesWithItsThreeStages) {
    core::Ops ops;
    ops.move_to(1, 0, 0);
    Recorder cb;
    auto e = kelvane::test::guarded([&] { return core_encoder("GcodeSpec(GcodeDialectSpec(), '{}')"); });
    ASSERT_TRUE(e) << take_error().second;
    EXPECT_EQ(e->name(), "gcode");
    auto r = e->encode(ops, cb);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(std::get<0>(*r).text, "G0 X1\n");
    const std::vector<std::pair<double, std::string>> want = {
        {0.0, "gcode: parse context"}, {0.5, "gcode: encode"}, {1.0, "gcode: done"}};
    EXPECT_EQ(cb.reports, want);

    Recorder bad;
    auto b = kelvane::test::guarded([&] { return core_encoder("GcodeSpec(GcodeDialectSpec(), '[')"); });
    ASSERT_TRUE(b);
    auto br = b->encode(ops, bad);
    ASSERT_FALSE(br.has_value());
    EXPECT_TRUE(br.error().starts_with("failed to deserialise encode context: ")) << br.error();
    ASSERT_EQ(bad.reports.size(), 1u);
}

TEST_F(PythonEncoderTest, UnknownSpecsRaiseTypeError) {
    for (const auto& [spec, name] : {std::pair{"42", "int"}, std::pair{"Ops()", "kelvane.ops.Ops"}}) {
        auto e = kelvane::test::guarded([&, spec = spec] { return core_encoder(spec); });
        EXPECT_FALSE(e);
        const auto [type, message] = take_error();
        EXPECT_EQ(type, "TypeError");
        EXPECT_EQ(message, std::string("Unknown encoder spec type: ") + name);
    }
}

TEST_F(PythonEncoderTest, ViewSpecEncodesAsTheViewVariant) {
    core::Ops ops;
    ops.move_to(0, 1, 0);
    ops.set_power(1.0);
    ops.line_to(5, 1, 0);
    constexpr const char* args = "((2, 2), (0, 0, 5, 3), bytes(4), bytes(4), bytes(4), "
                                 "[bytes([k, 0, 0, 255]) for k in range(256)], [bytes(4)] * 256)";
    for (const std::string cls : {"ViewSpec", "type('SubView', (ViewSpec,), {})"}) {
        const Recorder cb;
        auto e = kelvane::test::guarded([&] { return core_encoder((cls + args).c_str()); });
        ASSERT_TRUE(e) << take_error().second;
        EXPECT_EQ(e->name(), "view");
        const auto* view = dynamic_cast<const core::convert::ViewSpecEncoder*>(e.get());
        ASSERT_TRUE(view);
        EXPECT_EQ(view->spec().cut_lut[200], (core::convert::Colour{200, 0, 0, 255}));
        auto r = e->encode(ops, cb);
        ASSERT_TRUE(r.has_value()) << r.error();
        ASSERT_EQ(r->index(), 3u);
        const auto& out = std::get<core::convert::RenderResult>(*r);
        EXPECT_EQ(out.width, 10u);
        EXPECT_EQ(out.height, 6u);
        EXPECT_EQ(out.bitmap[4 * (4 * 10 + 5)], 255);  // row 4 (y = 1 mm), column 5: cut_lut[255]
        EXPECT_TRUE(cb.reports.empty());
        const bool repr_ok = kelvane::test::guarded([&] {
            bind::Ref o = pyconv::wrap_output(std::make_shared<const core::convert::EncodeOutput>(std::move(*r)));
            bind::Ref text = bind::own(PyObject_Repr(o.get()));
            EXPECT_STREQ(PyUnicode_AsUTF8(text.get()), "EncodeOutput.View(10x6)");
            bind::Ref variant = bind::own(PyObject_GetAttrString(o.get(), "variant"));
            EXPECT_STREQ(PyUnicode_AsUTF8(variant.get()), "View");
            bind::Ref width = bind::own(PyObject_GetAttrString(o.get(), "width_px"));
            EXPECT_EQ(width.get(), Py_None);
            return true;
        });
        EXPECT_TRUE(repr_ok) << take_error().second;
    }
}

}  // namespace
