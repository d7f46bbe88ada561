// The resume functions take their borrows after converting the arguments: a ClearedArea or Part held
// for writing by another call raises the toolkit's borrow error, and the ops and the tool stay as they were.
#include <gtest/gtest.h>

#include "ops/assembly/adaptive/tool.hpp"
#include "ops/part/cleared_area.hpp"
#include "pending_error.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/part/part.hpp"

namespace test_resume_borrows {

namespace bind = kelvane::python::bind;
using kelvane::test::take_error;

namespace {

using ResumeBorrows = kelvane::test::WithPackage;

constexpr const char* k_setup = R"(
from kelvane.ops import Ops
from kelvane.ops.assembly.adaptive.resume import try_resume, emit_resume_travel
from kelvane.ops.assembly.adaptive.tool import Tool
from kelvane.ops.part import Part
sq = [(0.0, 0.0), (40.0, 0.0), (40.0, 40.0), (0.0, 40.0)]
part = Part.from_polygons(sq, None, (40, 40), initial=[[(10, 10), (22, 10), (22, 22), (10, 22)]])
cleared = part.cleared
ops = Ops()
ops.move_to(1, 2, 3)
tool = Tool((16.0, 16.0, -5.0), 0.0, 3.0)
valid = [[(3, 3), (37, 3), (37, 37), (3, 37)]]
)";

struct Scene {
    bind::Ref globals;
    PyObject* get(const char* name) const { return PyDict_GetItemString(globals.get(), name); }
    // Runs one statement; the pending error ("<none>" when it succeeded).
    std::pair<std::string, std::string> run(const char* code) const {
        bind::Ref r = bind::Ref::steal(PyRun_String(code, Py_file_input, globals.get(), globals.get()));
        return take_error();
    }
    long ops_len() const { return static_cast<long>(PyObject_Length(get("ops"))); }
};

Scene make_scene() {
    Scene s{bind::Ref::steal(PyDict_New())};
    PyDict_SetItemString(s.globals.get(), "__builtins__", PyEval_GetBuiltins());
    EXPECT_EQ(s.run(k_setup).first, "<none>");
    return s;
}

const std::pair<std::string, std::string> k_reader_refused{"RuntimeError", "Already mutably borrowed"};

}  // namespace

TEST_F(ResumeBorrows, AHeldClearedAreaOrPartRefusesAndChangesNothing) {
    const Scene s = make_scene();
    using Tool = kelvane::ops::assembly::adaptive::Tool;
    const char* calls[] = {"try_resume(part, cleared, ops, tool, valid_tool_area=valid)",
                           "emit_resume_travel(part, ops, (30.0, 20.0, -5.0), cleared=cleared)"};
    for (const char* call : calls) {
        {
            bind::Exclusive<kelvane::ops::part::ClearedArea> writer(s.get("cleared"));
            EXPECT_EQ(s.run(call), k_reader_refused) << call;
        }
        {
            bind::Exclusive<kelvane::python::ops::part::PartObject> writer(s.get("part"));
            EXPECT_EQ(s.run(call), k_reader_refused) << call;
        }
        EXPECT_EQ(s.ops_len(), 1);
        EXPECT_EQ(bind::value_of<Tool>(s.get("tool")).pos, (kelvane::geo::Point3{16, 16, -5}));
    }
    // Released, the call goes through.
    EXPECT_EQ(s.run("assert try_resume(part, cleared, ops, tool, valid_tool_area=valid)").first, "<none>");
    EXPECT_NE(bind::value_of<Tool>(s.get("tool")).pos, (kelvane::geo::Point3{16, 16, -5}));
}

namespace {

// Every Part built from Python has the default face; an engine part without it (here a moved-from one,
// whose face table the library leaves empty) makes both resume functions refuse with "no default face",
// with or without a cleared area, and leaves ops and the tool alone.
TEST_F(ResumeBorrows, APartWithoutTheDefaultFaceIsRefused) {
    kelvane::ops::part::Part source;
    const kelvane::ops::part::Part keeper(std::move(source));
    if (source.face("") != nullptr) GTEST_SKIP() << "the moved-from part kept its faces";
    const Scene s = make_scene();
    const bind::Ref faceless = kelvane::python::ops::part::new_part(std::move(source));
    PyDict_SetItemString(s.globals.get(), "faceless", faceless.get());
    const std::pair<std::string, std::string> refused{"ValueError", "no default face"};
    for (const char* call : {"try_resume(faceless, cleared, ops, tool, valid_tool_area=valid)",
                             "emit_resume_travel(faceless, ops, (30.0, 20.0, -5.0))",
                             "emit_resume_travel(faceless, ops, (30.0, 20.0, -5.0), cleared=cleared)"}) {
        EXPECT_EQ(s.run(call), refused) << call;
        EXPECT_EQ(s.ops_len(), 1) << call;
        EXPECT_EQ(bind::value_of<kelvane::ops::assembly::adaptive::Tool>(s.get("tool")).pos,
                  (kelvane::geo::Point3{16, 16, -5}));
    }
}

}  // namespace

}  // namespace test_resume_borrows
