/*
 * Exercises the binding layer against a live interpreter: C++ failures become Python exceptions,
 * Python calls become typed C++ arguments, and classes, enumerations and lists cross between the
 * two sides. Code that may throw runs inside bind::guard, which turns the failure into a pending
 * Python error and returns the fallback passed as its last argument. take_error then reads that
 * error and clears it. Each provoked failure is therefore followed by take_error, because an error
 * left pending would disturb later Python calls.
 */
#include <gtest/gtest.h>

#include <array>
#include <new>
#include <stdexcept>

#include "python/bind/bind.hpp"
#include "pending_error.hpp"

namespace test_bind {

using namespace kelvane;
namespace bind = kelvane::python::bind;
using kelvane::test::take_error;

namespace {

// Evaluates a single expression, not statements, in a fresh namespace. The caller receives a new
// reference that it must own, or null with the error pending.
PyObject* run(const char* code) {
    bind::Ref globals = bind::Ref::steal(PyDict_New());
    // PyEval_GetBuiltins returns a borrowed reference and PyDict_SetItemString takes its own, so
    // there is nothing to release here.
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    return PyRun_String(code, Py_eval_input, globals.get(), globals.get());
}

}  // namespace

// The table pins both the class and the full text for each factory. Cancellation maps to
// KeyboardInterrupt, which does not derive from Exception, so Python code with a plain "except
// Exception" does not swallow it. The value, runtime and memory errors pass their text through
// without a prefix.
TEST(ErrorMapping, EveryVariantHasItsClassAndMessage) {
    struct Case {
        KelvaneError e;
        const char* cls;
        const char* msg;
    } cases[] = {
        {KelvaneError::svg_parse_error("x"), "ValueError", "failed to parse SVG: x"},
        {KelvaneError::svg_invalid_path("x"), "ValueError", "invalid SVG path data: x"},
        {KelvaneError::svg_empty_path(), "ValueError", "SVG path data is empty"},
        {KelvaneError::empty_geometry(), "RuntimeError", "geometry is empty"},
        {KelvaneError::degenerate_geometry("x"), "RuntimeError", "degenerate geometry: x"},
        {KelvaneError::invalid_polygon(2), "ValueError", "polygon must have at least 3 vertices, got 2"},
        {KelvaneError::contour_error("x"), "ValueError", "contour error: x"},
        {KelvaneError::unknown_command_type(-1), "TypeError", "unknown command type: -1"},
        {KelvaneError::invalid_command("x"), "ValueError", "invalid command: x"},
        {KelvaneError::serialization_error("x"), "ValueError", "serialization error: x"},
        {KelvaneError::multi_axis({3}), "ValueError", "AxisRepr(3) combines multiple axes, expected a single axis"},
        {KelvaneError::not_single_axis({3}), "ValueError", "AxisRepr(3) is not a single axis"},
        {KelvaneError::nesting_error("x"), "RuntimeError", "nesting error: x"},
        {KelvaneError::image_error("x"), "RuntimeError", "image error: x"},
        {KelvaneError::clipping_error("x"), "RuntimeError", "clipping error: x"},
        {KelvaneError::fitting_error("x"), "RuntimeError", "fitting error: x"},
        {KelvaneError::resume_point_not_found("x"), "ResumePointNotFoundError",
         "resume point not found: x"},
        {KelvaneError::cancelled(), "KeyboardInterrupt", "cancelled"},
        {KelvaneError::routing_error("x"), "RoutingError", "routing error: x"},
        {KelvaneError::internal_error("x"), "RuntimeError", "internal error: x"},
        {KelvaneError::value_error("x y"), "ValueError", "x y"},
        {KelvaneError::runtime_error("x y"), "RuntimeError", "x y"},
        {KelvaneError::memory_error("x y"), "MemoryError", "x y"},
    };
    for (const Case& c : cases) {
        // This only sets the pending error and throws nothing, so no guard is needed around it.
        bind::set_kelvane_error(c.e);
        auto [cls, msg] = take_error();
        EXPECT_EQ(cls, c.cls) << c.msg;
        EXPECT_EQ(msg, c.msg);
    }
}

TEST(ErrorMapping, CustomClassesAreCreatedOnceAndDeriveFromRuntimeError) {
    PyObject* a = bind::routing_error_type();
    // Identity matters: an except clause holding the first class would miss an error raised with a
    // second class of the same name.
    EXPECT_EQ(a, bind::routing_error_type());
    EXPECT_TRUE(PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(a), reinterpret_cast<PyTypeObject*>(PyExc_RuntimeError)));
    bind::Ref mod = bind::Ref::steal(PyObject_GetAttrString(bind::pipeline_cancelled_type(), "__module__"));
    EXPECT_STREQ(PyUnicode_AsUTF8(mod.get()), "kelvane.pipeline.execute");
    bind::Ref doc = bind::Ref::steal(PyObject_GetAttrString(a, "__doc__"));
    EXPECT_TRUE(PyUnicode_Check(doc.get()));
}

