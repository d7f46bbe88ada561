#pragma once
// The Python objects of the command model, for every binding that takes or returns them (Ops, the
// interchange forms, assemblers, the CNC layer): making new objects from core values and reading core
// values back, plus argument converters for `Call::get`.  The classes exist once kelvane.ops is built.
//
//   core::State s = a.get<ops::StateArg>(0);          // TypeError "argument 'state': ..." otherwise
//   return ops::new_command_type(node.command_type());
#include "ops/axis.hpp"
#include "ops/enums.hpp"
#include "ops/state.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::ops {

namespace core = ::kelvane::ops;

// ---- kelvane.ops.state --------------------------------------------------------------------------

// A new Python State owning a copy of `s`.
bind::Ref new_state(const core::State& s);
bool is_state(PyObject* o);
// A copy of the value of a Python State; TypeError "'int' object is not an instance of 'State'" else.
core::State read_state(PyObject* o);
// As read_state, with None giving the default State.
core::State read_state_or_default(PyObject* o);

// A new mode object; the value of a mode object of that class (TypeError for any other object).
bind::Ref new_mode(core::PowerMode m);
bind::Ref new_mode(core::CoolantMode m);
bind::Ref new_mode(core::AirAssistMode m);
bind::Ref new_mode(core::HeadCoolantMode m);
template <class Mode>
Mode read_mode(PyObject* o);  // defined for the four mode enumerations

// Optional Python objects (null is absent) compared as the Ops layer compares optional attributes:
// both absent true, one absent false, else the truth of `a == b` (its exception passes up as Error).
bool py_pyany_eq(PyObject* a, PyObject* b);

// ---- kelvane.ops.axis ---------------------------------------------------------------------------

bind::Ref new_axis(core::Axis a);
bool is_axis(PyObject* o);
core::Axis read_axis(PyObject* o);

// ---- kelvane.ops.types --------------------------------------------------------------------------

bind::Ref new_command_type(core::CommandType t);
bind::Ref new_command_category(core::CommandCategory c);
bind::Ref new_section_type(core::SectionType t);
bind::Ref new_raster_mode(core::RasterMode m);
core::CommandType read_command_type(PyObject* o);
core::CommandCategory read_command_category(PyObject* o);
core::SectionType read_section_type(PyObject* o);
core::RasterMode read_raster_mode(PyObject* o);

// ---- argument converters (bind::Call::get) ------------------------------------------------------

struct StateArg {};          // a State (copied out)
struct StateOrNoneArg {};    // a State, or None for the default State
template <class Mode>
struct ModeArg {};           // an object of that mode's class
struct AxisArg {};
struct CommandTypeArg {};
struct SectionTypeArg {};
struct RasterModeArg {};

}  // namespace kelvane::python::ops

namespace kelvane::ops {

// A new mode object, as the toolkit's containers and fields convert a mode (found by argument-dependent
// lookup): an optional mode field reads as None or a new object of its class.
inline python::bind::Ref to_py(PowerMode m) { return python::ops::new_mode(m); }
inline python::bind::Ref to_py(CoolantMode m) { return python::ops::new_mode(m); }
inline python::bind::Ref to_py(AirAssistMode m) { return python::ops::new_mode(m); }
inline python::bind::Ref to_py(HeadCoolantMode m) { return python::ops::new_mode(m); }

}  // namespace kelvane::ops

namespace kelvane::python::bind {

template <>
struct Converter<ops::StateArg> {
    using value_type = ::kelvane::ops::State;
    static value_type convert(PyObject* o) { return ops::read_state(o); }
};
template <>
struct Converter<ops::StateOrNoneArg> {
    using value_type = ::kelvane::ops::State;
    static value_type convert(PyObject* o) { return ops::read_state_or_default(o); }
};
template <class Mode>
struct Converter<ops::ModeArg<Mode>> {
    using value_type = Mode;
    static value_type convert(PyObject* o) { return ops::read_mode<Mode>(o); }
};
template <>
struct Converter<ops::AxisArg> {
    using value_type = ::kelvane::ops::Axis;
    static value_type convert(PyObject* o) { return ops::read_axis(o); }
};
template <>
struct Converter<ops::CommandTypeArg> {
    using value_type = ::kelvane::ops::CommandType;
    static value_type convert(PyObject* o) { return ops::read_command_type(o); }
};
template <>
struct Converter<ops::SectionTypeArg> {
    using value_type = ::kelvane::ops::SectionType;
    static value_type convert(PyObject* o) { return ops::read_section_type(o); }
};
template <>
struct Converter<ops::RasterModeArg> {
    using value_type = ::kelvane::ops::RasterMode;
    static value_type convert(PyObject* o) { return ops::read_raster_mode(o); }
};

}  // namespace kelvane::python::bind
