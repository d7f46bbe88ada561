// kelvane.ops.convert: SceneSpec and LayerConfig, the scene encoder's parameters.  Both hold plain
// values, never change after construction and compare by value against their own class only.
#include "python/ops/convert/scene.hpp"

namespace kelvane::python::ops::convert {
// A dict from uid texts to LayerConfig objects, read as its entries in iteration order.
struct LayerConfigsArg {};
}  // namespace kelvane::python::ops::convert

namespace kelvane::python::bind {

// Reads the whole dict for one a.get<LayerConfigsArg>() call, as make_scene_spec does for its
// second argument. The result is a vector rather than a map, so the dict's iteration order
// survives into PySceneSpec. An entry that fails raises, and the entries read before it are
// dropped with the local vector.
template <>
struct Converter<ops::convert::LayerConfigsArg> {
    using value_type = std::vector<std::pair<std::string, ::kelvane::ops::convert::LayerConfig>>;
    static value_type convert(PyObject* o) {
        using ::kelvane::ops::convert::LayerConfig;
        if (!PyDict_Check(o)) raise_not_instance(o, "dict");
        // A snapshot: converting a key cannot change what is walked.
        Ref items = own(PyDict_Items(o));
        value_type out;
        out.reserve(static_cast<std::size_t>(PyList_GET_SIZE(items.get())));
        for_each_item(items.get(), [&](PyObject* item) {
            // PyDict_Items builds two-element tuples, so the unchecked reads at 0 and 1 stay in
            // bounds.
            std::string uid = Converter<std::string>::convert(PyTuple_GET_ITEM(item, 0));
            PyObject* value = PyTuple_GET_ITEM(item, 1);
            if (!is_instance<LayerConfig>(value)) raise_not_instance(value, "LayerConfig");
            // The config is copied into the pair, so the spec keeps no link to the Python
            // LayerConfig object it came from.
            out.emplace_back(std::move(uid), value_of<LayerConfig>(value));
        });
        return out;
    }
};

}  // namespace kelvane::python::bind

namespace kelvane::python::ops::convert {
namespace {

using core::LayerConfig;

// Serves SceneSpec and LayerConfig alike. Returning NotImplemented lets Python try the other
// operand, then fall back to identity for == and != or raise TypeError for an ordering.
template <class S>
PyObject* richcompare(PyObject* a, PyObject* b, int op) {
    if ((op != Py_EQ && op != Py_NE) || !bind::is_instance<S>(a) || !bind::is_instance<S>(b)) Py_RETURN_NOTIMPLEMENTED;
    // For SceneSpec this compares the pair vectors element by element, so order counts: the same
    // two layers entered in the other order make an unequal spec. A NaN in a field makes a value
    // unequal even to itself.
    const bool same = bind::value_of<S>(a) == bind::value_of<S>(b);
    // One expression answers both operators: for != on unequal values both sides are false, false
    // == false holds, and the result is True.
    return PyBool_FromLong((op == Py_EQ) == same);
}

// The indexes and defaults here repeat the signature line in k_layer_config_doc, so a change to
// one needs the same change in the other.
LayerConfig make_layer_config(PyTypeObject*, const bind::Call& a) {
    LayerConfig c;
    c.rotary_enabled = a.get<bool>(0, false);
    c.rotary_diameter = a.get<double>(1, 0.0);
    c.axis_position = a.get<double>(2, 0.0);
    c.reverse = a.get<bool>(3, false);
    return c;
}

PySceneSpec make_scene_spec(PyTypeObject*, const bind::Call& a) {
    PySceneSpec s;
    s.world_to_visual = matrix_of_rows(a.get<bind::Seq<bind::Seq<float>>>(0));
    s.layer_configs = a.get<LayerConfigsArg>(1);
    return s;
}

// Entry (r, c) sits at 4 * r + c, so row 1, column 2 is m[6]. The floats are widened to double, so
// a matrix entry given as 0.1 reads back as about 0.10000000149.
bind::Ref matrix_rows(const std::array<float, 16>& m) {
    std::vector<std::vector<double>> rows(4);
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t c = 0; c < 4; ++c) rows[r].push_back(m[4 * r + c]);
    return bind::to_py(rows);
}

// Each read builds a new list with new LayerConfig objects, so editing the returned list leaves
// the spec as it was.
bind::Ref config_pairs(const std::vector<std::pair<std::string, LayerConfig>>& pairs) {
    bind::Ref list = bind::own(PyList_New(static_cast<Py_ssize_t>(pairs.size())));
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        bind::Ref pair = bind::tuple_of(bind::to_py(pairs[i].first), bind::wrap<LayerConfig>(pairs[i].second));
        // PyList_SET_ITEM takes over the reference, hence release(); keeping it in the Ref as well
        // would drop it twice.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair.release());
    }
    return list;
}

