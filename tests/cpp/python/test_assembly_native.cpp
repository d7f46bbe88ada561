// The native face of kelvane.ops.assembly: the Assembler wrapper's conversion into engine assemblers,
// progress events as dictionaries, and outputs with warnings and effects as the engine makes them.
#include <gtest/gtest.h>

#include <string>

#include "ops/assembly/custom.hpp"
#include "ops/assembly/frame.hpp"
#include "ops/assembly/helix.hpp"
#include "pending_error.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/assembly/assembly.hpp"

namespace test_assembly_native {

namespace bind = kelvane::python::bind;
namespace py = kelvane::python::ops::assembly;
namespace core = kelvane::ops::assembly;
using kelvane::test::take_error;

namespace {

class AssemblyNative : public kelvane::test::WithPackage {};

// Runs `setup` (statements), then returns the value of `expr`, with the assembly modules in scope.
bind::Ref eval(const char* setup, const char* expr) {
    // Shared by all calls, so the imports run once and any name a setup assigns stays visible to
    // later tests. The runner's main does not finalize the interpreter, so it still exists when
    // this reference is dropped at exit.
    static bind::Ref globals;
    if (!globals) {
        globals = bind::Ref::steal(PyDict_New());
        PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
        bind::Ref r = bind::Ref::steal(PyRun_String(
            "import kelvane.ops.assembly as A\nfrom kelvane.ops.assembly.frame import FrameSpec\n"
            "from kelvane.ops.assembly.helix import HelixSpec\nfrom kelvane.ops.assembly.custom import CustomSpec\n"
            "class MyFrame(FrameSpec):\n    pass\n",
            Py_file_input, globals.get(), globals.get()));
        if (!r) PyErr_Print();
    }
    // An empty setup is valid input and runs no statements. If a setup raises, the error is
    // printed and the expression is evaluated all the same.
    bind::Ref r = bind::Ref::steal(PyRun_String(setup, Py_file_input, globals.get(), globals.get()));
    if (!r) PyErr_Print();
    r = bind::Ref::steal(PyRun_String(expr, Py_eval_input, globals.get(), globals.get()));
    // Printing also clears the exception, so after a null result from here take_error finds
    // nothing pending.
    if (!r) PyErr_Print();
    return r;
}

std::string repr(PyObject* o) {
    bind::Ref s = bind::Ref::steal(PyObject_Repr(o));
    return PyUnicode_AsUTF8(s.get());
}

// Null can mean two things: the expression itself raised, with its error already printed and
// cleared, or the conversion was refused, with its error still pending. Callers that check the
// error rely on the second. The Python wrapper is released on return, so the assertions examine an
// engine object that has outlived it.
std::unique_ptr<core::Assembler> convert(const char* expr) {
    bind::Ref a = eval("", expr);
    if (!a) return nullptr;
    return kelvane::test::guarded([&] { return py::into_core(a.get()); });
}

}  // namespace

TEST_F(AssemblyNative, IntoCoreMatchesTheSpecClasses) {
    // A subclass instance is used, so conversion has to accept more than the exact class.
    auto frame = convert("A.Assembler(MyFrame(2.0, 'outside', 1.0, 0.5, False))");
    ASSERT_TRUE(frame) << take_error().second;
    EXPECT_EQ(frame->name(), "frame");
    EXPECT_TRUE(frame->whole_part_only());
    // The lookup gives null when the assembler holds another spec type, so it is checked before
    // being dereferenced.
    const auto* spec = frame->as_any().get<core::FrameSpec>();
    ASSERT_NE(spec, nullptr);
    // The two sides order their fields differently: Python passes 2.0 before 'outside', while the
    // engine record begins with the text.
    EXPECT_EQ(*spec, (core::FrameSpec{"outside", 2.0, 1.0, 0.5, false}));

    auto custom = convert("A.Assembler(CustomSpec(['M3', 'G4 P1']))");
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->as_any().get<core::CustomSpec>()->lines, (std::vector<std::string>{"M3", "G4 P1"}));
    EXPECT_FALSE(custom->is_scalable());

    // The match is exact, unlike the adaptive spec's: only upper-case 'CCW' gives
    // counter-clockwise, and lower-case 'ccw' becomes clockwise.
    for (const auto& [text, dir] : {std::pair{"'CCW'", core::HelixDirection::CCW}, std::pair{"'ccw'", core::HelixDirection::CW},
                                    std::pair{"'CW'", core::HelixDirection::CW}}) {
        const std::string code = std::string("A.Assembler(HelixSpec((1.0, 2.0), 3.0, 0.0, -1.0, 0.5, ") + text + ", 0.2))";
        auto helix = convert(code.c_str());
        ASSERT_TRUE(helix);
        const auto* h = helix->as_any().get<core::HelixSpec>();
        ASSERT_NE(h, nullptr);
        // The single 3.0 passed from Python fills two neighbouring fields of the engine record,
        // and the remaining values follow in the same order.
        EXPECT_EQ(*h, (core::HelixSpec{{{1.0, 2.0}, 3.0, 3.0, 0.0, -1.0, 0.5, dir, 0.2}})) << text;
        EXPECT_EQ(helix->name(), "helix");
    }
}