// Four kinds of failure are thrown through guard: an allocation failure, a standard exception
// whose what() becomes the message, a value of a non-exception type, and an unwrapped failed
// Result, which keeps the class and text of its KelvaneError.
TEST(Guard, MapsCppFailures) {
    // The cast gives the fallback the same type as the lambda's result, which a bare nullptr would
    // not have.
    auto f1 = bind::guard([]() -> PyObject* { throw std::bad_alloc(); }, static_cast<PyObject*>(nullptr));
    EXPECT_EQ(f1, nullptr);
    EXPECT_EQ(take_error().first, "MemoryError");
    bind::guard([]() -> PyObject* { throw std::runtime_error("boom"); }, static_cast<PyObject*>(nullptr));
    EXPECT_EQ(take_error(), (std::pair<std::string, std::string>{"RuntimeError", "boom"}));
    // An int does not derive from std::exception, so it needs handling of its own. Just the class
    // is checked here, not the wording.
    bind::guard([]() -> PyObject* { throw 42; }, static_cast<PyObject*>(nullptr));
    EXPECT_EQ(take_error().first, "RuntimeError");
    bind::guard([]() -> PyObject* { return bind::unwrap(Result<PyObject*>(fail(KelvaneError::cancelled()))); },
                static_cast<PyObject*>(nullptr));
    EXPECT_EQ(take_error(), (std::pair<std::string, std::string>{"KeyboardInterrupt", "cancelled"}));
}

namespace {

// Shows the three forms of parameter: required, with a default, and optional. An absent c adds 0
// to the sum.
bind::Out sample(const bind::Call& a) {
    double x = a.get<double>(0);
    // The default is written twice, here for the value and in the signature text for inspect, and
    // the two must agree.
    double y = a.get<double>(1, 10.0);
    auto z = a.get_optional<std::uint32_t>(2);
    return x + y + (z ? *z : 0);
}

}  // namespace

TEST(ArgParser, CPythonMessages) {
    // The module handle goes out of scope with the lambda, so the function's own reference is what
    // keeps it usable below.
    bind::Ref fn = bind::guard(
        [] {
            bind::Module m = bind::Module::create("kelvane_test_sample");
            // The function itself reads its arguments by position, so the names used for keywords
            // and in error messages come from this text. The part before the "--" line is the
            // signature that inspect reads, and "S." is the docstring.
            m.def<sample>("sample(a, b=10.0, c=None)\n--\n\nS.");
            return m.attr("sample");
        },
        bind::Ref());
    ASSERT_TRUE(fn);
    bind::Ref globals = bind::Ref::steal(PyDict_New());
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    PyDict_SetItemString(globals.get(), "f", fn.get());
    auto eval = [&](const char* code) { return bind::Ref::steal(PyRun_String(code, Py_eval_input, globals.get(), globals.get())); };
    // The rows cover the count and naming of arguments first, then their conversion. The parameter
    // c is a 32-bit unsigned value, so -1 and 2**40 both fail, each with its own message.
    struct Case {
        const char* code;
        const char* cls;
        const char* msg;
    } cases[] = {
        {"f()", "TypeError", "sample() missing required argument 'a' (pos 1)"},
        {"f(1, 2, 3, 4)", "TypeError", "sample() takes at most 3 positional arguments (4 given)"},
        {"f(1, d=2)", "TypeError", "'d' is an invalid keyword argument for sample()"},
        {"f(1, a=2)", "TypeError", "argument for sample() given by name ('a') and position (1)"},
        {"f('x')", "TypeError", "argument 'a': must be real number, not str"},
        {"f(1, c=-1)", "OverflowError", "can't convert negative int to unsigned"},
        {"f(1, c=2**40)", "OverflowError", "out of range integral type conversion attempted"},
        {"f(1, c=1.5)", "TypeError", "argument 'c': 'float' object cannot be interpreted as an integer"},
    };
    for (const Case& c : cases) {
        bind::Ref r = eval(c.code);
        EXPECT_FALSE(r) << c.code;
        auto [cls, msg] = take_error();
        EXPECT_EQ(cls, c.cls) << c.code;
        EXPECT_EQ(msg, c.msg) << c.code;
    }
    // The first call gives 1 + 10 + 2 = 13 with b left at its default, and the second gives 1 +
    // 0.5 = 1.5 with c absent.
    bind::Ref ok = eval("f(1, c=2) + f(a=1, b=0.5)");
    ASSERT_TRUE(ok);
    EXPECT_EQ(PyFloat_AsDouble(ok.get()), 13.0 + 1.5);
    bind::Ref sig = eval("str(__import__('inspect').signature(f))");
    ASSERT_TRUE(sig);
    EXPECT_STREQ(PyUnicode_AsUTF8(sig.get()), "(a, b=10.0, c=None)");
}

