// kelvane.trace.TraceFile
#include "trace/trace_file.hpp"

#include "python/trace/records.hpp"

namespace kelvane::python::trace {
namespace core = ::kelvane::trace;
using bind::Ref;

namespace {

struct TraceFileObject {
    std::uint16_t ver = 0;
    std::vector<Ref> spans;
    std::vector<Ref> events;
};

TraceFileObject build(const core::Trace& t) {
    TraceFileObject out;
    out.ver = t.version;
    TextCache texts;
    out.spans.reserve(t.spans.size());
    for (const auto& s : t.spans) out.spans.push_back(make_span(s, texts));
    out.events.reserve(t.events.size());
    for (const auto& e : t.events) out.events.push_back(make_event(e, texts));
    for (std::size_t i = 0; i < t.spans.size(); ++i) {
        SpanObject& s = bind::value_of<SpanObject>(out.spans[i].get());
        s.children.reserve(t.span_children[i].size());
        for (std::uint32_t c : t.span_children[i]) s.children.push_back(out.spans[c]);
        s.events.reserve(t.span_events[i].size());
        for (std::uint32_t e : t.span_events[i]) s.events.push_back(out.events[e]);
    }
    return out;
}

TraceFileObject make_trace_file(PyTypeObject*, const bind::Call& a) {
    const std::string path = a.get<std::string>(0);
    if (path.find('\0') != std::string::npos) bind::raise(PyExc_ValueError, "embedded null byte");
    auto trace = core::read_trace(path);
    if (!trace)
        bind::raise(trace.error().kind == core::TraceReadError::Kind::Os ? PyExc_OSError : PyExc_ValueError,
                    trace.error().message);
    return build(*trace);
}

PyObject* list_of(const std::vector<Ref>& items) {
    PyObject* l = PyList_New(static_cast<Py_ssize_t>(items.size()));
    if (!l) return nullptr;
    for (std::size_t i = 0; i < items.size(); ++i) {
        Py_INCREF(items[i].get());
        PyList_SET_ITEM(l, static_cast<Py_ssize_t>(i), items[i].get());
    }
    return l;
}

PyObject* get_ver(PyObject* self, void*) { return PyLong_FromUnsignedLong(bind::value_of<TraceFileObject>(self).ver); }
PyObject* get_spans(PyObject* self, void*) { return list_of(bind::value_of<TraceFileObject>(self).spans); }
PyObject* get_events(PyObject* self, void*) { return list_of(bind::value_of<TraceFileObject>(self).events); }

PyObject* get_root(PyObject* self, void*) {
    for (const Ref& s : bind::value_of<TraceFileObject>(self).spans)
        if (bind::value_of<SpanObject>(s.get()).parent == 0) {
            Py_INCREF(s.get());
            return s.get();
        }
    Py_RETURN_NONE;
}

PyObject* get_sources(PyObject* self, void*) {
    return bind::guard(
        [&]() -> PyObject* {
            const TraceFileObject& t = bind::value_of<TraceFileObject>(self);
            Ref set = bind::own(PySet_New(nullptr));
            for (const Ref& s : t.spans)
                bind::check_status(PySet_Add(set.get(), bind::value_of<SpanObject>(s.get()).source.get()));
            for (const Ref& e : t.events)
                bind::check_status(PySet_Add(set.get(), bind::value_of<EventObject>(e.get()).source.get()));
            return set.release();
        },
        static_cast<PyObject*>(nullptr));
}

// An unsigned 32-bit int, or nothing (with no error left set).
std::optional<std::uint32_t> as_u32(PyObject* o) {
    if (!PyIndex_Check(o)) return std::nullopt;
    Ref i = Ref::steal(PyNumber_Index(o));
    if (!i) {
        PyErr_Clear();
        return std::nullopt;
    }
    const unsigned long long v = PyLong_AsUnsignedLongLong(i.get());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    if (v > 0xffffffffull) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

bind::Out toolpath(const bind::Call& a) {
    std::optional<std::uint32_t> filter;
    if (a.has(0) && a.raw(0) != Py_None) {
        filter = as_u32(a.raw(0));
        if (!filter) {
            Ref id = Ref::steal(PyObject_GetAttrString(a.raw(0), "id"));
            if (id) filter = as_u32(id.get());
            else PyErr_Clear();
            if (!filter) bind::raise(PyExc_TypeError, "span must be an int or Span object");
        }
    }
    static PyObject* travel = nullptr;
    if (!travel) travel = bind::check(PyUnicode_InternFromString("travel"));
    Ref out = bind::own(PyList_New(0));
    for (const Ref& r : bind::value_of<TraceFileObject>(a.self).events) {
        const EventObject& e = bind::value_of<EventObject>(r.get());
        if (e.raw_kind != ::kelvane::trace::k_event_move || !e.tool || (filter && e.span != *filter)) continue;
        const auto& tool = bind::value_of<::kelvane::trace::ToolSnapshot>(e.tool.get());
        Ref name = e.move_kind ? e.move_kind : Ref::borrow(travel);
        Ref item = bind::tuple_of(tool.pos_x, tool.pos_y, std::move(name));
        bind::check_status(PyList_Append(out.get(), item.get()));
    }
    return out;
}

Py_ssize_t trace_len(PyObject* self) {
    return static_cast<Py_ssize_t>(bind::value_of<TraceFileObject>(self).events.size());
}

PyObject* trace_item(PyObject* self, Py_ssize_t i) {
    const auto& events = bind::value_of<TraceFileObject>(self).events;
    if (i < 0 || static_cast<std::size_t>(i) >= events.size()) {
        PyErr_SetString(PyExc_IndexError, "event index out of range");
        return nullptr;
    }
    Py_INCREF(events[static_cast<std::size_t>(i)].get());
    return events[static_cast<std::size_t>(i)].get();
}

PyObject* trace_subscript(PyObject* self, PyObject* key) {
    return bind::guard(
        [&]() -> PyObject* {
            const std::uint64_t idx = bind::convert_arg<std::uint64_t>(key, "idx");
            const auto& events = bind::value_of<TraceFileObject>(self).events;
            if (idx >= events.size()) bind::raise(PyExc_IndexError, "event index out of range");
            return Ref(events[idx]).release();
        },
        static_cast<PyObject*>(nullptr));
}

PyObject* trace_repr(PyObject* self) {
    const TraceFileObject& t = bind::value_of<TraceFileObject>(self);
    return PyUnicode_FromFormat("TraceFile(ver=%u, spans=%zu, events=%zu)", static_cast<unsigned>(t.ver),
                                t.spans.size(), t.events.size());
}

constexpr const char* k_doc =
    "TraceFile(path)\n--\n\n"
    "Binary trace file with span/event access.\n\n"
    "Reads the whole file at construction; spans form a tree by their parent ids and\n"
    "events are listed in file order and under the span they name.\n\n"
    "Example::\n\n"
    "    t = TraceFile(\"trace.bin\")\n"
    "    root = t.root\n"
    "    for ev in t:\n"
    "        print(ev.kind, ev.source, ev.move_kind)\n"
    "    points = t.toolpath(root)\n";

}  // namespace

void add_trace_file(bind::Module& m) {
    bind::Class<TraceFileObject> c("kelvane.trace.TraceFile", k_doc);
    c.init<make_trace_file>("TraceFile(path)")
        .property("ver", get_ver, nullptr, "Format version from the file header.")
        .property("spans", get_spans, nullptr, "All spans in file order.")
        .property("events", get_events, nullptr, "All events in file order.")
        .property("root", get_root, nullptr, "The root span (first span with parent == 0), or None.")
        .property("sources", get_sources, nullptr, "Distinct source strings across all spans and events.")
        .method<toolpath>("toolpath($self, span=None)\n--\n\nToolpath points from Move events.\n\n"
                "Returns a list of ``(x, y, move_kind_name)`` tuples.\n"
                "If *span* is given (an int span id or a Span object), restrict\n"
                "to events belonging to that span.")
        .slot(Py_sq_length, reinterpret_cast<void*>(&trace_len))
        .slot(Py_mp_length, reinterpret_cast<void*>(&trace_len))
        .slot(Py_sq_item, reinterpret_cast<void*>(&trace_item))
        .slot(Py_mp_subscript, reinterpret_cast<void*>(&trace_subscript))
        .slot(Py_tp_repr, reinterpret_cast<void*>(&trace_repr));
    c.finish(m, "TraceFile");
}

}  // namespace kelvane::python::trace
