#include <gtest/gtest.h>

#include <string>

#include "python/bind/bind.hpp"
#include "python/bind/record.hpp"
#include "pending_error.hpp"

namespace test_record {

namespace bind = kelvane::python::bind;

namespace {

struct Knobs {
    double limit = 0;
    double step = 0;
};

constexpr bind::Row<Knobs> k_rows[] = {
    bind::arg_row<double, &Knobs::limit>("limit", nullptr, "Largest value,\nin mm."),
    bind::arg_row<double, &Knobs::step>("step", "0.5", "Step in mm.").param_text("Step, as the second door words it.", 1),
};

}  // namespace

// A door picks its rows in its own order and its own wording; the lines keep their places around the
// summary, the closing lines and the paragraph after them.
TEST(Door, TextFromRowsInEachDoorsOrderAndWording) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {bind::Door("first").fields(k_rows).summary("Summary.").text(),
         "first(limit, step=0.5)\n--\n\nSummary.\n\n:param limit: Largest value, in mm.\n:param step: Step in mm."},
        {bind::Door("second")
             .param({"$self"})
             .fields(k_rows, 0, 1)
             .wording(1)
             .fields(k_rows, 1)
             .param({"progress", "None", "A callable."})
             .summary("Summary.")
             .closing(":returns: None.")
             .after("After.")
             .text(),
         "second($self, limit, step=0.5, progress=None)\n--\n\nSummary.\n\n:param limit: Largest value, in mm.\n"
         ":param step: Step, as the second door words it.\n:param progress: A callable.\n:returns: None.\n\nAfter."},
        {bind::Door("pkg.mod.Knobs")
             .fields(k_rows, 1, 2, true)
             .fields(k_rows, 0, 1)
             .without_field_lines()
             .summary("S.")
             .text(),
         "Knobs(step, limit)\n--\n\nS."},
    };
    for (const Case& c : cases) EXPECT_EQ(std::string(c.text), c.expected);
}

namespace {

bind::Out scaled(const bind::Call& a) { return a.get<double>(0) * a.get<double>(1, 2.0); }

constexpr bind::Param k_x{"x", nullptr, "A value."};

// Two rows of one body under two names, one parameter without a line, a closing line on one row only.
constexpr bind::Function k_functions[] = {
    bind::function<scaled>("scaled", {k_x, {"factor", "2.0", "Multiplier,\nplain."}}, "Scale a value.",
                           ":returns: The product."),
    bind::function<scaled, 1>("times", {k_x, {"factor", nullptr, nullptr}}, "The same product."),
};

std::string call_text(PyObject* f, const char* code) {
    bind::Ref globals = bind::Ref::steal(PyDict_New());
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    PyDict_SetItemString(globals.get(), "f", f);
    bind::Ref r = bind::Ref::steal(PyRun_String(code, Py_eval_input, globals.get(), globals.get()));
    if (!r) return "error: " + kelvane::test::take_error().second;
    bind::Ref s = bind::Ref::steal(PyObject_Repr(r.get()));
    return PyUnicode_AsUTF8(s.get());
}

}  // namespace

// Each row's text signature and docstring come from its parameters; the body is registered under the
// row's name and reads the arguments the signature names.
TEST(Function, RowsGiveTheSignatureDocstringAndRegistration) {
    bind::Module m = bind::Module::create("kelvane_test_function_rows");
    bind::define(m, k_functions);
    bind::Ref scaled_fn = m.attr("scaled"), times_fn = m.attr("times");
    EXPECT_EQ(call_text(scaled_fn.get(), "f.__doc__"),
              "'Scale a value.\\n\\n:param x: A value.\\n:param factor: Multiplier,\\nplain.\\n"
              ":returns: The product.'");
    EXPECT_EQ(call_text(scaled_fn.get(), "f.__text_signature__"), "'(x, factor=2.0)'");
    EXPECT_EQ(call_text(times_fn.get(), "f.__doc__"), "'The same product.\\n\\n:param x: A value.'");
    EXPECT_EQ(call_text(times_fn.get(), "f.__text_signature__"), "'(x, factor)'");
    EXPECT_EQ(call_text(scaled_fn.get(), "f(3)"), "6.0");
    EXPECT_EQ(call_text(times_fn.get(), "f(factor=4, x=0.5)"), "2.0");
    EXPECT_EQ(call_text(times_fn.get(), "f(1)"), "error: times() missing required argument 'factor' (pos 2)");
    EXPECT_EQ(call_text(m.get(), "f.__all__"), "['scaled', 'times']");
}

}  // namespace test_record
