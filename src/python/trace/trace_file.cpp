// kelvane.trace.TraceFile
#include "trace/trace_file.hpp"

#include "python/bind/registry.hpp"
#include "python/trace/records.hpp"
#include "trace/move_kind.hpp"

namespace kelvane::python::trace {
namespace core = ::kelvane::trace;
using bind::Ref;

namespace {

// The decoded trace stays in its core form; the Span and Event objects are made on first access, all at
// once, so that a span's children and events are the very objects the file's lists hold.
struct TraceFileObject {
    // Everything else in the object is derived from this. Entry i of span_children and span_events
    // belongs to span i and holds positions in the spans and events vectors.
    core::Trace trace;
    // Empty until the first access. Afterwards entry i is the Python object for trace.spans[i], so
    // an index from the core trace is valid here too; events follows the same rule.
    std::vector<Ref> spans;
    std::vector<Ref> events;
    // A separate flag, because a trace without spans and events leaves both vectors empty even
    // after the objects were made.
    bool materialized = false;
};

// Builds everything in local vectors and stores them only at the end. If making an object throws,
// the stored state is untouched and the next access starts from the beginning.
TraceFileObject& materialized(PyObject* self) {
    TraceFileObject& out = bind::value_of<TraceFileObject>(self);
    if (out.materialized) return out;
    const core::Trace& t = out.trace;
    std::vector<Ref> spans, events;
    TextCache texts;
    spans.reserve(t.spans.size());
    for (const auto& s : t.spans) spans.push_back(make_span(s, texts));
    events.reserve(t.events.size());
    for (const auto& e : t.events) events.push_back(make_event(e, texts));
    // Linking needs a second pass: a child may come later in the file than its parent, so all the
    // objects must exist before any is linked.
    for (std::size_t i = 0; i < t.spans.size(); ++i) {
        SpanObject& s = bind::value_of<SpanObject>(spans[i].get());
        s.children.reserve(t.span_children[i].size());
        // Copying the Ref shares the object instead of making another. With span_children[0] = {2,
        // 5}, span 0 gets the same objects that spans[2] and spans[5] hold.
        for (std::uint32_t c : t.span_children[i]) s.children.push_back(spans[c]);
        s.events.reserve(t.span_events[i].size());
        for (std::uint32_t e : t.span_events[i]) s.events.push_back(events[e]);
    }
    out.spans = std::move(spans);
    out.events = std::move(events);
    // Set last, so the early return above can't hand out half-filled vectors.
    out.materialized = true;
    return out;
}

// Runs when Python constructs the object; the file is read here and not again. Failures from the
// operating system become OSError, and any other read failure becomes ValueError.
TraceFileObject make_trace_file(PyTypeObject*, const bind::Call& a) {
    const std::string path = a.get<std::string>(0);
    // A Python string may hold a null character, but a C path ends at the first one, so a
    // different file could be opened than the one named.
    if (path.find('\0') != std::string::npos) bind::raise(PyExc_ValueError, "embedded null byte");
    auto trace = core::read_trace(path);
    if (!trace)
        bind::raise(trace.error().kind == core::TraceReadError::Kind::Os ? PyExc_OSError : PyExc_ValueError,
                    trace.error().message);
    return TraceFileObject{std::move(*trace), {}, {}, false};
}

std::uint16_t version(const TraceFileObject& t) { return t.trace.version; }

// Getters that make the record objects first.
template <Ref (*F)(TraceFileObject&)>
PyObject* get_materialized(PyObject* self, void*) {
    // F is a template argument, so each instantiation is a plain function that fits a getter slot.
    // The null pointer is what a Python getter returns to signal an error.
    return bind::guard([&] { return F(materialized(self)).release(); }, static_cast<PyObject*>(nullptr));
}
Ref spans_of(TraceFileObject& t) { return bind::list_of(t.spans); }
Ref events_of(TraceFileObject& t) { return bind::list_of(t.events); }
Ref root_of(TraceFileObject& t) {
    // The result is an optional index into the core spans, so a root at index 0 still counts as
    // found. The lookup in t.spans works only after materialized() has run.
    const auto root = core::root_span(t.trace);
    return root ? t.spans[*root] : bind::none();
}

// Reads the core trace directly, so asking for the sources makes no Span or Event objects. The set
// drops duplicates and keeps no file order.
PyObject* get_sources(PyObject* self, void*) {
    return bind::guard(
        [&]() -> PyObject* {
            Ref set = bind::own(PySet_New(nullptr));
            // PySet_Add takes its own reference, so the temporary string may be released at the
            // end of the statement.
            for (std::string_view s : core::sources(bind::value_of<TraceFileObject>(self).trace))
                bind::check_status(PySet_Add(set.get(), bind::to_py(std::string(s)).get()));
            return set.release();
        },
        static_cast<PyObject*>(nullptr));
}

// An unsigned 32-bit int, or nothing (with no error left set).
std::optional<std::uint32_t> as_u32(PyObject* o) {
    // Accepts whatever implements __index__, so True reads as 1, while floats and strings are
    // refused.
    if (!PyIndex_Check(o)) return std::nullopt;
    Ref i = Ref::steal(PyNumber_Index(o));
    if (!i) {
        PyErr_Clear();
        return std::nullopt;
    }
    const unsigned long long v = PyLong_AsUnsignedLongLong(i.get());
    // The all-ones value is both the error marker and a valid result, so only a pending exception
    // tells them apart. Negative and oversized ints arrive here with OverflowError set.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    // Without this check the cast would wrap, and 4294967296 would select span id 0.
    if (v > 0xffffffffull) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

bind::Out toolpath(const bind::Call& a) {
    std::optional<std::uint32_t> filter;
    if (a.has(0) && a.raw(0) != Py_None) {
        // Tries the argument as an integer first, then its "id" attribute. Both attempts clear
        // their own errors, so the TypeError below is the one the caller sees. An int out of
        // range, such as -1, ends there too.
        filter = as_u32(a.raw(0));
        if (!filter) {
            Ref id = Ref::steal(PyObject_GetAttrString(a.raw(0), "id"));
            if (id) filter = as_u32(id.get());
            else PyErr_Clear();
            if (!filter) bind::raise(PyExc_TypeError, "span must be an int or Span object");
        }
    }
    const auto points = core::toolpath(bind::value_of<TraceFileObject>(a.self).trace, filter);
    // The new list starts with null slots, and PyList_SET_ITEM takes over the reference it is
    // given, hence the release() on each tuple.
    Ref out = bind::own(PyList_New(static_cast<Py_ssize_t>(points.size())));
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto& p = points[i];
        // A point without a move kind is reported as "travel".
        PyObject* name = bind::Registry::name(p.move_kind ? core::move_kind_name(*p.move_kind) : "travel");
        PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), bind::tuple_of(p.x, p.y, Ref::borrow(name)).release());
    }
    return out;
}

