// Python encoder specs turned into core encoders and driven through the Encoder interface, as the
// pipeline's encode stage drives them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ops/convert/texture.hpp"
#include "ops/convert/vertex_arrays.hpp"
#include "pending_error.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/convert/encoder.hpp"
#include "../progress_recorder.hpp"

namespace test_python_encoder {

namespace bind = kelvane::python::bind;
namespace pyconv = kelvane::python::ops::convert;
namespace core = kelvane::ops;
using kelvane::test::take_error;

namespace {

using PythonEncoderTest = kelvane::test::WithPackage;

using Recorder = kelvane::test::ProgressRecorder;

// Evaluates `expr` in a namespace where kelvane.ops.convert's names and Ops are imported.
bind::Ref eval(const char* code, const char* expr) {
    bind::Ref globals = bind::own(PyDict_New());
    bind::check_status(PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()));
    // The result of running the statements is not used; `own` is there so that a failure stops
    // before `expr` is evaluated. Both runs share one dict, which is how `expr` sees the names
    // that `code` defines.
    bind::Ref run = bind::own(PyRun_String(code, Py_file_input, globals.get(), globals.get()));
    return bind::own(PyRun_String(expr, Py_eval_input, globals.get(), globals.get()));
}

// echo's output depends on the number of operations: two give the text n=2 and two pairs. The
// subclasses have empty bodies, so they differ from their bases by type alone.
constexpr const char* k_prelude =
    "from kelvane.ops import Ops\n"
    "from kelvane.ops.convert import *\n"
    "def echo(ops):\n"
    "    return EncodeOutput.MachineCode('n=%d\\n' % len(ops), [(0, 1)] * len(ops), [0])\n"
    "def bad(ops):\n"
    "    raise ValueError('bad')\n"
    "class Sub(PythonEncoder):\n"
    "    pass\n"
    "class SubTexture(TextureSpec):\n"
    "    pass\n"
    "class SubVertex(VertexSpec):\n"
    "    pass\n";

// The Python wrapper and its namespace are released on return, so the core encoder has to keep
// whatever it needs from them, such as the callable. A bad spec throws, which is why callers run
// this inside guarded.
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
        // The optional separates two kinds of failure: it is empty when an exception escaped,
        // while an error reported by the encoder is a text inside the result it holds.
        return std::optional(e->encode(ops, cb));
    });
    ASSERT_TRUE(r) << take_error().second;
    ASSERT_TRUE(r->has_value()) << r->error();
    // The first star opens the optional, the second the encode result; alternative 0 is the
    // machine code.
    const auto& mc = std::get<0>(**r);
    EXPECT_EQ(mc.text, "n=2\n");
    EXPECT_EQ(mc.op_to_machine_code.size(), 2u);
    // The second argument of PythonEncoder is both the encoder's name and the prefix of its
    // progress messages.
    const std::vector<std::pair<double, std::string>> want = {{0.0, "svg: encode"}, {1.0, "svg: done"}};
    EXPECT_EQ(cb.reports, want);
}

TEST_F(PythonEncoderTest, FailuresComeBackAsTexts) {
    const core::Ops ops;
    // An empty second text means that the encode must succeed. The other texts are compared whole:
    // a raised error comes back as its type name, a colon and its message, without an exception
    // reaching the caller.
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
    // Set before the encode starts. The empty report list below shows that cancellation is looked
    // at before the first progress message.
    cancelled.cancelled = true;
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
    EXPECT_EQ(std::get<0>(*r).text, "G0 X1 Y0 Z0\n");
    // Parsing the context is a stage of its own, so encoding is reported at 0.5 where the other
    // specs report it at 0.0.
    const std::vector<std::pair<double, std::string>> want = {
        {0.0, "gcode: parse context"}, {0.5, "gcode: encode"}, {1.0, "gcode: done"}};
    EXPECT_EQ(cb.reports, want);

    Recorder bad;
    // The broken context text is accepted when the encoder is built, since it is parsed only
    // during encode. So `b` must be non-null, and the failure arrives as an error text.
    auto b = kelvane::test::guarded([&] { return core_encoder("GcodeSpec(GcodeDialectSpec(), '[')"); });
    ASSERT_TRUE(b);
    auto br = b->encode(ops, bad);
    ASSERT_FALSE(br.has_value());
    EXPECT_TRUE(br.error().starts_with("failed to deserialise encode context: ")) << br.error();
    // Only the parse stage was announced; the failure returns before the report at 0.5.
    ASSERT_EQ(bad.reports.size(), 1u);
}

TEST_F(PythonEncoderTest, UnknownSpecsRaiseTypeError) {
    // The second text is the Python type's name, which the message must end with. Both the
    // Encoder(...) call and the conversion run inside guarded, so the test does not depend on
    // which of them raises.
    for (const auto& [spec, name] : {std::pair{"42", "int"}, std::pair{"Ops()", "Ops"}}) {
        auto e = kelvane::test::guarded([&, spec = spec] { return core_encoder(spec); });
        EXPECT_FALSE(e);
        const auto [type, message] = take_error();
        EXPECT_EQ(type, "TypeError");
        EXPECT_EQ(message, std::string("Unknown encoder spec type: ") + name);
    }
}

