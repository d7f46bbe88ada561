// Per-command accessors of kelvane.ops.Ops: the command type and end point at a signed index, and
// at an unsigned index the scan-line bytes, power, rate, state snapshot, running state and extra axes.
#include <string>

#include "python/ops/convert/axis_map.hpp"
#include "python/ops/objects.hpp"
#include "python/ops/ops.hpp"

namespace kelvane::python::ops {
namespace {

using Read = bind::Shared<core::Ops>;

// A signed index counted from the end when negative; IndexError "index out of range: {normalised}".
std::size_t normalize_index(long long idx, std::size_t n) {
    const long long v = idx < 0 ? idx + static_cast<long long>(n) : idx;
    if (v < 0 || static_cast<unsigned long long>(v) >= n)
        bind::raise(PyExc_IndexError, "index out of range: " + std::to_string(v));
    return static_cast<std::size_t>(v);
}

const core::OpNode& at(const core::Ops& ops, std::size_t idx) {
    if (idx >= ops.size()) bind::raise(PyExc_IndexError, "index out of range");
    return ops[idx];
}

bind::Out command_type(const bind::Call& a) {
    const long long idx = a.get<long long>(0);
    const Read self(a.self);
    return new_command_type(self->command_type(normalize_index(idx, self->size())));
}

bind::Out endpoint(const bind::Call& a) {
    const long long idx = a.get<long long>(0);
    const Read self(a.self);
    return (*self)[normalize_index(idx, self->size())].end;
}

bind::Out scanline_data(const bind::Call& a) {
    const std::size_t idx = a.get<std::size_t>(0);
    const Read self(a.self);
    const auto* scan = std::get_if<core::ScanTo>(&at(*self, idx).category);
    if (!scan) bind::raise(PyExc_TypeError, "Not a ScanLinePowerCommand");
    const auto bytes = scan->power_values.span();
    return bind::own(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<Py_ssize_t>(bytes.size())));
}

const core::StateCommand* state_command(const core::OpNode& n) { return std::get_if<core::StateCommand>(&n.category); }

bind::Out power(const bind::Call& a) {
    const std::size_t idx = a.get<std::size_t>(0);
    const Read self(a.self);
    const auto* c = state_command(at(*self, idx));
    if (!c || c->kind != core::StateKind::SetPower) bind::raise(PyExc_TypeError, "Not a SetPowerCommand");
    return c->value.f64;
}

bind::Out rate(const bind::Call& a) {
    const std::size_t idx = a.get<std::size_t>(0);
    const Read self(a.self);
    const auto* c = state_command(at(*self, idx));
    if (!c || (c->kind != core::StateKind::SetFeedRate && c->kind != core::StateKind::SetRapidRate))
        bind::raise(PyExc_TypeError, "Not a rate command");
    return c->value.i32;
}

bind::Out state(const bind::Call& a) {
    const std::size_t idx = a.get<std::size_t>(0);
    const Read self(a.self);
    const core::OpNode& n = at(*self, idx);
    if (!n.state) return bind::none();
    return new_state(*n.state);
}

bind::Out state_at(const bind::Call& a) {
    const std::size_t idx = a.get<std::size_t>(0);
    const Read self(a.self);
    at(*self, idx);
    return new_state(self->state_at(idx));
}

bind::Out extra_axes(const bind::Call& a) {
    const std::size_t idx = a.get<std::size_t>(0);
    const Read self(a.self);
    const core::OpNode& n = at(*self, idx);
    if (n.extra_axes.is_null()) return bind::none();
    return axis_map_to_py_helper(n.extra_axes.span());
}

}  // namespace

void add_queries(OpsClass& c) {
    c.method<command_type>("command_type($self, idx)\n--\n\nThe CommandType of the command at *idx* (negative counts from the end).")
        .method<endpoint>("endpoint($self, idx)\n--\n\nThe end point (x, y, z) of the command at *idx*; the origin for state "
                          "and marker commands.")
        .method<scanline_data>("scanline_data($self, idx)\n--\n\nThe power values of a scan line, as bytes.")
        .method<power>("power($self, idx)\n--\n\nThe power of a SetPower command.")
        .method<rate>("rate($self, idx)\n--\n\nThe rate (mm/min) of a SetFeedRate or SetRapidRate command.")
        .method<state>("state($self, idx)\n--\n\nThe state snapshot the command carries, or None.")
        .method<state_at>("state_at($self, idx)\n--\n\nThe machine state accumulated up to and including *idx*.")
        .method<extra_axes>("extra_axes($self, idx)\n--\n\nThe extra-axis values of the command as {Axis: float}, or None.");
}

}  // namespace kelvane::python::ops
