// kelvane.pipeline.stage: StageSpec with its variant classes StageSpec.Compute and StageSpec.Aggregate.
// The objects are held by reference, unconverted; the CNC layer's converter reads them.
#include "python/bind/cls.hpp"
#include "python/pipeline/stage.hpp"

namespace kelvane::python::pipeline {
namespace {

// Defines the Python classes for the two kinds of stage, Compute and Aggregate, under the common
// base StageSpec. A variant keeps references to the objects it was given without testing their
// types, so a wrong one is not noticed at construction. fill_stage finishes the base first because
// both variants derive from its type; each variant is then built and attached to the base as an
// attribute. Other code tells the variants apart with the is_ functions and then reads the
// matching fields.
constexpr const char* k_stage_doc =
    "The stage of one node of the intent tree.\n\n"
    "Compute is a leaf node that produces Ops from geometry via an assembler; Aggregate is an interior node\n"
    "that concatenates and transforms Ops from one or more upstream nodes.";

PyComputeStage make_compute(PyTypeObject*, const bind::Call& a) {
    // An omitted face_id becomes the empty string. The initialisers run left to right, so when
    // that last conversion throws, the two references already taken are released again.
    return {bind::Ref::borrow(a.raw(0)), bind::Ref::borrow(a.raw(1)), a.get<std::string>(2, std::string())};
}

PyAggregateStage make_aggregate(PyTypeObject*, const bind::Call& a) { return {bind::Ref::borrow(a.raw(0))}; }

// face_id is not reported: it is a plain C++ string and cannot be part of a reference cycle.
int visit_compute(const PyComputeStage& s, visitproc visit, void* arg) {
    Py_VISIT(s.part.get());
    Py_VISIT(s.params.get());
    return 0;
}
void clear_compute(PyComputeStage& s) {
    s.part = {};
    s.params = {};
}
int visit_aggregate(const PyAggregateStage& s, visitproc visit, void* arg) {
    Py_VISIT(s.spec.get());
    return 0;
}
void clear_aggregate(PyAggregateStage& s) { s.spec = {}; }

// Nested under StageSpec: qualified "StageSpec.NAME", its fields as __match_args__.
void attach_variant(PyTypeObject* base, PyTypeObject* variant, const char* name, bind::Ref match_args) {
    PyObject* v = reinterpret_cast<PyObject*>(variant);
    // Python matches positional patterns by this tuple's order: in `case StageSpec.Compute(p, q)`
    // p takes part and q takes params. The names must therefore be readable attributes, listed in
    // constructor order.
    bind::check_status(PyObject_SetAttrString(v, "__match_args__", match_args.get()));
    const std::string qualname = std::string("StageSpec.") + name;
    // Pickle finds a class by its module and qualified name, so the name set here has to lead to
    // the attribute set on the next line.
    bind::check_status(PyObject_SetAttrString(v, "__qualname__", bind::to_py(qualname).get()));
    // The base gets its own reference to the variant. Like the writes above, this needs a type
    // that still accepts new attributes.
    bind::check_status(PyObject_SetAttrString(reinterpret_cast<PyObject*>(base), name, v));
}

}  // namespace

bool is_compute_stage(PyObject* o) { return bind::is_instance<PyComputeStage>(o); }
bool is_aggregate_stage(PyObject* o) { return bind::is_instance<PyAggregateStage>(o); }
const PyComputeStage& compute_stage_fields(PyObject* o) { return bind::value_of<PyComputeStage>(o); }
const PyAggregateStage& aggregate_stage_fields(PyObject* o) { return bind::value_of<PyAggregateStage>(o); }

void fill_stage(bind::Module& m) {
    // The flag is needed for the variants below, since CPython refuses a base type that is not
    // marked as subclassable.
    bind::Class<PyStageSpec> base("kelvane.pipeline.stage.StageSpec", k_stage_doc, {.subclassable = true});
    PyTypeObject* base_type = base.finish(m, "StageSpec");

    bind::Class<PyComputeStage> compute("kelvane.pipeline.stage.Compute",
                                        "Compute(part, params, face_id=...)\n--\n\n"
                                        "A leaf stage: produces Ops from a part via an assembler.\n\n"
                                        ":param part: The Part the assembler works on.\n"
                                        ":param params: The assembler spec.\n"
                                        ":param face_id: The face worked on; ``...`` means the default face ``''``.",
                                        {.base = base_type});
    compute.init<make_compute>("Compute(part, params, face_id=...)")
        .gc(visit_compute, clear_compute)
        .readonly<&PyComputeStage::part>("part")
        .readonly<&PyComputeStage::params>("params")
        .readonly<&PyComputeStage::face_id>("face_id");
    // build_type is used where the base used finish with the module: the variant is reached as
    // StageSpec.Compute and is not entered in the module by this call. The constructor, collector
    // functions and fields are set before the type is built.
    attach_variant(base_type, compute.build_type(), "Compute", bind::tuple_of("part", "params", "face_id"));

    bind::Class<PyAggregateStage> aggregate("kelvane.pipeline.stage.Aggregate",
                                            "Aggregate(spec)\n--\n\n"
                                            "An interior stage: combines the outputs of its child nodes.\n\n"
                                            ":param spec: The aggregation spec.",
                                            {.base = base_type});
    aggregate.init<make_aggregate>("Aggregate(spec)").gc(visit_aggregate, clear_aggregate).readonly<&PyAggregateStage::spec>("spec");
    attach_variant(base_type, aggregate.build_type(), "Aggregate", bind::tuple_of("spec"));
}

}  // namespace kelvane::python::pipeline
