// kelvane.ops.assembly.AssemblyResult: the Ops, the poses and the recorded trace of one generator call,
// and its trace file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "python/ops/assembly/assembly.hpp"
#include "python/ops/assembly/specs.hpp"
#include "python/ops/ops.hpp"
#include "python/trace/records.hpp"
#include "trace/move_kind.hpp"

namespace kelvane::python::ops::assembly {
namespace {

namespace trace_core = ::kelvane::trace;

core::AssemblyResult make_result(PyTypeObject*, const bind::Call&) { return {}; }

// Builds a result from existing moves, without recording any trace events. Each pose is read as
// three coordinates, and its remaining value is set to 0.0: a start of (1, 2, 3) gives position
// (1, 2, 3) and 0.0.
bind::Out from_ops(const bind::Call& a) {
    core::AssemblyResult r;
    r.ops = *a.get<OpsArg>("ops");
    const auto start = a.get<bind::PointArray3>("start");
    const auto end = a.get<bind::PointArray3>("end");
    r.start = {{start[0], start[1], start[2]}, 0.0};
    r.end = {{end[0], end[1], end[2]}, 0.0};
    return new_result(std::move(r));
}

bind::Ref result_ops(const core::AssemblyResult& r) { return new_ops(r.ops); }
bind::Ref result_start(const core::AssemblyResult& r) { return bind::wrap(r.start); }
bind::Ref result_end(const core::AssemblyResult& r) { return bind::wrap(r.end); }

// PyDict_SetItem takes a reference of its own, so value keeps its ownership and callers may pass
// temporaries. A failed insertion is raised through check_status instead of being lost.
void set_item(PyObject* d, const char* key, const bind::Ref& value) {
    bind::check_status(PyDict_SetItem(d, bind::Registry::name(key), value.get()));
}

// One event as a dictionary: kind, move_kind (when set), tool (when set), progress (when set), meta.
bind::Ref event_dict(const core::TraceEventData& e) {
    bind::Ref d = bind::own(PyDict_New());
    set_item(d.get(), "kind", bind::to_py(trace_core::event_kind_name(e.kind)));
    // Optional parts are left out when unset, not stored as None, so a reader has to test for the
    // key. Only kind and meta are present in every event.
    if (e.move_kind) set_item(d.get(), "move_kind", bind::to_py(trace_core::move_kind_name(*e.move_kind)));
    if (e.tool) {
        const trace_core::ToolSnapshot& t = *e.tool;
        // Filled completely before it is attached to the event. If an insertion throws, the owning
        // references release both dictionaries.
        bind::Ref tool = bind::own(PyDict_New());
        set_item(tool.get(), "pos_x", bind::to_py(t.pos_x));
        set_item(tool.get(), "pos_y", bind::to_py(t.pos_y));
        set_item(tool.get(), "pos_z", bind::to_py(t.pos_z));
        set_item(tool.get(), "heading", bind::to_py(t.heading));
        set_item(tool.get(), "prev_x", bind::to_py(t.prev_x));
        set_item(tool.get(), "prev_y", bind::to_py(t.prev_y));
        set_item(tool.get(), "prev_z", bind::to_py(t.prev_z));
        set_item(d.get(), "tool", tool);
    }
    if (e.progress) {
        bind::Ref progress = bind::own(PyDict_New());
        set_item(progress.get(), "step_idx", bind::to_py(e.progress->step_idx));
        set_item(progress.get(), "ops_len", bind::to_py(e.progress->ops_len));
        set_item(progress.get(), "status", bind::to_py(e.progress->status));
        set_item(d.get(), "progress", progress);
    }
    set_item(d.get(), "meta", trace::meta_to_py_dict(e.meta));
    return d;
}

// Works in two passes: event_count fixes the length of the list, then for_each_event fills it.
// Both must agree on the number of events.
bind::Ref result_trace(const core::AssemblyResult& r) {
    const std::size_t count = core::event_count(r);
    // None needs both to be missing. A result with metadata but no events still gives a
    // dictionary, with its attrs and an empty events list.
    if (count == 0 && !r.meta) return bind::none();
    bind::Ref d = bind::own(PyDict_New());
    set_item(d.get(), "attrs", trace::meta_to_py_dict(r.meta));
    // PyList_New leaves its slots null until they are set. Fewer visits than count would leave
    // null entries in a list handed to Python, and more would write past its end, as
    // PyList_SET_ITEM checks no bounds.
    bind::Ref events = bind::own(PyList_New(static_cast<Py_ssize_t>(count)));
    Py_ssize_t i = 0;
    core::for_each_event(r, [&](const core::TraceEventData& e) {
        // PyList_SET_ITEM steals the reference, hence release(). If event_dict throws midway, the
        // partly filled list is still freed correctly, because list deallocation accepts null
        // slots.
        PyList_SET_ITEM(events.get(), i++, event_dict(e).release());
    });
    set_item(d.get(), "events", events);
    return d;
}

// A text argument naming itself on a wrong type; a NUL inside it is refused.
std::string path_text(const bind::Call& a, std::string_view name) {
    std::string s = a.get<std::string>(name);
    // A C string ends at its first NUL, so a path containing one could otherwise open a file with
    // a shorter name than the caller gave.
    if (s.find('\0') != std::string::npos) bind::raise(PyExc_ValueError, "embedded null character in path");
    return s;
}

// OSError(errno, description, path) from a writer's "<description> (os error <n>)"; the errno picks the
// subclass (FileNotFoundError, PermissionError, ...).
[[noreturn]] void raise_trace_error(const trace_core::TraceError& e, const std::string& path) {
    // Worked example: in "No such file or directory (os error 2)" the marker starts at 25 and is
    // 11 characters long, so the number is read from position 36. The code is 2, the description
    // is the first 25 characters, and Python raises FileNotFoundError.
    const std::string& m = e.message;
    const std::string marker = " (os error ";
    // Searches from the end, so a description that happens to contain the marker text itself is
    // kept whole.
    const std::size_t at = m.rfind(marker);
    // A message of another form becomes a plain OSError carrying the whole text, without errno or
    // path.
    if (at == std::string::npos || m.empty() || m.back() != ')') bind::raise(PyExc_OSError, m);
    // atoi stops at the closing parenthesis, so the suffix need not be cut off first.
    const int code = std::atoi(m.c_str() + at + marker.size());
    // Decodes with the file system encoding and its error handler, so a path that is not valid
    // UTF-8 can still be reported.
    bind::Ref path_obj = bind::own(PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
    // Calling OSError with an errno is what selects the subclass: 13 returns a PermissionError
    // object. The raise below therefore takes its type from the object, not from PyExc_OSError.
    bind::Ref exc = bind::own(PyObject_CallFunction(PyExc_OSError, "isO", code, m.substr(0, at).c_str(), path_obj.get()));
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
    // The Python error is already set at this point; the C++ exception only unwinds to the binding
    // layer.
    throw bind::Error{};
}

// The arguments become C++ strings while the interpreter lock is held, so the write itself touches
// no Python objects for them.
bind::Out write_trace(const bind::Call& a) {
    const std::string path = path_text(a, "path");
    const std::string source = a.get<std::string>("source");
    const std::string label = a.get<std::string>("label");
    // The shared borrow spans the whole write, which runs without the interpreter lock while other
    // Python threads may hold the same result.
    bind::Shared<core::AssemblyResult> r(a.self);
    auto written = bind::without_gil([&] { return core::write_trace(*r, path, source, label); });
    // Raised here and not inside the lambda, because building the exception needs the interpreter
    // lock again.
    if (!written) raise_trace_error(written.error(), path);
    return bind::none();
}

// Shows coordinates rounded to three decimals, so 1.23456 prints as 1.235 and two results with the
// same repr may still differ.
std::string result_text(const core::AssemblyResult& r) {
    const auto& s = r.start.pos;
    const auto& e = r.end.pos;
    // Extremely large coordinates can need more than this; snprintf then cuts the text at 511
    // characters and still terminates it.
    char buf[512];
    std::snprintf(buf, sizeof buf, "AssemblyResult(ops=%zu commands, start=(%.3f,%.3f,%.3f), end=(%.3f,%.3f,%.3f))",
                  r.ops.size(), s.x, s.y, s.z, e.x, e.y, e.z);
    return buf;
}

// CPython reads the part before the "--" line as the text signature and shows only the rest as the
// docstring, so the separator and its blank line must stay.
constexpr const char* k_result_doc =
    "AssemblyResult()\n--\n\n"
    "Universal return type for every assembly-level generator.\n\n"
    "Holds the generated Ops, the tool pose at the start and at the end of the\n"
    "path, and the trace the assembly recorded, which ``write_trace`` writes as\n"
    "a trace file.";

}  // namespace

bind::Ref new_result(core::AssemblyResult result) { return bind::wrap(std::move(result)); }

// Never returns. A KelvaneError is set as the matching Python error, while every other kind of
// failure becomes a MemoryError with its text.
[[noreturn]] void raise_failure(const core::GeneratorFailure& failure) {
    if (const auto* e = std::get_if<KelvaneError>(&failure)) {
        bind::set_kelvane_error(*e);
        throw bind::Error{};
    }
    bind::raise(PyExc_MemoryError, core::failure_text(failure));
}

// All four properties are read-only, so Python code cannot assign a new ops, pose or trace to a
// result. The trace is built afresh on each access, and changes to the returned dictionary do not
// reach the result.
void add_result_class(bind::Module& m) {
    bind::Class<core::AssemblyResult> c("kelvane.ops.assembly.AssemblyResult", k_result_doc);
    c.init<make_result>("AssemblyResult()")
        .static_method<from_ops>("from_ops(ops, start, end)\n--\n\n"
                                 "Construct an AssemblyResult from ops, start, and end poses."
            "\n\n:param ops: The Ops of the result.\n"
            ":param start: The start pose (a ToolPose).\n"
            ":param end: The end pose (a ToolPose).")
        .readonly<result_ops>("ops", "The generated Ops.")
        .readonly<result_start>("start", "Tool pose at the start of the path (a ``ToolPose``).")
        .readonly<result_end>("end", "Tool pose at the end of the path (a ``ToolPose``).")
        .readonly<result_trace>("trace",
                                "The recorded trace as ``{\"attrs\": dict, \"events\": list}``, or None\n"
                                "when nothing was recorded.")
        .method<write_trace>("write_trace($self, path, source, label)\n--\n\n"
                             "Write this result's trace events to a trace file."
            "\n\n:param path: File path of the trace file written.\n"
            ":param source: Source name recorded in the file.\n"
            ":param label: Label recorded in the file.")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&text_repr<core::AssemblyResult, result_text>));
    c.finish(m, "AssemblyResult");
}

}  // namespace kelvane::python::ops::assembly