namespace {

struct Counter {
    int n = 0;
};

// The value 7 differs from the member's default of 0, so reading 7 later proves that this
// constructor ran.
Counter make_counter(PyTypeObject*, const bind::Call&) { return Counter{7}; }

}  // namespace

TEST(Classes, BorrowGuardsRefuseConflicts) {
    bind::Module m = bind::guard([] { return bind::Module::create("kelvane_test_mod"); }, bind::Module());
    ASSERT_TRUE(m.get());
    bind::guard([&] {
        bind::Class<Counter> c("kelvane_test_mod.Counter", "A counter.");
        c.init<make_counter>("Counter()");
        c.finish(m, "Counter");
        return 0;
    }, -1);
    // The result of the guard above is ignored, so a failed registration shows up here as a
    // pending error.
    ASSERT_FALSE(PyErr_Occurred());
    bind::Ref obj = bind::Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(bind::type_of<Counter>())));
    ASSERT_TRUE(obj);
    EXPECT_EQ(bind::value_of<Counter>(obj.get()).n, 7);
    {
        // The borrow guards last until the end of their block, and each conflicting guard is
        // created inside bind::guard so that its refusal comes back as -1 with an error pending.
        bind::Shared<Counter> r1(obj.get());
        bind::Shared<Counter> r2(obj.get());  // readers share
        EXPECT_EQ(bind::guard([&] { bind::Exclusive<Counter> w(obj.get()); return 0; }, -1), -1);
        EXPECT_EQ(take_error(), (std::pair<std::string, std::string>{"RuntimeError", "Already borrowed"}));
    }
    {
        // A writer shuts out readers too, and the message differs from the one a writer gets while
        // readers are active.
        bind::Exclusive<Counter> w(obj.get());
        w->n = 9;
        EXPECT_EQ(bind::guard([&] { bind::Shared<Counter> r(obj.get()); return 0; }, -1), -1);
        EXPECT_EQ(take_error(), (std::pair<std::string, std::string>{"RuntimeError", "Already mutably borrowed"}));
    }
    bind::Shared<Counter> after(obj.get());  // guards released
    // Reading 9 shows that the write reached the object Python holds and not a copy of it.
    EXPECT_EQ(after->n, 9);
    // Converter refuses other objects with the class name.
    bind::guard([&] { bind::convert_arg<bind::Shared<Counter>>(Py_None, "counter"); return 0; }, -1);
    EXPECT_EQ(take_error(), (std::pair<std::string, std::string>{
                                "TypeError", "argument 'counter': 'NoneType' object is not an instance of 'Counter'"}));
}

namespace {
enum class Style { Square = 0, Round = 1 };
}

TEST(Enumerations, SingletonsWithIntAndRepr) {
    // The variable is static because EnumSlot keeps a plain pointer to it, which must stay valid
    // after this test ends. The optional delays construction until it can happen inside the guard.
    static std::optional<bind::EnumType> style;
    bind::guard([&] {
        style.emplace("kelvane_test_mod.Style", nullptr,
                      std::initializer_list<bind::EnumMember>{{"SQUARE", 0}, {"ROUND", 1}}, true);
        // The slot links the C++ enum to its Python type, so it is filled before to_py and
        // convert_arg are used on Style.
        bind::EnumSlot<Style>::type = &*style;
        return 0;
    }, -1);
    ASSERT_FALSE(PyErr_Occurred());
    bind::Ref round = bind::guard([] { return bind::to_py(Style::Round); }, bind::Ref());
    ASSERT_TRUE(round);
    bind::Ref again = bind::guard([] { return bind::to_py(Style::Round); }, bind::Ref());
    // Both conversions must yield the very same object, so that Python code can compare members
    // with "is".
    EXPECT_EQ(round.get(), again.get());
    bind::Ref r = bind::Ref::steal(PyObject_Repr(round.get()));
    EXPECT_STREQ(PyUnicode_AsUTF8(r.get()), "Style.ROUND");
    bind::Ref i = bind::Ref::steal(PyNumber_Long(round.get()));
    EXPECT_EQ(PyLong_AsLong(i.get()), 1);
    bind::Ref name = bind::Ref::steal(PyObject_GetAttrString(round.get(), "name"));
    EXPECT_STREQ(PyUnicode_AsUTF8(name.get()), "ROUND");
    // Calling the type is refused, so Python code cannot make further members this way.
    EXPECT_EQ(bind::Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(style->type()))).get(), nullptr);
    EXPECT_EQ(take_error().first, "TypeError");
    // The fallback is Square while Round is expected, so a failed conversion cannot pass
    // unnoticed.
    Style s = bind::guard([&] { return bind::convert_arg<Style>(round.get(), "style"); }, Style::Square);
    EXPECT_EQ(s, Style::Round);
    // The number 1 is the value of Round, yet a plain int is not accepted in place of a member.
    bind::guard([&] { return bind::convert_arg<Style>(PyLong_FromLong(1), "style"); }, Style::Square);
    EXPECT_EQ(take_error(), (std::pair<std::string, std::string>{
                                "TypeError", "argument 'style': 'int' object is not an instance of 'Style'"}));
}

