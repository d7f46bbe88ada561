#include <gtest/gtest.h>

#include <string>

#include "python/bind/bind.hpp"
#include "python/bind/record.hpp"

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

}  // namespace test_record
