#pragma once
// kelvane.ops.Ops, the Python class over the core Ops, and the helpers every other Python layer uses
// to hand Ops values in and out (scene compiler, renderers, assemblers, the CNC nodes):
//
//   ops::OpsRead in(a.raw(0));                  // TypeError "'int' object is not an instance of 'Ops'"
//   core::Ops out = bind::without_gil([&] { return rewrite(*in); });   // the borrow spans the call
//   return ops::new_ops(std::move(out));
#include "ops/container/ops.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::ops {

namespace core = ::kelvane::ops;

// A new Python Ops owning `ops` (its command list, last_move_to and time cache).
bind::Ref new_ops(core::Ops&& ops);
// A new Python Ops sharing the command list of `ops`, with its last_move_to and a fresh time cache.
bind::Ref new_ops(const core::Ops& ops);
bool is_ops(PyObject* o);
// Raises TypeError "'int' object is not an instance of 'Ops'" unless `o` is an Ops.
void check_ops(PyObject* o);

// A shared borrow of a Python Ops for the guard's lifetime, valid while the interpreter lock is
// released in between; taken and dropped with the lock held.  A changing call on the object meanwhile
// raises RuntimeError "Already borrowed".
class OpsRead {
public:
    explicit OpsRead(PyObject* o);
    const core::Ops& operator*() const { return *g_; }
    const core::Ops* operator->() const { return &*g_; }
    PyObject* object() const { return g_.object(); }

private:
    bind::Shared<core::Ops> g_;
};

// An exclusive borrow, likewise; any other call on the object meanwhile raises "Already borrowed" or
// "Already mutably borrowed".
class OpsWrite {
public:
    explicit OpsWrite(PyObject* o);
    core::Ops& operator*() const { return *g_; }
    core::Ops* operator->() const { return &*g_; }
    PyObject* object() const { return g_.object(); }

private:
    bind::Exclusive<core::Ops> g_;
};

// Replaces the whole value of a Python Ops (commands, last_move_to, time cache) under an exclusive borrow.
void replace_ops(PyObject* o, core::Ops ops);

// Argument converters: an Ops borrowed shared at conversion (OpsArg), or only type-checked and borrowed
// later by the body (OpsObjectArg, for a second Ops that must be borrowed after `self`).
struct OpsArg {};
struct OpsObjectArg {};

// The method families of the class, one file each.
using OpsClass = bind::Class<core::Ops>;
void add_building(OpsClass& c);  // ops_build.cpp: moving, state and marker builders
void add_editing(OpsClass& c);   // ops_edit.cpp: whole sequences, power and state propagation
void add_time(OpsClass& c);      // ops_time.cpp: section and state-block markers, time estimates
void add_queries(OpsClass& c);   // ops_query.cpp: per-command accessors
void add_sections(OpsClass& c);  // ops_sections.cpp: sections and state blocks
void add_inspect(OpsClass& c);   // ops_inspect.cpp: Ops.inspect
void add_interchange(OpsClass& c);    // ops_interchange.cpp: geometry, polyline and text forms
void add_image_import(OpsClass& c);   // ops_image.cpp: raster constructors from mask images
void add_linearization(OpsClass& c);  // ops_linearize.cpp: one command as straight moves
void add_transformers(OpsClass& c);  // ops_transform.cpp: transformer batches, mesh correction
void add_contour_rewrites(OpsClass& c);  // ops_contour_rewrites.cpp: leads, knives, overscan, passes
void add_geometric_edits(OpsClass& c);  // ops_geometric_edit.cpp: transforms, layers, splits, reversal
void add_gcode_encoding(OpsClass& c);  // ops_gcode.cpp: to_gcode
void add_scene_encoding(OpsClass& c);  // ops_scene.cpp: compile_scene_3d
void add_clipping(OpsClass& c);  // ops_clip.cpp: regions, rectangle, gap and crop
void add_refinements(OpsClass& c);  // ops_refine.cpp: overlapping-line merge, smoothing
void add_tabs(OpsClass& c);  // ops_tabs.cpp: holding tabs as gaps or lowered power

void add_scanline_merge(OpsClass& c);  // ops_merge_scanlines.cpp: apply_merge_scanlines
void add_command_info_class(bind::Module& m);  // ops_inspect.cpp: kelvane.ops.CommandInfo
void add_dictionary_form(OpsClass& c);  // convert/dict.cpp: to_dict, from_dict
void add_array_form(OpsClass& c);       // convert/numpy.cpp: to_numpy_arrays, from_numpy_arrays
// ops_sections.cpp: the classes OpsSection, OpsSectionRange (kelvane.ops) and StateBlock (kelvane.ops.types).
void add_section_classes(bind::Module& m);
void add_state_block_class(bind::Module& m);
// ops_scene.cpp: the classes VertexGroup, LayerInfo and CompiledScene3D (kelvane.ops).
void add_scene_classes(bind::Module& m);

}  // namespace kelvane::python::ops

namespace kelvane::python::bind {

template <>
struct Converter<ops::OpsArg> {
    using value_type = ops::OpsRead;
    static value_type convert(PyObject* o) { return ops::OpsRead(o); }
};
template <>
struct Converter<ops::OpsObjectArg> {
    using value_type = PyObject*;
    static value_type convert(PyObject* o) {
        ops::check_ops(o);
        return o;
    }
};

}  // namespace kelvane::python::bind
