// Ops.compile_scene_3d and its result classes CompiledScene3D, VertexGroup and LayerInfo (kelvane.ops).
#include <string>
#include <vector>

#include "lib/compressed_array.hpp"
#include "ops/convert/scene.hpp"
#include "python/ops/convert/scene.hpp"
#include "python/ops/ops.hpp"

namespace kelvane::python::ops {
namespace {

namespace scene = ::kelvane::ops::convert;

// The float buffers as CompressedArray objects, the offsets as NumPy arrays that own the engine's
// buffers; the same objects on every read.
struct PyVertexGroup {
    bool is_rotary = false;
    // All start null and are filled by vertex_group: the offset members through offsets_array, the
    // others through compressed. A member added here also needs an assignment there, or its
    // attribute would read a null reference.
    bind::Ref powered_verts, powered_attrib, travel_verts, zero_power_verts, powered_cmd_offsets,
        travel_cmd_offsets, overlay_positions, overlay_attrib, overlay_cmd_offsets;
};

// Each read of a list attribute is a new list of the same objects.
struct PyCompiledScene3D {
    // Holds finished Python objects, in the order the engine returned them: wrapped PyVertexGroup
    // values, wrapped LayerInfo values and Python strings.
    std::vector<bind::Ref> groups, layer_infos, laser_uid_order;
};

// A layer dict's value for `key`, held; null when absent.  An error of the lookup propagates.
bind::Ref lookup(PyObject* dict, const char* key) {
    bind::Ref k = bind::own(PyUnicode_FromString(key));
    // Returns a borrowed reference, and null both for a missing key and for a failed lookup. Only
    // the pending exception tells the two apart.
    PyObject* v = PyDict_GetItemWithError(dict, k.get());
    if (!v && PyErr_Occurred()) bind::throw_error();
    // The reference is owned from here on, because converting the value can run Python code that
    // removes it from the dict.
    return v ? bind::Ref::borrow(v) : bind::Ref();
}

// Only True and False set a flag.
void read_flag(PyObject* dict, const char* key, bool& out) {
    const bind::Ref v = lookup(dict, key);
    // Truthiness is not consulted: {"reverse": 1} leaves the flag as it was, since 1 is an int and
    // not a bool. Once the type is known, comparing with the Py_True singleton is enough.
    if (v && PyBool_Check(v.get())) out = v.get() == Py_True;
}

// A value that does not convert to a float (a TypeError, ValueError or OverflowError of its
// conversion) leaves the default; other failures propagate.
void read_number(PyObject* dict, const char* key, double& out) {
    const bind::Ref v = lookup(dict, key);
    // An absent key leaves the caller's value in place, which is how the defaults of LayerConfig
    // survive.
    if (!v) return;
    const double d = PyFloat_AsDouble(v.get());
    // -1.0 is both the error return and a legal number, so the pending exception decides. An
    // axis_position of -1.0 is stored; a string such as "50" raises TypeError inside the
    // conversion and is ignored.
    if (d == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError) &&
            !PyErr_ExceptionMatches(PyExc_OverflowError))
            bind::throw_error();
        // The ignored exception has to be cleared, otherwise it would still be pending when the
        // method later returns a valid result, which the interpreter reports as a SystemError.
        PyErr_Clear();
        return;
    }
    out = d;
}

// Starts from a default LayerConfig, and each read touches only its own field, so one mistyped
// entry does not spoil the others. {"rotary_enabled": True, "rotary_diameter": None} gives an
// enabled layer with the default diameter. Keys other than these four are not looked at.
scene::LayerConfig layer_config_of(PyObject* dict) {
    scene::LayerConfig c;
    read_flag(dict, "rotary_enabled", c.rotary_enabled);
    read_number(dict, "rotary_diameter", c.rotary_diameter);
    read_number(dict, "axis_position", c.axis_position);
    read_flag(dict, "reverse", c.reverse);
    return c;
}

bind::Ref compressed(std::vector<float>&& values) {
    // from_vec_f32 takes the vector over and returns a result, which unwrap opens before the array
    // is wrapped as a Python object.
    return bind::wrap<CompressedArray>(bind::unwrap(CompressedArray::from_vec_f32(std::move(values))));
}

bind::Ref offsets_array(std::vector<std::int32_t>&& offsets) {
    // The length is read before the vector is moved from, since its size cannot be relied on
    // afterwards. The shape {n} makes the array one-dimensional.
    const auto n = static_cast<npy_intp>(offsets.size());
    return bind::array_from_vector(std::move(offsets), {n});
}

