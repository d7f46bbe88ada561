// kelvane.ops.assembly.custom: CustomSpec.
#include <string>
#include <vector>

#include "ops/assembly/custom.hpp"
#include "python/bind/fields.hpp"
#include "lib/quote.hpp"
#include "python/ops/assembly/assembly.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

core::CustomSpec make_custom(PyTypeObject*, const bind::Call& a) {
    const auto s = bind::read_record<core::CustomSpec>(a, bind::field<bind::Seq<std::string>>("lines", &core::CustomSpec::lines));
    for (const std::string& line : s.lines)
        if (line.find_first_of("\r\n") != std::string::npos)
            bind::raise(PyExc_ValueError, "custom line must not contain a line break");
    return s;
}

std::unique_ptr<core::Assembler> custom_into_core(PyObject* spec) {
    return core::make_assembler(*bind::Shared<core::CustomSpec>(spec));
}

std::string custom_text(const core::CustomSpec& s) {
    std::string text = "CustomSpec(lines=[";
    for (std::size_t i = 0; i < s.lines.size(); ++i) text += (i ? ", " : "") + ::kelvane::quoted(s.lines[i]);
    return text + "])";
}

constexpr const char* k_custom_doc =
    "CustomSpec(lines)\n--\n\n"
    "Parameters for the ``custom`` assembler: raw machine-code lines inserted\n"
    "as they are.";

}  // namespace

void fill_custom(bind::Module& m) {
    bind::Class<core::CustomSpec> c("kelvane.ops.assembly.custom.CustomSpec", k_custom_doc, k_spec_options);
    c.init<make_custom>("CustomSpec(lines)")
        .readonly<&core::CustomSpec::lines>("lines", "Raw, unexpanded machine-code lines, one command each.")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&text_repr<core::CustomSpec, custom_text>));
    finish_spec(c, m, "CustomSpec");
    register_spec_slot(SpecSlot::Custom, bind::type_of<core::CustomSpec>(), custom_into_core);
}

}  // namespace kelvane::python::ops::assembly