namespace {
// PyUnicode_AsUTF8 points into memory owned by the repr object, so the text is copied into the
// returned string before r releases it.
std::string repr_of(const bind::Ref& o) {
    bind::Ref r = bind::Ref::steal(PyObject_Repr(o.get()));
    return PyUnicode_AsUTF8(r.get());
}
}  // namespace

TEST(ResultLists, ItemsInOrderAndANullReferenceIsNone) {
    bind::Ref one = bind::Ref::steal(PyLong_FromLong(1));
    const std::vector<bind::Ref> held{one, bind::Ref(), one};
    bind::Ref list = bind::guard([&] { return bind::list_of(held); }, bind::Ref());
    ASSERT_TRUE(list);
    EXPECT_EQ(repr_of(list), "[1, None, 1]");  // never a null slot
    EXPECT_EQ(PyList_GET_ITEM(list.get(), 0), one.get());  // the held object itself
    const std::array<double, 2> xs{0.5, 2.0};
    // The optional second argument maps each element before it is converted, so 0.5 and 2.0 arrive
    // as 1.0 and 4.0.
    EXPECT_EQ(repr_of(bind::list_of(xs, [](double x) { return x * 2; })), "[1.0, 4.0]");
    EXPECT_EQ(repr_of(bind::list_of(std::vector<std::string>{})), "[]");
}

TEST(ResultLists, AnItemMayMoveOutOfItsRange) {
    std::vector<std::string> texts{"a", "b"};
    bind::Ref list = bind::guard([&] {
        // The lambda takes a non-const reference, so list_of has to hand over the elements
        // themselves. Working on copies would leave the strings in texts filled, which the last
        // check would notice.
        return bind::list_of(texts, [](std::string& t) { return bind::to_py(std::string(std::move(t))); });
    }, bind::Ref());
    EXPECT_EQ(repr_of(list), "['a', 'b']");
    EXPECT_TRUE(texts[0].empty() && texts[1].empty());
}

TEST(ResultLists, AFailingItemDropsTheListAndEveryItemMadeSoFar) {
    bind::Ref probe = bind::Ref::steal(PyList_New(0));
    // Items 0 and 1 each return another reference to probe, which raises its count by two before
    // item 2 fails. The count is back at this value only if the partly filled list let go of both.
    const Py_ssize_t before = Py_REFCNT(probe.get());
    const std::vector<int> items{0, 1, 2};
    bind::Ref list = bind::guard([&] {
        return bind::list_of(items, [&](int i) {
            if (i == 2) bind::raise(PyExc_MemoryError, "out of memory");
            return probe;
        });
    }, bind::Ref());
    EXPECT_FALSE(list);
    EXPECT_EQ(take_error(), (std::pair<std::string, std::string>{"MemoryError", "out of memory"}));
    EXPECT_EQ(Py_REFCNT(probe.get()), before);
}

TEST(Package, ImportsInsideEmbeddedInterpreter) {
    // Two-dimensional points are accepted here, and the missing third coordinate counts as 0 in
    // the result.
    bind::Ref r = bind::Ref::steal(run("__import__('kelvane').geo.shape.point.get_midpoint_3d((0, 0), (2, 2))"));
    ASSERT_TRUE(r) << take_error().second;
    bind::Ref s = bind::Ref::steal(PyObject_Repr(r.get()));
    EXPECT_STREQ(PyUnicode_AsUTF8(s.get()), "(1.0, 1.0, 0.0)");
}

}  // namespace test_bind
