#pragma once
// kelvane.ops.convert.SceneSpec and LayerConfig, and the engine's SceneSpec made from a Python one.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "ops/convert/scene.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::ops::convert {

namespace core = ::kelvane::ops::convert;

// A Python SceneSpec: the matrix by rows and the layer entries in the dictionary's order.
struct PySceneSpec {
    std::array<float, 16> world_to_visual{};
    std::vector<std::pair<std::string, core::LayerConfig>> layer_configs;
    bool operator==(const PySceneSpec&) const = default;
};

// The engine's spec: the matrix copied and the entries inserted in order (a later equal uid wins).
core::SceneSpec core_scene_spec(const PySceneSpec& spec);

// The 16 values of a matrix given as rows: the first four entries of the first four rows, missing
// ones 0.
std::array<float, 16> matrix_of_rows(const std::vector<std::vector<float>>& rows);

// SceneSpec, then LayerConfig, in the module's class order.
void add_scene_spec_classes(bind::Module& m);

}  // namespace kelvane::python::ops::convert