// Each buffer is handed over (and its engine copy freed) as soon as its Python object exists.
bind::Ref vertex_group(scene::VertexGroupData&& g) {
    // The references already stored in v are released with it if a later conversion throws, so a
    // half-built group does not leak.
    PyVertexGroup v;
    v.is_rotary = g.is_rotary;
    v.powered_verts = compressed(std::move(g.powered_verts));
    v.powered_attrib = compressed(std::move(g.powered_attrib));
    v.travel_verts = compressed(std::move(g.travel_verts));
    v.zero_power_verts = compressed(std::move(g.zero_power_verts));
    v.powered_cmd_offsets = offsets_array(std::move(g.powered_cmd_offsets));
    v.travel_cmd_offsets = offsets_array(std::move(g.travel_cmd_offsets));
    v.overlay_positions = compressed(std::move(g.overlay_positions));
    v.overlay_attrib = compressed(std::move(g.overlay_attrib));
    v.overlay_cmd_offsets = offsets_array(std::move(g.overlay_cmd_offsets));
    return bind::wrap<PyVertexGroup>(std::move(v));
}

// Works in three phases: the arguments become a plain SceneSpec with the interpreter lock held,
// the engine compiles with the lock released, and the result is turned into Python objects with
// the lock held again.
bind::Out compile_scene_3d(const bind::Call& a) {
    // The read borrow is held until the return, so it also spans the compile, when other Python
    // threads can run and reach the same Ops.
    OpsRead self(a.self);
    PyObject* layers = a.get<bind::DictObject>(1);
    scene::SceneSpec spec;
    spec.world_to_visual =
        convert::matrix_of_rows(a.get<bind::Unnamed<bind::Seq<bind::Seq<float>>>>(0));
    // A snapshot of the entries, each value held while the next key converts.
    bind::Ref items = bind::own(PyDict_Items(layers));
    // PyDict_Items builds a list of (key, value) tuples, which is why the unchecked tuple access
    // below is valid. Walking the dict itself would break if a conversion changed it.
    bind::for_each_item(items.get(), [&](PyObject* item) {
        std::string uid = bind::Converter<std::string>::convert(PyTuple_GET_ITEM(item, 0));
        PyObject* value = PyTuple_GET_ITEM(item, 1);
        // A layer entry must be a dict or a dict subclass. Unlike a mistyped value inside the
        // entry, a wrong entry raises and ends the call before anything is compiled.
        if (!PyDict_Check(value)) bind::raise_not_instance(value, "dict");
        spec.layer_configs.insert_or_assign(std::move(uid), layer_config_of(value));
    });

    // The lambda may touch only C++ data, here self and spec, because no Python object may be used
    // without the lock. For that reason every argument is converted beforehand and the result
    // comes back as plain vectors and structs.
    scene::CompiledSceneData compiled = bind::without_gil([&] { return self->compile_scene_3d(spec); });

    PyCompiledScene3D out;
    // Moves the buffers out of each group, so compiled.groups must not be read after this loop.
    // The order is kept, and scripts rely on it to tell the flat group from the rotary one.
    for (scene::VertexGroupData& g : compiled.groups) out.groups.push_back(vertex_group(std::move(g)));
    for (scene::LayerInfo& info : compiled.layer_infos)
        out.layer_infos.push_back(bind::wrap<scene::LayerInfo>(std::move(info)));
    // The order must stay as delivered, because the laser indices in the attribute buffers refer
    // to positions in this list.
    for (const std::string& uid : compiled.laser_uid_order) out.laser_uid_order.push_back(bind::to_py(uid));
    return bind::wrap<PyCompiledScene3D>(std::move(out));
}

constexpr const char* k_vertex_group_doc =
    "One rendering group (flat or rotary) with all vertex & overlay buffers.\n\n"
    "Vertex and attribute arrays are stored as CompressedArray to reduce memory\n"
    "footprint between compilation and GPU upload, while command offsets remain\n"
    "plain NumPy arrays because they are small and accessed frequently during\n"
    "playback.";

}  // namespace

// CPython takes the text before the "--" line as the method's signature. The parameter names and
// their order there have to agree with the argument positions 0 and 1 that compile_scene_3d reads.
void add_scene_encoding(OpsClass& c) {
    c.method<compile_scene_3d>(
        "compile_scene_3d($self, world_to_visual, layer_configs)\n--\n\n"
        "Compile this sequence into GPU-ready 3D preview buffers.\n\n"
        ":param world_to_visual: The 4x4 world-to-visual matrix as a list of rows;\n"
        "    missing rows and entries count as 0, the fourth row is not used.\n"
        ":param layer_configs: A dict mapping layer uids to dicts with the keys\n"
        "    \"rotary_enabled\" (bool), \"rotary_diameter\" (float), \"axis_position\"\n"
        "    (float) and \"reverse\" (bool); a missing or mistyped key takes its\n"
        "    default (False or 0.0).\n"
        ":returns: A CompiledScene3D.");
}