TEST_F(AssemblyNative, IntoCoreRefusesOtherObjects) {
    // The wrapper accepts any object when it is built, so 42 is refused only on conversion, with a
    // message naming its type.
    EXPECT_FALSE(convert("A.Assembler(42)"));
    EXPECT_EQ(take_error(), (std::pair<std::string, std::string>{"TypeError", "Unknown assembler spec type: int"}));
    // A valid spec without the Assembler wrapper around it is refused too.
    EXPECT_FALSE(convert("FrameSpec()"));
    EXPECT_EQ(take_error().first, "TypeError");
}

TEST_F(AssemblyNative, ProgressEventsAsDictionaries) {
    // The 5 in the dictionary is the length of this vector, while 120 is passed through as the
    // total. The nodes themselves do not appear in it.
    core::OpsChunk chunk{120, std::vector<kelvane::ops::OpNode>(5, kelvane::ops::OpNode::line_to({1, 2, 3}))};
    bind::Ref d = kelvane::test::guarded([&] { return py::progress_event_to_py(std::move(chunk)); });
    ASSERT_TRUE(d);
    // A dictionary's repr follows insertion order, so this fixes the order of the keys as well as
    // their values.
    EXPECT_EQ(repr(d.get()), "{'kind': 'ops', 'ops_count': 5, 'ops_total': 120}");
    d = kelvane::test::guarded([&] { return py::progress_event_to_py(core::StepStart{3, "region 1"}); });
    EXPECT_EQ(repr(d.get()), "{'kind': 'step_start', 'step_index': 3, 'label': 'region 1'}");
    d = kelvane::test::guarded([&] { return py::progress_event_to_py(core::StepEnd{3}); });
    EXPECT_EQ(repr(d.get()), "{'kind': 'step_end', 'step_index': 3}");
}

TEST_F(AssemblyNative, OutputsWithWarningsAndEffects) {
    core::AssemblyOutput out;
    out.warnings.push_back({core::AssemblyWarningKind::FACE_FAILED, "1", "contour error: x", std::nullopt});
    // The quote in the face id tests escaping, and the region 3 contrasts with the first warning,
    // which has none.
    out.warnings.push_back({core::AssemblyWarningKind::REGION_FAILED, "a\"b", "r", 3});
    // The effects are optional, so an empty list must be created before anything can be appended
    // to it.
    out.material_effects.emplace();
    out.material_effects->push_back(kelvane::ops::material::VectorEffect{{{{0, 0}, {1, 0}, {0, 1}}}, {}, {}});
    bind::Ref o = kelvane::test::guarded([&] { return bind::wrap(out); });
    ASSERT_TRUE(o);
    bind::Ref g = eval("", "A");
    ASSERT_TRUE(g);
    // A separate namespace keeps the C++-made object out of the globals that eval shares between
    // tests.
    bind::Ref ns = bind::Ref::steal(PyDict_New());
    PyDict_SetItemString(ns.get(), "A", g.get());
    PyDict_SetItemString(ns.get(), "o", o.get());
    PyDict_SetItemString(ns.get(), "__builtins__", PyEval_GetBuiltins());
    auto check = [&](const char* expr) {
        bind::Ref r = bind::Ref::steal(PyRun_String(expr, Py_eval_input, ns.get(), ns.get()));
        if (!r) PyErr_Print();
        return r ? repr(r.get()) : std::string("<error>");
    };
    // Compares by identity, so each read must hand out the enum member itself and not an equal
    // copy.
    EXPECT_EQ(check("o.warnings[0].kind is A.AssemblyWarningKind.FACE_FAILED and o.warnings[0].kind is "
                    "o.warnings[0].kind"),
              "True");
    EXPECT_EQ(check("repr(o.warnings[0])"), "'AssemblyWarning(kind=face_failed, face_id=\"1\", region=None)'");
    // The text is escaped twice. The warning's own repr turns a"b into a\"b, and the repr taken by
    // check then doubles the backslash and adds the outer single quotes.
    EXPECT_EQ(check("repr(o.warnings[1])"),
              "'AssemblyWarning(kind=region_failed, face_id=\"a\\\\\"b\", region=Some(3))'");
    EXPECT_EQ(check("(o.warnings[1].region, o.warnings[1].detail, o.warnings[1].face_id)"), "(3, 'r', 'a\"b')");
    EXPECT_EQ(check("type(o.material_effects[0]).__name__"), "'VectorEffect'");
    // Each read builds a new list, so changing one from Python does not alter what the next read
    // returns.
    EXPECT_EQ(check("o.warnings is o.warnings"), "False");
}

}  // namespace test_assembly_native
