#pragma once
// kelvane.ops.part.Part and FaceState, and the helpers the generator, assembler, CNC and execution
// bindings use to reach a Python Part's engine value:
//
//   part::PartRead in(a.raw(0));                 // TypeError "'int' object is not an instance of 'Part'"
//   const core::FaceState* face = in->face("");  // the borrow spans the call, lock released or not
//   core::Part taken = part::take_part(obj);      // the execution layer takes the whole engine part
#include "ops/part/cleared_area.hpp"
#include "ops/part/part.hpp"
#include "ops/part/stock_region.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::ops::part {

namespace core = ::kelvane::ops::part;

// The value of a Python Part: the engine part and, beside it, the Python image-source object last
// attached (null when none), so that `image_source` returns the very instance that was set.
struct PartObject {
    core::Part part;
    bind::Ref source;
};

bool is_part(PyObject* o);
// Raises TypeError "'int' object is not an instance of 'Part'" unless `o` is a Part.
void check_part(PyObject* o);

// A shared borrow of a Python Part's engine part for the guard's lifetime (valid while the interpreter
// lock is released in between); a changing call on the object meanwhile raises "Already borrowed".
class PartRead {
public:
    explicit PartRead(PyObject* o);
    const core::Part& operator*() const { return g_->part; }
    const core::Part* operator->() const { return &g_->part; }
    PyObject* object() const { return g_.object(); }

private:
    bind::Shared<PartObject> g_;
};

// An exclusive borrow, likewise; any other call on the object meanwhile raises "Already borrowed" or
// "Already mutably borrowed".
class PartWrite {
public:
    explicit PartWrite(PyObject* o);
    core::Part& operator*() const { return g_->part; }
    core::Part* operator->() const { return &g_->part; }
    PyObject* object() const { return g_.object(); }

private:
    bind::Exclusive<PartObject> g_;
};

// Puts `replacement` in place of the Python Part's engine part, under an exclusive borrow, and returns
// the previous one.  The cached Python image-source object stays.
core::Part swap_part(PyObject* part, core::Part replacement);
// swap_part with Part() of nothing: a single empty face "", size (0, 0), no density, no image source.
core::Part take_part(PyObject* part);
// A new Python Part owning `part`, with no cached image-source object.
bind::Ref new_part(core::Part part);

// New Python objects holding engine values.
bind::Ref new_face_state(core::FaceState face);
bind::Ref new_stock_region(core::StockRegion region);
bind::Ref new_cleared_area(core::ClearedArea area);

// Argument converters: a Part borrowed shared (PartArg) or exclusive (PartMutArg) at conversion.
struct PartArg {};
struct PartMutArg {};

// Registers FaceState and Part in kelvane.ops.part (part/part.cpp).
void add_part_classes(bind::Module& m);

}  // namespace kelvane::python::ops::part

namespace kelvane::python::bind {

template <>
struct Converter<ops::part::PartArg> {
    using value_type = ops::part::PartRead;
    static value_type convert(PyObject* o) { return ops::part::PartRead(o); }
};
template <>
struct Converter<ops::part::PartMutArg> {
    using value_type = ops::part::PartWrite;
    static value_type convert(PyObject* o) { return ops::part::PartWrite(o); }
};

}  // namespace kelvane::python::bind
