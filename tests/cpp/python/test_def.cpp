/*
 * Checks how a text signature at the head of a docstring drives argument handling for bound C++
 * functions. The first tests parse signatures directly and inspect names, required counts and
 * markers. The later ones register functions in a throwaway module, run short Python expressions
 * with the function bound to the name f, and compare the repr of the result or the class and
 * message of the error. A final group reads one record through two signatures to show where each
 * default comes from.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "python/bind/bind.hpp"
#include "pending_error.hpp"

namespace test_def {

namespace bind = kelvane::python::bind;
using kelvane::test::take_error;

namespace {

// Turns the exception into a null pointer and leaves the Python error pending, so a test can read
// it with take_error(). The parser returns a reference, and its address is still used after this
// call returns.
const bind::Signature* parse(const char* doc) {
    try {
        return &bind::Signature::parse(doc);
    } catch (const bind::Error&) {
        return nullptr;
    }
}

// Echoes its arguments: (a, b or None, rest as a tuple).
bind::Out echo(const bind::Call& a) {
    bind::Ref rest = bind::own(PyTuple_New(static_cast<Py_ssize_t>(a.rest().size())));
    for (std::size_t i = 0; i < a.rest().size(); ++i) {
        // PyTuple_SET_ITEM takes over a reference, while the arguments are only borrowed from the
        // caller. Without this increment the tuple would later release references it does not own.
        Py_INCREF(a.rest()[i]);
        PyTuple_SET_ITEM(rest.get(), static_cast<Py_ssize_t>(i), a.rest()[i]);
    }
    // An omitted b and an explicit None both arrive as an empty optional, because the signature's
    // default is None.
    const auto b = a.get_optional<double>(1);
    return bind::tuple_of(a.get<double>(0), b ? bind::to_py(*b) : bind::none(), rest);
}

double add(double x, double y) { return x + y; }

// Returns a new reference that the caller must take over, or null with the Python error still
// pending. The dictionary holds its own reference to f, so the caller's one is untouched.
PyObject* call(PyObject* f, const char* code) {
    bind::Ref globals = bind::Ref::steal(PyDict_New());
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    PyDict_SetItemString(globals.get(), "f", f);
    return PyRun_String(code, Py_eval_input, globals.get(), globals.get());
}

std::string repr_of(PyObject* o) {
    bind::Ref r = bind::Ref::steal(PyObject_Repr(o));
    // The text is copied into the returned string before r releases the object that owns the
    // characters.
    return PyUnicode_AsUTF8(r.get());
}

}  // namespace

TEST(Signature, ReadsNamesDefaultsAndMarkers) {
    // The defaults hold commas and brackets inside a tuple, a list and a quoted string. None of
    // them may end a parameter, so exactly five names must come out, of which the first two have
    // no default.
    const auto* s = parse("offset(polygon, offset, join=JoinStyle.MITER, limit=(2.0, [1, 2]), tag=\"a,b)\")\n--\n\nDoc.");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->name, "offset");
    EXPECT_EQ(s->params, (std::vector<std::string>{"polygon", "offset", "join", "limit", "tag"}));
    EXPECT_EQ(s->required, 2u);
    EXPECT_EQ(s->max_positional, 5u);
    EXPECT_FALSE(s->bound);

    s = parse("bezier_to($self, x, y, *, z=0.0)\n--\n\n");
    ASSERT_NE(s, nullptr);
    // $self marks the function as bound and is left out of the parameter names.
    EXPECT_TRUE(s->bound);
    EXPECT_EQ(s->params, (std::vector<std::string>{"x", "y", "z"}));
    // The bare star ends the positional part: x and y count, while z can be given by keyword only.
    EXPECT_EQ(s->max_positional, 2u);

    s = parse("transform_point($self, *args)\n--\n\n");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->var_positional);
    // *args is recorded as a flag and does not count toward the limit on positional parameters.
    EXPECT_EQ(s->max_positional, 0u);

    s = parse("copy()\n--\n\n");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->params.empty());
}

TEST(Signature, RefusesMalformedTexts) {
    // In order: no parameter list, an unclosed list, a required name after a default, double-star
    // keywords, a missing dash line, a name starting with a digit, a hyphen in a parameter, and a
    // repeated star.
    for (const char* doc : {"no parameters here", "f(a, b\n--\n\n", "f(a=1, b)\n--\n\n", "f(**kw)\n--\n\n",
                            "f(a)no dashes", "1f(a)\n--\n\n", "f(a-b)\n--\n\n", "f(*, *)\n--\n\n"}) {
        EXPECT_EQ(parse(doc), nullptr) << doc;
        EXPECT_EQ(take_error().first, "SystemError") << doc;
    }
}

TEST(Call, MessagesKeywordsAndRest) {
    bind::Module m = bind::Module::create("kelvane_test_def");
    m.def<echo>("echo(a, b=None, *rest)\n--\n\nEcho.");
    m.def<bind::pure<add, double, double>>("add(x, y)\n--\n\nSum.");
    // The index 1 makes this a different template instantiation from the line above, so the same
    // C++ function can carry a second name and signature. The plus() error case below checks that
    // the two do not mix.
    m.def<bind::pure<add, double, double>, 1>("plus(x, y)\n--\n\nThe same sum under another name.");
    bind::Ref echo_fn = m.attr("echo"), add_fn = m.attr("add"), plus_fn = m.attr("plus");

    bind::Ref r = bind::Ref::steal(call(echo_fn.get(), "f(1, 2, 3, 4)"));
    ASSERT_TRUE(r) << take_error().second;
    // The first two values fill a and b and become doubles, while 3 and 4 go to the rest tuple
    // untouched and so print as integers.
    EXPECT_EQ(repr_of(r.get()), "(1.0, 2.0, (3, 4))");
    r = bind::Ref::steal(call(echo_fn.get(), "f(b=5, a=1)"));
    ASSERT_TRUE(r) << take_error().second;
    EXPECT_EQ(repr_of(r.get()), "(1.0, 5.0, ())");
    // Keyword names that are equal but not the interned object.
    r = bind::Ref::steal(call(echo_fn.get(), "f(**{''.join(['a']): 7})"));
    ASSERT_TRUE(r) << take_error().second;
    EXPECT_EQ(repr_of(r.get()), "(7.0, None, ())");

    struct Case {
        PyObject* fn;
        const char* code;
        const char* cls;
        const char* msg;
    } cases[] = {
        {add_fn.get(), "f(1)", "TypeError", "add() missing required argument 'y' (pos 2)"},
        {add_fn.get(), "f(1, 2, 3)", "TypeError", "add() takes exactly 2 positional arguments (3 given)"},
        {add_fn.get(), "f(1, x=2)", "TypeError", "argument for add() given by name ('x') and position (1)"},
        {add_fn.get(), "f(1, z=2)", "TypeError", "'z' is an invalid keyword argument for add()"},
        {add_fn.get(), "f(1, 'a')", "TypeError", "argument 'y': must be real number, not str"},
        {plus_fn.get(), "f(1)", "TypeError", "plus() missing required argument 'y' (pos 2)"},
        {echo_fn.get(), "f()", "TypeError", "echo() missing required argument 'a' (pos 1)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.fn, c.code), nullptr) << c.code;
        const auto [cls, msg] = take_error();
        EXPECT_EQ(cls, c.cls) << c.code;
        EXPECT_EQ(msg, c.msg) << c.code;
    }
    r = bind::Ref::steal(call(plus_fn.get(), "f(1, 2)"));
    ASSERT_TRUE(r);
    EXPECT_EQ(repr_of(r.get()), "3.0");
    bind::Ref sig = bind::Ref::steal(PyObject_GetAttrString(plus_fn.get(), "__text_signature__"));
    EXPECT_EQ(repr_of(sig.get()), "'(x, y)'");
}

namespace {

// One record read by two doors with different parameter orders and defaults.
struct Knobs {
    bool flag = false;
    double step = -7.0;
    std::optional<double> limit = 3.0;
    std::int64_t count = 42;
};

// Fields are looked up by name, so the reader works for any parameter order. A read that finds no
// parameter, or finds the ellipsis default, leaves the field as it was.
Knobs read_knobs(const bind::Call& a) {
    Knobs k;
    a.read<bool>("flag", k.flag);
    a.read<double>("step", k.step);
    a.read<double>("limit", k.limit);
    a.read<std::int64_t>("count", k.count);
    return k;
}

bind::Out knobs(const bind::Call& a) {
    const Knobs k = read_knobs(a);
    return bind::tuple_of(k.flag, k.step, k.limit ? bind::to_py(*k.limit) : bind::none(), k.count);
}

}  // namespace

TEST(Call, RecordFieldsReadByNameTakeEachDoorsDefaults) {
    bind::Module m = bind::Module::create("kelvane_test_read");
    m.def<knobs>("knobs(step, flag=True, limit=None, count=-1)\n--\n\nAll literal defaults.");
    m.def<knobs, 1>("other(count=5, step=0.25, limit=...)\n--\n\nNo flag; limit's default is the record's.");
    bind::Ref a = m.attr("knobs"), b = m.attr("other");
    struct Case {
        PyObject* fn;
        const char* code;
        const char* result;
    } cases[] = {
        {a.get(), "f(1)", "(True, 1.0, None, -1)"},
        {a.get(), "f(1, False, 2, 3)", "(False, 1.0, 2.0, 3)"},
        {b.get(), "f()", "(False, 0.25, 3.0, 5)"},
        {b.get(), "f(limit=None, step=1e-3)", "(False, 0.001, None, 5)"},
    };
    for (const Case& c : cases) {
        bind::Ref r = bind::Ref::steal(call(c.fn, c.code));
        ASSERT_TRUE(r) << c.code << ": " << take_error().second;
        EXPECT_EQ(repr_of(r.get()), c.result) << c.code;
    }
    bind::Ref bad = bind::Ref::steal(call(b.get(), "f(step='x')"));
    EXPECT_FALSE(bad);
    EXPECT_EQ(take_error(), std::make_pair(std::string("TypeError"), std::string("argument 'step': must be real number, not str")));
}

}  // namespace test_def