TEST_F(PythonEncoderTest, VertexSpecEncodesTheVertexArrays) {
    core::Ops ops;
    ops.move_to(0, 0, 0);
    ops.set_power(0.5);
    ops.line_to(10, 0, 0);
    // The subclass must be recognised as its base and give the same name, arrays and messages.
    for (const char* spec : {"VertexSpec()", "SubVertex()"}) {
        Recorder cb;
        auto e = kelvane::test::guarded([&] { return core_encoder(spec); });
        ASSERT_TRUE(e) << take_error().second;
        EXPECT_EQ(e->name(), "vertex") << spec;
        auto r = e->encode(ops, cb);
        ASSERT_TRUE(r.has_value()) << r.error();
        ASSERT_TRUE(std::holds_alternative<core::convert::VertexArrays>(*r)) << spec;
        // The expected arrays come from the direct core call on the same operations, so this
        // checks that the Python route changes nothing, not the vertex values themselves.
        EXPECT_EQ(std::get<core::convert::VertexArrays>(*r), ops.to_vertex_arrays()) << spec;
        const std::vector<std::pair<double, std::string>> want = {{0.0, "vertex: encode"}, {1.0, "vertex: done"}};
        EXPECT_EQ(cb.reports, want);
    }
}

TEST_F(PythonEncoderTest, TextureSpecEncodesItsSizeAtRadiusZero) {
    core::Ops ops;
    ops.move_to(1, 1.5, 0);
    const std::vector<std::uint8_t> b{200};
    // One power byte, 200, covers the scan from x = 1 to x = 2 at y = 1.5. At 10 pixels per unit
    // the 40 by 20 texture spans 4 by 2 units, so the scan lies inside it.
    ops.scan_to(2, 1.5, 0, core::PowerValues::copy_of(std::span<const std::uint8_t>(b)));
    // The second spec mixes integers and floats in its pairs; both spellings must convert to the
    // same core numbers.
    for (const char* spec : {"TextureSpec(40, 20, (10, 10), (0, 0))", "SubTexture(40, 20, (10.0, 10), (0, 0.0))"}) {
        Recorder cb;
        auto e = kelvane::test::guarded([&] { return core_encoder(spec); });
        ASSERT_TRUE(e) << take_error().second;
        EXPECT_EQ(e->name(), "texture") << spec;
        auto r = e->encode(ops, cb);
        ASSERT_TRUE(r.has_value()) << r.error();
        // Points into `r`, so it is valid only while `r` lives; it is null if the output is
        // another variant.
        const auto* t = std::get_if<core::convert::Texture>(&*r);
        ASSERT_TRUE(t) << spec;
        EXPECT_EQ(t->width_px, 40u);
        EXPECT_EQ(t->height_px, 20u);
        EXPECT_EQ(*t, (core::convert::TextureSpec{40, 20, {10, 10}, {0, 0}}.encode(ops, Recorder{}).value()));
        const std::vector<std::pair<double, std::string>> want = {{0.0, "texture: encode"}, {1.0, "texture: done"}};
        EXPECT_EQ(cb.reports, want);
    }
    // Another spec's fields reach the encoder: a shifted origin paints nothing at row 5.
    auto e = kelvane::test::guarded([&] { return core_encoder("TextureSpec(40, 20, (10, 10), (5, 0))"); });
    ASSERT_TRUE(e);
    Recorder cb;
    const auto out = e->encode(ops, cb);  // held: the texture is read from it below
    ASSERT_TRUE(out.has_value()) << out.error();
    // With the origin at x = 5 the scan lies 4 to 3 units left of the texture's edge, so all 40 *
    // 20 = 800 pixels stay zero.
    EXPECT_EQ(std::get<core::convert::Texture>(*out).power_texture, std::vector<std::uint8_t>(800, 0));
}