constexpr const char* k_layer_config_doc =
    "LayerConfig(rotary_enabled=False, rotary_diameter=0.0, axis_position=0.0, reverse=False)\n--\n\n"
    "Per-layer rendering configuration for the scene encoder.";
constexpr const char* k_scene_spec_doc =
    "SceneSpec(world_to_visual, layer_configs)\n--\n\n"
    "Parameters for the 3D scene encoder.\n\n"
    ":param world_to_visual: The 4x4 world-to-visual matrix as a sequence of rows;\n"
    "    the first four entries of the first four rows are used, missing ones are 0.\n"
    ":param layer_configs: A dict mapping layer uids to LayerConfig objects.";

}  // namespace

// Rows [[1, 2], [3, 4, 5, 6, 7]] give m[0..3] = 1, 2, 0, 0 and m[4..7] = 3, 4, 5, 6; the 7 is
// ignored and the last eight values stay 0. Gaps are not filled from the identity, so an empty
// sequence gives a zero matrix.
std::array<float, 16> matrix_of_rows(const std::vector<std::vector<float>>& rows) {
    std::array<float, 16> m{};
    for (std::size_t r = 0; r < rows.size() && r < 4; ++r)
        for (std::size_t c = 0; c < rows[r].size() && c < 4; ++c) m[4 * r + c] = rows[r][c];
    return m;
}

core::SceneSpec core_scene_spec(const PySceneSpec& spec) {
    core::SceneSpec s;
    s.world_to_visual = spec.world_to_visual;
    // A plain insert would keep the first of two equal uids instead of the last.
    for (const auto& [uid, cfg] : spec.layer_configs) s.layer_configs.insert_or_assign(uid, cfg);
    return s;
}

void add_scene_spec_classes(bind::Module& m) {
    bind::Class<PySceneSpec> spec("kelvane.ops.convert.SceneSpec", k_scene_spec_doc, {.subclassable = true});
    spec.init<make_scene_spec>(k_scene_spec_doc)
        .readonly<&PySceneSpec::world_to_visual, matrix_rows>(
            "world_to_visual", "The 4x4 matrix as a list of four rows of four floats.")
        .readonly<&PySceneSpec::layer_configs, config_pairs>(
            "layer_configs", "Stored as a list of (uid, config) pairs for hash-free equality.")
        .slot(Py_tp_richcompare, reinterpret_cast<void*>(&richcompare<PySceneSpec>))
        .unhashable();
    spec.finish(m, "SceneSpec");

    bind::Class<LayerConfig> layer("kelvane.ops.convert.LayerConfig", k_layer_config_doc);
    layer.init<make_layer_config>(k_layer_config_doc)
        .readonly<&LayerConfig::rotary_enabled>("rotary_enabled", "Whether the layer is rotary work.")
        .readonly<&LayerConfig::rotary_diameter>("rotary_diameter",
                                                 "Diameter in mm of the cylinder the layer is wrapped onto.")
        .readonly<&LayerConfig::axis_position>("axis_position",
                                               "Position of the rotary axis, carried into the layer's LayerInfo.")
        .readonly<&LayerConfig::reverse>("reverse", "Whether the rotary direction is reversed.")
        .slot(Py_tp_richcompare, reinterpret_cast<void*>(&richcompare<LayerConfig>))
        .unhashable();
    layer.finish(m, "LayerConfig");
}

}  // namespace kelvane::python::ops::convert
