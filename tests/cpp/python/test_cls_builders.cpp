// The one-line class builders: attributes through a projection, read-write fields with a chosen
// converter, and const methods with converted arguments.
#include <gtest/gtest.h>

#include <optional>

#include "python/bind/bind.hpp"

namespace test_cls_builders {

namespace bind = kelvane::python::bind;
using kelvane::geo::Point3;

namespace {

struct Sample {
    Point3 at{1, 2, 3};
    bool flag = false;
    std::optional<std::int32_t> count;
    Point3 mid() const { return {at.x / 2, at.y / 2, at.z / 2}; }  // a new value each call
    double scaled(double k, double offset) const { return at.x * k + offset; }
    // The index is unsigned, so a negative Python number already fails in the conversion and never
    // reaches this check. An index above 2 gives an empty optional, which Python sees as None.
    std::optional<double> coordinate(std::uint64_t i) const {
        if (i > 2) return std::nullopt;
        return i == 0 ? at.x : i == 1 ? at.y : at.z;
    }
};

PyObject* sample_type() {
    // The class is built on the first call, and the static pointer hands the same type to later
    // calls.
    static PyObject* type = [] {
        bind::Module m = bind::Module::create("builders_test");
        bind::Class<Sample> c("builders_test.Sample", "A sample.");
        // A projection reads through two members, so z is s.at.z and has no storage of its own.
        // The options on count change the wording of its errors: a refused value is reported as
        // argument 'value' instead of 'count', and deletion as a property without a deleter.
        c.readonly<&Sample::at, &Point3::z>("z", "Through a member of a member.")
            .readonly<&Sample::mid, &Point3::x>("mid_x", "Through a member of a new value.")
            .field<&Sample::at, bind::Tuple<3>>("at", "Three numbers.")
            .field<&Sample::flag>("flag")
            .field<&Sample::count, void, bind::FieldErrors{.value_named = true, .no_deleter = true}>("count")
            .method<&Sample::scaled, double, double>("scaled($self, k, offset)\n--\n\nx·k + offset.")
            .method<&Sample::coordinate, std::uint64_t>("coordinate($self, i)\n--\n\nOne coordinate or None.");
        return reinterpret_cast<PyObject*>(c.finish(m, "Sample"));
    }();
    return type;
}

// Evaluates `code` with `s` bound to a new Sample; returns repr of the result or "Class: message".
std::string eval(const char* code) {
    // The class must exist before wrap can make an instance of it.
    sample_type();
    // Each call starts from a new Sample, so assignments in one snippet do not carry over to the
    // next.
    bind::Ref s = bind::wrap(Sample{});
    bind::Ref globals = bind::Ref::steal(PyDict_New());
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    PyDict_SetItemString(globals.get(), "s", s.get());
    // Py_file_input allows several statements but yields no value, so a snippet that should
    // succeed must store its result in the global r.
    bind::Ref out = bind::Ref::steal(PyRun_String(code, Py_file_input, globals.get(), globals.get()));
    if (!out) {
        PyObject *t, *v, *tb;
        // PyErr_Fetch clears the pending error and hands over its three references. Normalizing
        // may replace them, so they are put under ownership only afterwards.
        PyErr_Fetch(&t, &v, &tb);
        PyErr_NormalizeException(&t, &v, &tb);
        bind::Ref type = bind::Ref::steal(t), value = bind::Ref::steal(v), trace = bind::Ref::steal(tb);
        bind::Ref msg = bind::Ref::steal(PyObject_Str(value.get()));
        return std::string(reinterpret_cast<PyTypeObject*>(type.get())->tp_name) + ": " + PyUnicode_AsUTF8(msg.get());
    }
    // This reference is borrowed from the dictionary, so it is not wrapped in a Ref.
    PyObject* r = PyDict_GetItemString(globals.get(), "r");
    bind::Ref text = bind::Ref::steal(PyObject_Repr(r));
    return PyUnicode_AsUTF8(text.get());
}

}  // namespace

TEST(ClassBuilders, ReadonlyProjects) {
    EXPECT_EQ(eval("r = s.z"), "3.0");
    // The projection applies to the value mid() returns: x is 1, so half of it is 0.5.
    EXPECT_EQ(eval("r = s.mid_x"), "0.5");
    EXPECT_EQ(eval("s.z = 1"), "AttributeError: attribute 'z' of 'builders_test.Sample' objects is not writable");
}

TEST(ClassBuilders, FieldsConvertAndRefuseDeletion) {
    // Integers and booleans count as numbers, so True becomes 1.0. Reading z afterwards shows that
    // the projection follows the newly written field.
    EXPECT_EQ(eval("s.at = (4, 5.5, True); r = (s.at, s.z)"), "((4.0, 5.5, 1.0), 1.0)");
    EXPECT_EQ(eval("s.flag = True; r = s.flag"), "True");
    EXPECT_EQ(eval("del s.at"), "TypeError: cannot delete at");
    EXPECT_EQ(eval("del s.flag"), "TypeError: cannot delete flag");
    // The converter's own errors; a failed assignment leaves the value.
    EXPECT_EQ(eval("s.at = (1, 2)"), "ValueError: expected tuple of length 3, but got tuple of length 2");
    EXPECT_EQ(eval("s.at = [1, 2, 3]"), "TypeError: argument 'at': 'list' object is not an instance of 'tuple'");
    EXPECT_EQ(eval("s.flag = 1"), "TypeError: argument 'flag': 'int' object is not an instance of 'bool'");
    // The snippet catches the error itself, so the same object can be read again after the failed
    // assignment.
    EXPECT_EQ(eval("try:\n    s.at = (9, 9)\nexcept ValueError:\n    pass\nr = s.at"), "(1.0, 2.0, 3.0)");
    EXPECT_EQ(eval("try:\n    s.flag = 1\nexcept TypeError:\n    pass\nr = s.flag"), "False");
}

TEST(ClassBuilders, OptionalFieldsTakeNoneAndWordTheirRefusalsAsAsked) {
    EXPECT_EQ(eval("r = s.count"), "None");
    EXPECT_EQ(eval("s.count = 5; r = s.count"), "5");
    EXPECT_EQ(eval("s.count = 5; s.count = None; r = s.count"), "None");
    EXPECT_EQ(eval("s.count = 1.5"), "TypeError: argument 'value': 'float' object cannot be interpreted as an integer");
    // 2 ** 31 is 2147483648, one more than a signed 32-bit integer can hold. Comparing rfind at
    // position 0 with 0 tests the prefix alone.
    EXPECT_EQ(eval("s.count = 2 ** 31").rfind("OverflowError", 0), 0u);  // other errors pass unchanged
    EXPECT_EQ(eval("s.count = 5\ntry:\n    s.count = 'x'\nexcept TypeError:\n    pass\nr = s.count"), "5");
    EXPECT_EQ(eval("del s.count"), "AttributeError: property has no deleter");
}

TEST(ClassBuilders, ConstMethodsConvertTheirArguments) {
    // The sum is 1 * 2 + 0.5, with one argument passed by position and the other by name.
    EXPECT_EQ(eval("r = s.scaled(2, offset=0.5)"), "2.5");
    // Index 1 selects y, which is 2, and index 3 is out of range.
    EXPECT_EQ(eval("r = (s.coordinate(1), s.coordinate(3))"), "(2.0, None)");
    EXPECT_EQ(eval("s.coordinate(-1)").rfind("OverflowError", 0), 0u);
    EXPECT_EQ(eval("s.scaled('x', 1)").rfind("TypeError: argument 'k'", 0), 0u);
    EXPECT_EQ(eval("s.scaled(1)"), "TypeError: scaled() missing required argument 'offset' (pos 2)");
}

}  // namespace test_cls_builders
