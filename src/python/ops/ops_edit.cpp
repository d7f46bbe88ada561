// The editing methods of kelvane.ops.Ops: whole sequences, single commands taken from another
// sequence, power capping and state propagation.  A second Ops argument is borrowed shared after
// `self`, so passing the receiver as its own source raises "Already mutably borrowed".
#include "python/ops/objects.hpp"
#include "python/ops/ops.hpp"

namespace kelvane::python::ops {
namespace {

using Write = bind::Exclusive<core::Ops>;
using Read = bind::Shared<core::Ops>;

// Marked noreturn, so the callers need no branch after it: the statement that follows a failed
// index test is reached on success alone.
[[noreturn]] void index_out_of_range() { bind::raise(PyExc_IndexError, "index out of range"); }

// None appends nothing, yet the receiver is borrowed as for any other argument.
bind::Out extend(const bind::Call& a) {
    PyObject* other = a.raw(0);
    // The result is dropped on purpose: this call is made for its type check, so a wrong argument
    // raises TypeError before the receiver is borrowed.
    if (other != Py_None) a.get<OpsObjectArg>(0);
    // The receiver is borrowed before the None test, so extend(None) still raises when the object
    // is in use elsewhere.
    Write self(a.self);
    if (other == Py_None) return bind::none();
    const Read source(other);
    self->extend(*source);
    return bind::none();
}

// Serves replace_with and replace_all, which share this signature. Both guards are named, so the
// two borrows last through the whole core call.
template <void (core::Ops::*Fn)(const core::Ops&)>
bind::Out from_source(const bind::Call& a) {
    PyObject* other = a.get<OpsObjectArg>(0);
    Write self(a.self);
    const Read source(other);
    (self.operator->()->*Fn)(*source);
    return bind::none();
}

bind::Out copy_command_from(const bind::Call& a) {
    PyObject* other = a.get<OpsObjectArg>(0);
    // Both arguments are converted before either borrow is taken, so a bad index type raises with
    // neither object locked.
    const std::size_t idx = a.get<std::size_t>(1);
    Write self(a.self);
    const Read source(other);
    // The core reports an index it cannot use by returning false, and this becomes an IndexError.
    // The range is not tested here, so the check stays with the code that knows the length.
    if (!self->copy_command_from(*source, idx)) index_out_of_range();
    return bind::none();
}

bind::Out transfer_command_from(const bind::Call& a) {
    PyObject* other = a.get<OpsObjectArg>(0);
    const std::size_t idx = a.get<std::size_t>(1);
    Write self(a.self);
    const Read source(other);
    if (!self->transfer_command_from(*source, idx)) index_out_of_range();
    return bind::none();
}

bind::Out extract_range(const bind::Call& a) {
    // The range is half open, so extract_range(2, 5) takes commands 2, 3 and 4.
    const std::size_t start = a.get<std::size_t>(0), end = a.get<std::size_t>(1);
    const Read self(a.self);
    // The copy runs without the interpreter lock, so other Python threads can go on. The named
    // shared guard keeps them from changing the sequence meanwhile, and the lambda touches no
    // Python object.
    core::Ops out = bind::without_gil([&] { return self->extract_range(start, end); });
    // The lock is held again here, as creating a Python object requires. The move selects the
    // overload of new_ops that takes over the result instead of sharing its command list.
    return new_ops(std::move(out));
}

bind::Out without_state(const bind::Call& a) { return new_ops(Read(a.self)->without_state()); }

bind::Out cap_power(const bind::Call& a) {
    const double max_power = a.get<double>(0);
    // The guard is named because the exclusive borrow must outlast the stretch without the lock.
    // Being const, it still allows edits, since constness applies to the guard and not to the
    // sequence behind it.
    const Write self(a.self);
    bind::without_gil([&] {
        // With a cap of 0.5, a power command of 0.8 becomes 0.5 and one of 0.3 stays as it is.
        self->cap_power(max_power);
        // The 0 is a placeholder result for without_gil and is discarded.
        return 0;
    });
    return bind::none();
}

bind::Out preload_state(const bind::Call& a) {
    Write(a.self)->preload_state();
    return bind::none();
}

bind::Out set_state_on_moving(const bind::Call& a) {
    // The state is converted to a core value before the borrow, so a conversion error leaves every
    // command as it was.
    const core::State s = a.get<StateArg>(0);
    Write(a.self)->set_state_on_moving(s);
    return bind::none();
}

bind::Out set_state_at(const bind::Call& a) {
    const std::size_t idx = a.get<std::size_t>(0);
    const core::State s = a.get<StateArg>(1);
    // The temporary guard ends with the condition, so the exclusive borrow is already released
    // when the IndexError is raised. Both arguments have been converted by then.
    if (!Write(a.self)->set_state_at(idx, s)) index_out_of_range();
    return bind::none();
}

}  // namespace

// The two replace methods are the same template with a different core member, so a change to
// from_source affects both. The others are registered from their own functions.
void add_editing(OpsClass& c) {
    c.method<extend>("extend($self, other)\n--\n\nExtend this Ops sequence with commands from another."
        "\n\n:param other: The Ops whose commands are appended.")
        .method<from_source<&core::Ops::replace_with>>(
            "replace_with($self, source)\n--\n\nReplace the internal buffer of this sequence with a copy from another."
            "\n\n:param source: The Ops to take from.")
        .method<from_source<&core::Ops::replace_all>>(
            "replace_all($self, source)\n--\n\nReplace all commands in this sequence with those from another."
            "\n\n:param source: The Ops to take from.")
        .method<copy_command_from>(
            "copy_command_from($self, source, idx)\n--\n\nCopy a single command from another Ops sequence into this one."
            "\n\n:param source: The Ops to take from.\n"
            ":param idx: Command index; negative counts from the end.")
        .method<transfer_command_from>(
            "transfer_command_from($self, source, idx)\n--\n\n"
            "Transfer (move) a single command from another Ops sequence into this one."
            "\n\n:param source: The Ops to take from.\n"
            ":param idx: Command index; negative counts from the end.")
        .method<extract_range>("extract_range($self, start, end)\n--\n\nExtract commands `[start, end)` into a new Ops."
            "\n\n:param start: First index of the range.\n"
            ":param end: End point ``(x, y, z)``.")
        .method<without_state>("without_state($self)\n--\n\nReturn a copy with all state commands removed.")
        .method<cap_power>(
            "cap_power($self, max_power)\n--\n\nCap all laser power at a maximum, in place.\n\n"
            "SetPower commands are clamped to ``max_power`` (a 0-1 fraction of\n"
            "maximum power); per-dot 8-bit scanline power values are clamped to\n"
            "the equivalent byte cap. All other commands are left unchanged. The\n"
            "buffer is only re-allocated when it is still shared with another Ops\n"
            "clone.\n\n"
            ":param max_power: The maximum power fraction (0.0-1.0); values outside\n"
            "    the range are clamped into it.")
        .method<preload_state>(
            "preload_state($self)\n--\n\nPre-compute and store the accumulated state at each moving command.")
        .method<set_state_on_moving>(
            "set_state_on_moving($self, state)\n--\n\nApply a state to all moving commands without an explicit state."
            "\n\n:param state: The target State.")
        .method<set_state_at>("set_state_at($self, idx, state)\n--\n\nOverwrite the state at a specific command index."
            "\n\n:param idx: Command index; negative counts from the end.\n"
            ":param state: The target State.");
}

}  // namespace kelvane::python::ops