// The properties of the preview outputs, read from Python.
TEST_F(PythonEncoderTest, PreviewOutputsReadFromPython) {
    using Out = core::convert::EncodeOutput;
    core::convert::VertexArrays va;
    va.travel_verts = {0, 0, 0, 1, 1, 1};
    // Each check is one Python expression over `o`. A property that does not apply to the variant
    // must read as None, not raise. Each read of power_texture builds a new bytes object. The last
    // width is the largest unsigned 32-bit value, which a signed conversion would turn negative;
    // its height of 0 goes with an empty buffer.
    const std::pair<Out, const char*> cases[] = {
        {Out(std::in_place_type<core::convert::VertexArrays>, va),
         "(o.variant, repr(o), o.repr, o.width_px, o.height_px, o.power_texture, o.text) == "
         "('VertexArrays', 'EncodeOutput.VertexArrays', '<VertexArrays>', None, None, None, None)"},
        {Out(std::in_place_type<core::convert::Texture>, core::convert::Texture{3, 2, {0, 1, 2, 253, 254, 255}}),
         "(o.variant, repr(o), o.repr, o.width_px, o.height_px, o.power_texture, o.text, o.op_to_machine_code) == "
         "('Texture', 'EncodeOutput.Texture(3x2)', None, 3, 2, bytes([0, 1, 2, 253, 254, 255]), None, None) "
         "and type(o.power_texture) is bytes and o.power_texture is not o.power_texture"},
        {Out(std::in_place_type<core::convert::Texture>, core::convert::Texture{4294967295u, 0, {}}),
         "repr(o) == 'EncodeOutput.Texture(4294967295x0)' and o.width_px == 4294967295 and o.power_texture == b''"},
    };
    for (const auto& [value, check] : cases) {
        auto ok = kelvane::test::guarded([&, check = check] {
            bind::Ref o = pyconv::wrap_output(std::make_shared<const Out>(value));
            bind::Ref globals = bind::own(PyDict_New());
            bind::check_status(PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()));
            bind::check_status(PyDict_SetItemString(globals.get(), "o", o.get()));
            bind::Ref r = bind::own(PyRun_String(check, Py_eval_input, globals.get(), globals.get()));
            // The inner bool is the outcome of the check, while an empty optional means that
            // something threw, so the two asserts below can report them apart.
            return std::optional<bool>(r.get() == Py_True);
        });
        ASSERT_TRUE(ok) << take_error().second;
        EXPECT_TRUE(*ok) << check;
    }
}

TEST_F(PythonEncoderTest, ViewSpecEncodesAsTheViewVariant) {
    core::Ops ops;
    ops.move_to(0, 1, 0);
    ops.set_power(1.0);
    ops.line_to(5, 1, 0);
    // Two pixels per unit over the area from (0, 0) to (5, 3) give the 10 by 6 image expected
    // below. Entry k of the first colour table has k as its red byte, so a pixel's red value shows
    // which entry painted it.
    constexpr const char* args = "((2, 2), (0, 0, 5, 3), bytes(4), bytes(4), bytes(4), "
                                 "[bytes([k, 0, 0, 255]) for k in range(256)], [bytes(4)] * 256)";
    // The second text builds a subclass inside the expression itself; the same argument list is
    // then appended to either class to form the call.
    for (const std::string cls : {"ViewSpec", "type('SubView', (ViewSpec,), {})"}) {
        const Recorder cb;
        auto e = kelvane::test::guarded([&] { return core_encoder((cls + args).c_str()); });
        ASSERT_TRUE(e) << take_error().second;
        EXPECT_EQ(e->name(), "view");
        // The cast reaches the converted spec directly, so its colour table can be checked before
        // anything is drawn.
        const auto* view = dynamic_cast<const core::convert::ViewSpecEncoder*>(e.get());
        ASSERT_TRUE(view);
        EXPECT_EQ(view->spec().cut_lut[200], (core::convert::Colour{200, 0, 0, 255}));
        auto r = e->encode(ops, cb);
        ASSERT_TRUE(r.has_value()) << r.error();
        // Pins the position of the view result in the output variant as well as its type.
        ASSERT_EQ(r->index(), 3u);
        const auto& out = std::get<core::convert::RenderResult>(*r);
        EXPECT_EQ(out.width, 10u);
        EXPECT_EQ(out.height, 6u);
        // Four bytes per pixel: index 4 * (4 * 10 + 5) = 180 is the red byte. Full power 1.0
        // selects entry 255, whose red is 255.
        EXPECT_EQ(out.bitmap[4 * (4 * 10 + 5)], 255);  // row 4 (y = 1 mm), column 5: cut_lut[255]
        // Unlike the other specs, the view encoder sends no progress messages, even though it is
        // given the recorder.
        EXPECT_TRUE(cb.reports.empty());
        const bool repr_ok = kelvane::test::guarded([&] {
            // Moves the output out of `r`. `out` refers into `r`, so the pixel checks have to come
            // before this.
            bind::Ref o = pyconv::wrap_output(std::make_shared<const core::convert::EncodeOutput>(std::move(*r)));
            bind::Ref text = bind::own(PyObject_Repr(o.get()));
            EXPECT_STREQ(PyUnicode_AsUTF8(text.get()), "EncodeOutput.View(10x6)");
            bind::Ref variant = bind::own(PyObject_GetAttrString(o.get(), "variant"));
            EXPECT_STREQ(PyUnicode_AsUTF8(variant.get()), "View");
            bind::Ref width = bind::own(PyObject_GetAttrString(o.get(), "width_px"));
            // The view is 10 pixels wide, yet width_px reads as None: for this variant the size
            // shows only in the repr.
            EXPECT_EQ(width.get(), Py_None);
            return true;
        });
        EXPECT_TRUE(repr_ok) << take_error().second;
    }
}

}  // namespace

}  // namespace test_python_encoder