void add_scene_classes(bind::Module& m) {
    // Shared by the three result classes: scripts can neither derive from them nor attach
    // attributes of their own, and all members below are read-only.
    constexpr bind::ClassOptions opts{.subclassable = false, .has_dict = false};
    bind::Class<PyVertexGroup> group("kelvane.ops.VertexGroup", k_vertex_group_doc, opts);
    group.readonly<&PyVertexGroup::is_rotary>("is_rotary", "Whether the group holds rotary work.")
        .readonly<&PyVertexGroup::powered_verts>(
            "powered_verts", "Segments cut with power above 0: float32 (x, y, z), two vertices per segment.")
        .readonly<&PyVertexGroup::powered_attrib>(
            "powered_attrib", "Per powered vertex: float32 (power, laser index, 0.0, 1.0).")
        .readonly<&PyVertexGroup::travel_verts>("travel_verts", "Travel segments: float32 (x, y, z) pairs.")
        .readonly<&PyVertexGroup::zero_power_verts>(
            "zero_power_verts", "Zero-power cuts and unpowered scan-line runs: float32 (x, y, z) pairs.")
        .readonly<&PyVertexGroup::powered_cmd_offsets>(
            "powered_cmd_offsets", "int32, one entry more than commands: powered vertices before each command.")
        .readonly<&PyVertexGroup::travel_cmd_offsets>(
            "travel_cmd_offsets", "int32, one entry more than commands: travel vertices before each command.")
        .readonly<&PyVertexGroup::overlay_positions>(
            "overlay_positions", "Scan-line runs of equal non-zero power: float32 (x, y, z) pairs.")
        .readonly<&PyVertexGroup::overlay_attrib>(
            "overlay_attrib", "Per overlay vertex: float32 (power byte / 255, laser index, 0.0, 1.0).")
        .readonly<&PyVertexGroup::overlay_cmd_offsets>(
            "overlay_cmd_offsets", "int32, one entry more than commands: overlay vertices before each command.");
    // The class is completed and placed in the module only after its attributes have been
    // declared; the same holds for the two classes below.
    group.finish(m, "VertexGroup");

    // Binds the engine's own struct without a Python-side twin, since its fields are plain values
    // that convert on each read.
    bind::Class<scene::LayerInfo> info("kelvane.ops.LayerInfo", "One layer's metadata from compilation.", opts);
    info.readonly<&scene::LayerInfo::cmd_start>("cmd_start", "Index of the LAYER_START marker plus 1.")
        .readonly<&scene::LayerInfo::cmd_end>("cmd_end", "Index of the LAYER_END marker.")
        .readonly<&scene::LayerInfo::is_rotary>("is_rotary", "Whether the layer was compiled into the rotary group.")
        .readonly<&scene::LayerInfo::diameter>("diameter", "The layer's rotary diameter, 0 without a configuration.")
        .readonly<&scene::LayerInfo::has_scanlines>("has_scanlines", "Whether the layer holds a scan line.")
        .readonly<&scene::LayerInfo::scanline_laser>(
            "scanline_laser", "The head uid current at the layer's first scan line, empty when none.")
        .readonly<&scene::LayerInfo::activation_cmd_idx>("activation_cmd_idx", "Index of the LAYER_END marker.")
        .readonly<&scene::LayerInfo::axis_position>("axis_position", "The layer's rotary axis position.")
        .readonly<&scene::LayerInfo::reverse>("reverse", "Whether the layer's rotary direction is reversed.");
    info.finish(m, "LayerInfo");

    // Declares the list attributes of the top-level result. Its elements are instances of the two
    // classes registered above.
    bind::Class<PyCompiledScene3D> top("kelvane.ops.CompiledScene3D",
                                       "Top-level output of :meth:`Ops.compile_scene_3d`.", opts);
    top.readonly<&PyCompiledScene3D::groups>("groups", "The render groups: the flat group, then the rotary one.")
        .readonly<&PyCompiledScene3D::layer_infos>("layer_infos", "One LayerInfo per closed layer, in order.")
        .readonly<&PyCompiledScene3D::laser_uid_order>(
            "laser_uid_order", "Head uids in the order of their first SET_HEAD; a laser index is a position here.");
    top.finish(m, "CompiledScene3D");
}

}  // namespace kelvane::python::ops
