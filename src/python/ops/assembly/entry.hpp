#pragma once
// What the entry and passage generator bindings (ramp, spiral, slot, toroid) share.
#include <cctype>
#include <string>

#include "geo/algo/helix.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/assembly/assembly.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {

// The docstring of a turning sense kept as the text it was given.
inline constexpr const char* k_direction_doc =
    "Turning sense as given: \"CCW\" (exactly) is counter-clockwise, any other\n"
    "text (\"CW\") clockwise.";

// A spec as Python holds it: the engine record and the turning sense kept as the text it was given.
template <class Core>
struct WithDirection {
    Core spec;
    std::string direction = "CW";
    bool operator==(const WithDirection&) const = default;
};

// A row of the kernel parameters of a WithDirection record's engine record.
template <class Py, class Conv, auto M>
constexpr bind::Row<Py> kernel_row(const char* name, const char* dflt, const char* doc) {
    return bind::row<Conv, &Py::spec, &decltype(Py::spec)::params, M>(name, dflt, doc);
}

// "CCW", exactly, is counter-clockwise; any other text clockwise.
inline ::kelvane::geo::algo::helix::HelixDirection direction_of(const std::string& text) {
    return text == "CCW" ? ::kelvane::geo::algo::helix::HelixDirection::CCW
                         : ::kelvane::geo::algo::helix::HelixDirection::CW;
}

// The row of the angle between consecutive path points, in the kernel parameters.
template <class P>
constexpr bind::Row<P> angular_step_row() {
    return kernel_row<P, double, &decltype(decltype(P::spec)::params)::angular_step>(
        "angular_step", "0.1", "Angle between consecutive points in radians.");
}

// The turning-sense row: the text kept as given, and the engine's sense from it.
template <class P>
void read_direction(const bind::Call& a, P& s, const bind::Row<P>& row) {
    a.read<std::string>(row.name, s.direction);
    if constexpr (requires { s.spec.params.direction; }) s.spec.params.direction = direction_of(s.direction);
    else s.spec.direction = direction_of(s.direction);
}
template <class P>
constexpr bind::Row<P> direction_row(const char* doc = k_direction_doc) {
    return bind::row<std::string, &P::direction>("direction", "\"CW\"", doc).read_by(read_direction<P>);
}

// The reader of a whole table.
template <const auto& Rows>
bind::record_of<std::remove_cvref_t<decltype(Rows)>> read_table(const bind::Call& a) {
    return bind::read_record(a, Rows);
}

// The names of the generator a module kelvane.ops.assembly.NAME holds: the function generate_NAME, the
// spec class NAMESpec (the name capitalised) and its summary "Parameters for the ``NAME`` assembler.";
// kept for the life of the process.
struct GeneratorNames {
    const char* function;
    const char* class_name;
    const char* class_summary;
};
inline GeneratorNames generator_names(const bind::Module& m) {
    const std::string& dotted = m.dotted();
    const std::string name = dotted.substr(dotted.rfind('.') + 1);
    std::string capitalised = name;
    capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalised[0])));
    return {bind::kept_text("generate_" + name), bind::kept_text(dotted + "." + capitalised + "Spec"),
            bind::kept_text("Parameters for the ``" + name + "`` assembler.")};
}

// One entry generator: its record S read by ReadSpec for the spec class and by ReadCall for the
// function, and the engine's Generate run on the part's default face.
template <class S, S (*ReadSpec)(const bind::Call&), S (*ReadCall)(const bind::Call&), auto Generate>
struct EntryGenerator {
    static S make(PyTypeObject*, const bind::Call& a) { return ReadSpec(a); }
    static bind::Out generate(const bind::Call& a) {
        auto part = a.get<part::PartMutArg>("part");
        const S spec = ReadCall(a);
        const ::kelvane::ops::State state = a.get<StateOrNoneArg>("state", ::kelvane::ops::State{});
        return run_generator(part, state,
                             [&](core::FaceState& face, core::Tracelet& tracelet, const ::kelvane::ops::State& s) {
                                 return Generate(face, tracelet, engine_record(spec), s);
                             });
    }
    // The function `function` (the part, the fields, the state).
    template <class R>
    static void add_function(bind::Module& m, const R& rows, const char* function, const char* summary) {
        m.def<&generate>(generator_door(function, rows).summary(summary).text());
    }
    // The spec class `class_name` and its assembler slot.
    template <class R>
    static void add_class(bind::Module& m, const R& rows, const char* class_name, const char* class_summary,
                          SpecSlot slot) {
        spec_class<S, &make>(class_name, rows, spec_door(class_name, rows).summary(class_summary).text()).finish(m);
        register_spec_slot(slot, bind::type_of<S>(), spec_into_core<S>);
    }
    // Both, the function first, named after the module (generator_names).
    template <class R>
    static void add(bind::Module& m, const R& rows, const char* summary, SpecSlot slot) {
        const GeneratorNames n = generator_names(m);
        add_function(m, rows, n.function, summary);
        add_class(m, rows, n.class_name, n.class_summary, slot);
    }
};

// An entry generator whose spec class and function both read the whole table Rows.
template <const auto& Rows, auto Generate>
struct TableGenerator
    : EntryGenerator<bind::record_of<std::remove_cvref_t<decltype(Rows)>>, read_table<Rows>, read_table<Rows>, Generate> {
    static void add_function(bind::Module& m, const char* function, const char* summary) {
        TableGenerator::EntryGenerator::add_function(m, Rows, function, summary);
    }
    static void add_class(bind::Module& m, const char* class_name, const char* class_summary, SpecSlot slot) {
        TableGenerator::EntryGenerator::add_class(m, Rows, class_name, class_summary, slot);
    }
    static void add(bind::Module& m, const char* summary, SpecSlot slot) {
        TableGenerator::EntryGenerator::add(m, Rows, summary, slot);
    }
};

}  // namespace kelvane::python::ops::assembly
