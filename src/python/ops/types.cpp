// kelvane.ops.types: its subsystem fills it; registered now so the package tree is complete.
#include "python/bind/bind.hpp"
#include "python/ops/register.hpp"

namespace kelvane::python::ops {

void register_types(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.ops.types", "Core enumerations for the Ops command system.\n"
    "\n"
    "CommandType — identifies each command in a sequence (MoveTo, LineTo,\n"
    "ArcTo, BezierTo, SetPower, SetFeedRate, JobStart, etc.).\n"
    "\n"
    "CommandCategory — classifies commands as MOVING (changes tool position),\n"
    "STATE (changes machine parameters), or MARKER (structural job boundaries).\n"
    "\n"
    "SectionType — distinguishes between VECTOR_OUTLINE and RASTER_FILL sections\n"
    "when an Ops sequence is split into logical portions.\n"
    "\n"
    "RasterMode — identifies the power-application strategy for raster sections:\n"
    "VARIABLE_POWER (per-pixel 8-bit), CONSTANT_POWER (uniform),\n"
    "DEPTH_MAP (stepped Z levels), or DITHER (binary dithered mask).\n");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::ops
