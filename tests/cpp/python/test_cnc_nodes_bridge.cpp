// Node-request conversion under borrow conflicts, and completion records into Python.
#include <gtest/gtest.h>

#include "cnc/execution/records.hpp"
#include "pending_error.hpp"
#include "python/bind/bind.hpp"
#include "python/cnc/execution/nodes.hpp"
#include "python/cnc/execution/specs.hpp"
#include "python/ops/part/part.hpp"

namespace test_cnc_nodes_bridge {

namespace bind = kelvane::python::bind;
namespace ex = kelvane::python::cnc::execution;
namespace rt = kelvane::pipeline;
using kelvane::test::take_error;

namespace {

class CncBridge : public kelvane::test::WithPackage {
protected:
    // Evaluates an expression in a namespace that is set up on the first call and then kept.
    // Within one test, "part" and "payload" therefore name the same Python objects each time,
    // which the borrow checks depend on.
    bind::Ref eval(const char* code) {
        if (!globals_) {
            globals_ = kelvane::test::globals_after(
                "import kelvane.cnc.execution.specs as S\n"
                "from kelvane.ops.assembly import Assembler\n"
                "from kelvane.ops.assembly.frame import FrameSpec\n"
                "from kelvane.ops.part import Part\n"
                "from kelvane.pipeline.request import NodeRequest\n"
                "from kelvane.pipeline.stage import StageSpec\n"
                "part = Part.from_polygons([(0, 0), (4, 0), (4, 4)], [], (4.0, 4.0))\n"
                "payload = S.ComputePayload(Assembler(FrameSpec()))\n");
            EXPECT_TRUE(globals_) << take_error().second;
        }
        bind::Ref r = kelvane::test::eval_in(globals_, code);
        EXPECT_TRUE(r) << code << ": " << take_error().second;
        return r;
    }
    bind::Ref globals_;
};

TEST_F(CncBridge, BorrowedPartOrPayloadFailsTheConversionWithTheBorrowText) {
    bind::Ref part = eval("part");
    // The same request is converted three times, so the two refused attempts must leave it and its
    // part usable for the last one.
    bind::Ref request = eval("NodeRequest('k', 0, StageSpec.Compute(part, payload))");
    auto flag = std::make_shared<std::atomic<bool>>(false);
    {
        // A held reader is enough to refuse the conversion, since taking the workpiece out of the
        // part needs exclusive access.
        kelvane::python::ops::part::PartRead held(part.get());
        // The comma expression discards the converted request and yields true, so a false result
        // can only mean that the conversion failed.
        EXPECT_FALSE(kelvane::test::guarded([&] { return (ex::convert_node_request(request.get(), flag), true); }));
        EXPECT_EQ(take_error(), (std::pair<std::string, std::string>{"RuntimeError", "Already borrowed"}));
    }
    {
        // The reference returned by eval ends with this statement, but the payload stays alive
        // through globals_. The conversion only reads the payload, so it takes a writer to block
        // it.
        bind::Exclusive<ex::ComputePayloadValue> held(eval("payload").get());
        EXPECT_FALSE(kelvane::test::guarded([&] { return (ex::convert_node_request(request.get(), flag), true); }));
        EXPECT_EQ(take_error(), (std::pair<std::string, std::string>{"RuntimeError", "Already mutably borrowed"}));
    }
    // Both failures left the workpiece in place; now it converts and moves.
    EXPECT_TRUE(kelvane::test::guarded([&] { return (ex::convert_node_request(request.get(), flag), true); }));
    // The part was 4 x 4 mm, so a size of zero shows that the workpiece was moved out and not
    // copied.
    EXPECT_EQ(kelvane::python::ops::part::PartRead(part.get())->size_mm(), (kelvane::geo::Point2{0, 0}));
}

TEST_F(CncBridge, CompletedRecordsCarryOutputErrorAndKind) {
    // This record has an error and an output at once, and neither may hide the other on the Python
    // side.
    rt::CompletedNode both{"k", rt::PipelineError::other("late"), 7,
                           rt::SharedValue(rt::OwnedValue::of(kelvane::cnc::execution::AggregateOutput{{}, 1.5}))};
    bind::Ref r = ex::completed_node_from_core(std::move(both));
    ASSERT_TRUE(r);
    // The temporary that owns the output lives until the end of the whole expression, so its type
    // can still be used for the attribute lookup.
    bind::Ref type_name = bind::own(PyObject_GetAttrString(
        reinterpret_cast<PyObject*>(Py_TYPE(bind::own(PyObject_GetAttrString(r.get(), "output")).get())), "__name__"));
    EXPECT_STREQ(PyUnicode_AsUTF8(type_name.get()), "AggregateOutput");
    bind::Ref error = bind::own(PyObject_GetAttrString(r.get(), "error"));
    EXPECT_STREQ(PyUnicode_AsUTF8(error.get()), "late");
    bind::Ref kind = bind::own(PyObject_GetAttrString(r.get(), "error_kind"));
    bind::Ref kind_name = bind::own(PyObject_GetAttrString(kind.get(), "name"));
    EXPECT_STREQ(PyUnicode_AsUTF8(kind_name.get()), "OTHER");

    // A plain int is not an output the bridge turns into a Python object, so it arrives as None
    // and not as a failure. With no error in the record, error_kind is None as well.
    rt::CompletedNode other{"k", std::nullopt, 0, rt::SharedValue(rt::OwnedValue::of(42))};
    bind::Ref none = ex::completed_node_from_core(std::move(other));
    EXPECT_EQ(bind::own(PyObject_GetAttrString(none.get(), "output")).get(), Py_None);
    EXPECT_EQ(bind::own(PyObject_GetAttrString(none.get(), "error_kind")).get(), Py_None);
}

}  // namespace

}  // namespace test_cnc_nodes_bridge
