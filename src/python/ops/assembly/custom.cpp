// kelvane.ops.assembly.custom: CustomSpec.
#include <string>
#include <vector>

#include "ops/assembly/custom.hpp"
#include "lib/quote.hpp"
#include "python/ops/assembly/assembly.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

// Defines the Python CustomSpec, a record of raw machine-code lines, and connects it to the
// Assembler. Construction reads the lines and refuses any that contains a line break, the slot's
// converter makes an engine assembler from the stored record, and the repr is put together from
// the quoted lines.
constexpr bind::Row<core::CustomSpec> k_custom_fields[] = {
    bind::row<bind::Seq<std::string>, &core::CustomSpec::lines>("lines", nullptr,
                                                               "Raw, unexpanded machine-code lines, one command each."),
};

core::CustomSpec make_custom(PyTypeObject*, const bind::Call& a) {
    const auto s = bind::read_record(a, k_custom_fields);
    // Keeps one entry equal to one command: "G0 X1\nG0 X2" is refused, and so is a lone trailing
    // "\r". An empty list or an empty line passes.
    for (const std::string& line : s.lines)
        if (line.find_first_of("\r\n") != std::string::npos)
            bind::raise(PyExc_ValueError, "custom line must not contain a line break");
    return s;
}

std::unique_ptr<core::Assembler> custom_into_core(PyObject* spec) {
    // The shared borrow is a temporary that lasts until make_assembler has returned, so the record
    // stays borrowed while it is being read.
    return core::make_assembler(*bind::Shared<core::CustomSpec>(spec));
}

std::string custom_text(const core::CustomSpec& s) {
    std::string text = "CustomSpec(lines=[";
    // The separator goes before every line but the first, so an empty list gives
    // CustomSpec(lines=[]).
    for (std::size_t i = 0; i < s.lines.size(); ++i) text += (i ? ", " : "") + ::kelvane::quoted(s.lines[i]);
    return text + "])";
}

}  // namespace

void fill_custom(bind::Module& m) {
    constexpr const char* name = "kelvane.ops.assembly.custom.CustomSpec";
    spec_class<core::CustomSpec, make_custom>(name, k_custom_fields,
                                              spec_door(name, k_custom_fields)
                                                  .summary("Parameters for the ``custom`` assembler: raw machine-code lines inserted\n"
                                                           "as they are.")
                                                  .text())
        .slot(Py_tp_repr, reinterpret_cast<void*>(&text_repr<core::CustomSpec, custom_text>))
        .finish(m);
    // Lets an Assembler that holds a CustomSpec, or an instance of a subclass, reach
    // custom_into_core.
    register_spec_slot(SpecSlot::Custom, bind::type_of<core::CustomSpec>(), custom_into_core);
}

}  // namespace kelvane::python::ops::assembly
