// The borrow rules of the Python ClearedArea: while another call holds the tracker, an exclusive
// method raises "Already borrowed"; while a call holds it for writing, a shared method raises "Already
// mutably borrowed".  Nothing changes in either case.
#include <gtest/gtest.h>

#include "ops/part/cleared_area.hpp"
#include "pending_error.hpp"
#include "python/bind/bind.hpp"

namespace test_cleared_area_borrows {

namespace bind = kelvane::python::bind;
using kelvane::ops::part::ClearedArea;
using kelvane::test::take_error;

namespace {

using ClearedAreaBorrows = kelvane::test::WithPackage;

// A Python ClearedArea holding one 10 mm square.
bind::Ref make_tracker() {
    bind::Ref mod = bind::Ref::steal(PyImport_ImportModule("kelvane.ops.part.cleared_area"));
    EXPECT_TRUE(mod);
    bind::Ref cls = bind::Ref::steal(PyObject_GetAttrString(mod.get(), "ClearedArea"));
    bind::Ref initial = bind::Ref::steal(Py_BuildValue("[[(dd)(dd)(dd)(dd)]]", 0.0, 0.0, 10.0, 0.0, 10.0, 10.0, 0.0, 10.0));
    return bind::Ref::steal(PyObject_CallOneArg(cls.get(), initial.get()));
}

// Calls obj.name(*args) and reports the pending error ("<none>" when the call succeeded).
std::pair<std::string, std::string> call(PyObject* obj, const char* name, const char* format = nullptr, ...) {
    bind::Ref args;
    if (format) {
        va_list va;
        va_start(va, format);
        args = bind::Ref::steal(Py_VaBuildValue(format, va));
        va_end(va);
    } else {
        args = bind::Ref::steal(PyTuple_New(0));
    }
    bind::Ref method = bind::Ref::steal(PyObject_GetAttrString(obj, name));
    bind::Ref result = bind::Ref::steal(PyObject_CallObject(method.get(), args.get()));
    return take_error();
}

const std::pair<std::string, std::string> k_writer_refused{"RuntimeError", "Already borrowed"};
const std::pair<std::string, std::string> k_reader_refused{"RuntimeError", "Already mutably borrowed"};
const std::pair<std::string, std::string> k_ok{"<none>", ""};

}  // namespace

TEST_F(ClearedAreaBorrows, AHeldTrackerRefusesWhatTheRulesForbid) {
    bind::Ref t = make_tracker();
    ASSERT_TRUE(t) << take_error().second;
    {
        const bind::Shared<ClearedArea> reader(t.get());
        EXPECT_EQ(call(t.get(), "begin_batch"), k_writer_refused);
        EXPECT_EQ(call(t.get(), "cut", "([[(dd)(dd)(dd)]])", 20.0, 20.0, 30.0, 20.0, 30.0, 30.0), k_writer_refused);
        EXPECT_EQ(call(t.get(), "expand_step", "((dd)(dd)d)", 0.0, 0.0, 5.0, 0.0, 1.0), k_writer_refused);
        EXPECT_EQ(call(t.get(), "total_area"), k_ok);   // readers share
        EXPECT_EQ(reader->len(), 1u);
        EXPECT_FALSE(reader->batch_active());
    }
    {
        bind::Exclusive<ClearedArea> writer(t.get());
        EXPECT_EQ(call(t.get(), "total_area"), k_reader_refused);
        EXPECT_EQ(call(t.get(), "cut_area", "((dd)(dd)d)", 0.0, 0.0, 1.0, 0.0, 1.0), k_reader_refused);
        EXPECT_EQ(call(t.get(), "commit_batch"), k_writer_refused);
        EXPECT_EQ(PyObject_Length(t.get()), -1);
        EXPECT_EQ(take_error(), k_reader_refused);
        EXPECT_EQ(writer->len(), 1u);
    }
    EXPECT_EQ(call(t.get(), "cut", "([[(dd)(dd)(dd)]])", 20.0, 20.0, 30.0, 20.0, 30.0, 30.0), k_ok);
    EXPECT_EQ(PyObject_Length(t.get()), 2);
}

}  // namespace test_cleared_area_borrows
