#pragma once
// kelvane.ops.material.spec: the Python fold input, and its conversion to the core spec (used by
// fold_effects and by the execution layer's node-request converter).
#include <string>
#include <vector>

#include "geo/matrix.hpp"
#include "ops/material/spec.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::ops::material {

// A FoldEntry object: its effects are the objects given, examined only at conversion.
struct PyFoldEntry {
    std::string source_key;
    ::kelvane::geo::Matrix placement;
    std::vector<bind::Ref> effects;
};

// A MaterialFoldSpec object.
struct PyMaterialFoldSpec {
    ::kelvane::ops::material::Stock stock;
    std::vector<PyFoldEntry> entries;
    ::kelvane::ops::material::GridBudget grid;
    double wavelength_nm = 0;
    double max_power_watts = 0;

    // The core spec, the entries in order and each effect object converted by effect_from_py; the
    // first object that is not an effect raises TypeError "effects must be VectorEffect, RasterEffect,
    // or VolumeEffect".  Needs the interpreter lock.
    ::kelvane::ops::material::MaterialFoldSpec to_core() const;
};

// A new GridSpec object.
bind::Ref wrap_grid_spec(const ::kelvane::ops::material::GridSpec& grid);

}  // namespace kelvane::python::ops::material