Py_ssize_t trace_len(PyObject* self) {
    return static_cast<Py_ssize_t>(bind::value_of<TraceFileObject>(self).trace.events.size());
}

PyObject* event_at(PyObject* self, std::uint64_t i) {
    return bind::guard(
        [&]() -> PyObject* {
            // Checked against the core count, so a bad index fails before any objects are made.
            // Iteration through the sequence protocol also relies on this IndexError to stop.
            if (i >= bind::value_of<TraceFileObject>(self).trace.events.size())
                bind::raise(PyExc_IndexError, "event index out of range");
            // The copied Ref adds a reference for the caller, while the vector keeps its own.
            return Ref(materialized(self).events[i]).release();
        },
        static_cast<PyObject*>(nullptr));
}

PyObject* trace_item(PyObject* self, Py_ssize_t i) {
    // Python's sequence calls add the length to a negative index before this slot runs, so one
    // that is still negative lies before the first event.
    if (i < 0) {
        PyErr_SetString(PyExc_IndexError, "event index out of range");
        return nullptr;
    }
    return event_at(self, static_cast<std::uint64_t>(i));
}

PyObject* trace_subscript(PyObject* self, PyObject* key) {
    std::uint64_t idx = 0;
    // The lambda returns 0 on success, so -1 can only mean that the conversion failed.
    if (bind::guard([&] { idx = bind::convert_arg<std::uint64_t>(key, "idx"); return 0; }, -1) < 0) return nullptr;
    return event_at(self, idx);
}

// Uses the core counts, so printing the object doesn't trigger materialized().
PyObject* trace_repr(PyObject* self) {
    const core::Trace& t = bind::value_of<TraceFileObject>(self).trace;
    return PyUnicode_FromFormat("TraceFile(ver=%u, spans=%zu, events=%zu)", static_cast<unsigned>(t.version),
                                t.spans.size(), t.events.size());
}

}  // namespace

// Length is registered for both the sequence and the mapping protocol, so either way of asking
// gives the event count. Indexing has a separate function for each, and both end in event_at.
void add_trace_file(bind::Module& m) {
    bind::Class<TraceFileObject> c("kelvane.trace.TraceFile",
                                   "TraceFile(path)\n--\n\n"
                                   "Binary trace file with span/event access.\n\n"
                                   "Reads the whole file at construction; spans form a tree by their parent ids and\n"
                                   "events are listed in file order and under the span they name.\n\n"
                                   "Example::\n\n"
                                   "    t = TraceFile(\"trace.bin\")\n"
                                   "    root = t.root\n"
                                   "    for ev in t:\n"
                                   "        print(ev.kind, ev.source, ev.move_kind)\n"
                                   "    points = t.toolpath(root)\n"
                                   "\n:param path: Path of the trace file to read.");
    c.init<make_trace_file>("TraceFile(path)")
        .readonly<&version>("ver", "Format version from the file header.")
        .property("spans", get_materialized<spans_of>, nullptr, "All spans in file order.")
        .property("events", get_materialized<events_of>, nullptr, "All events in file order.")
        .property("root", get_materialized<root_of>, nullptr, "The root span (first span with parent == 0), or None.")
        .property("sources", get_sources, nullptr, "Distinct source strings across all spans and events.")
        .method<toolpath>("toolpath($self, span=None)\n--\n\nToolpath points from Move events.\n\n"
                "Returns a list of ``(x, y, move_kind_name)`` tuples.\n"
                "If *span* is given (an int span id or a Span object), restrict\n"
                "to events belonging to that span."
            "\n\n:param span: Optional span id; None takes every Move event.")
        .slot(Py_sq_length, reinterpret_cast<void*>(&trace_len))
        .slot(Py_mp_length, reinterpret_cast<void*>(&trace_len))
        .slot(Py_sq_item, reinterpret_cast<void*>(&trace_item))
        .slot(Py_mp_subscript, reinterpret_cast<void*>(&trace_subscript))
        .slot(Py_tp_repr, reinterpret_cast<void*>(&trace_repr));
    c.finish(m, "TraceFile");
}

}  // namespace kelvane::python::trace
