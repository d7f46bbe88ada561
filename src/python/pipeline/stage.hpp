#pragma once
// kelvane.pipeline.stage: the stage classes' values, read by the CNC layer's converter.
#include <string>

#include "python/bind/bind.hpp"

namespace kelvane::python::pipeline {

// StageSpec itself holds nothing and cannot be built; its variants extend its instance.
struct PyStageSpec {};
struct PyComputeStage {
    bind::Ref part, params;
    std::string face_id;
};
struct PyAggregateStage {
    bind::Ref spec;
};

bool is_compute_stage(PyObject* o);
bool is_aggregate_stage(PyObject* o);
// The fields of an instance of the variant (immutable: read without a borrow).
const PyComputeStage& compute_stage_fields(PyObject* o);
const PyAggregateStage& aggregate_stage_fields(PyObject* o);

}  // namespace kelvane::python::pipeline
