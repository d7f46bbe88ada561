// kelvane.trace: Span, Event, ToolSnapshot, ProgressSnapshot, MoveKind, get_route_detail_name
#include "python/trace/records.hpp"

#include "lib/quote.hpp"
#include "python/bind/registry.hpp"
#include "trace/move_kind.hpp"

namespace kelvane::python::trace {
namespace core = ::kelvane::trace;
using bind::Ref;

namespace {

// One slot per code in front of the registry, since every event asks (the module executes once).
template <std::string_view (*Name)(std::uint8_t)>
Ref kind_text(std::uint8_t code) {
    // Each template instantiation has its own table, so event kind 1 and move kind 1 do not
    // collide. A uint8_t code cannot index past the 256 slots. Slots are filled on first use and
    // never cleared; borrow adds a reference for the caller, leaving the slot's pointer in place.
    static PyObject* slots[256] = {};
    if (!slots[code]) slots[code] = bind::Registry::name(Name(code));
    return Ref::borrow(slots[code]);
}

Ref event_kind_text(std::uint8_t kind) { return kind_text<core::event_kind_name>(kind); }
Ref move_kind_text(std::uint8_t move_kind) { return kind_text<core::move_kind_name>(move_kind); }

PyObject* span_repr(PyObject* self) {
    return bind::guard(
        [&]() -> PyObject* {
            const SpanObject& s = bind::value_of<SpanObject>(self);
            Py_ssize_t n = 0;
            // The buffer belongs to the str object, so it needs no freeing but is valid only while
            // s.source lives. A null return, for example for a lone surrogate that UTF-8 cannot
            // encode, comes with a Python error already set, which the empty bind::Error passes
            // on.
            const char* src = PyUnicode_AsUTF8AndSize(s.source.get(), &n);
            if (!src) throw bind::Error{};
            std::string out = "Span(id=" + std::to_string(s.id) + ", parent=" + std::to_string(s.parent) +
                              ", source=" + ::kelvane::quoted({src, static_cast<std::size_t>(n)});
            // Overwrites n, which is why the source text has to be quoted into out before this
            // call.
            const char* lab = PyUnicode_AsUTF8AndSize(s.label.get(), &n);
            if (!lab) throw bind::Error{};
            out += ", label=" + ::kelvane::quoted({lab, static_cast<std::size_t>(n)}) + ")";
            return bind::to_py(out).release();
        },
        static_cast<PyObject*>(nullptr));
}

bind::Out get_route_detail_name(const bind::Call& a) {
    return core::route_detail_name(a.get<std::uint8_t>(0));
}

}  // namespace

// Looks the text up by content, so two records naming the same producer share one str object. The
// cache holds its own reference to each string until it is destroyed.
Ref TextCache::get(const std::string& text) {
    auto it = map_.find(text);
    if (it != map_.end()) return it->second;
    // A failed conversion throws before the insertion, so the map never keeps an entry for it.
    Ref s = bind::to_py(text);
    map_.emplace(text, s);
    return s;
}

// Converts by the stored kind and recurses for containers: a list calls this function for each
// item and a map goes through meta_to_py_dict, which calls back here for its values. The recursion
// is as deep as the nesting of the data.
Ref metavalue_to_py(const core::MetaValue& v) {
    using K = core::MetaValue;
    switch (v.kind()) {
        case K::F64: return bind::to_py(std::get<K::F64>(v.value));
        case K::I64: return bind::to_py(std::get<K::I64>(v.value));
        case K::U32: return bind::to_py(std::get<K::U32>(v.value));
        case K::Bool: return bind::to_py(std::get<K::Bool>(v.value));
        case K::Str: return bind::to_py(std::get<K::Str>(v.value));
        case K::List: {
            const auto& items = std::get<K::List>(v.value);
            Ref l = bind::own(PyList_New(static_cast<Py_ssize_t>(items.size())));
            // Each slot is filled once, with a reference the list takes over. If an item fails to
            // convert, the exception frees the partly filled list.
            for (std::size_t i = 0; i < items.size(); ++i)
                PyList_SET_ITEM(l.get(), static_cast<Py_ssize_t>(i), metavalue_to_py(items[i]).release());
            return l;
        }
        case K::Map: return meta_to_py_dict(std::get<K::Map>(v.value));
    }
    // Reached only when the kind matches none of the cases.
    return bind::none();
}

Ref meta_to_py_dict(const std::optional<core::MetaMap>& map) {
    Ref d = bind::own(PyDict_New());
    if (!map) return d;
    for (const auto& [key, value] : *map) {
        Ref k = bind::to_py(key);
        Ref v = metavalue_to_py(value);
        // Unlike PyList_SET_ITEM, PyDict_SetItem adds its own references, so k and v keep theirs
        // and drop them at the end of the iteration; a release() here would leak.
        bind::check_status(PyDict_SetItem(d.get(), k.get(), v.get()));
    }
    return d;
}

// Builds the Python object for one event. The texts cache should be the same one across the
// records of a file, or equal source names get separate str objects.
Ref make_event(const core::TraceEvent& e, TextCache& texts) {
    EventObject o;
    o.kind = event_kind_text(e.kind);
    o.raw_kind = e.kind;
    o.seq = e.seq;
    o.span = e.span;
    o.source = texts.get(e.source);
    // The optional parts stay null Refs when the record lacks them. A present move kind is stored
    // as its name, not as a MoveKind member.
    if (e.move_kind) o.move_kind = move_kind_text(*e.move_kind);
    if (e.tool) o.tool = bind::wrap<core::ToolSnapshot>(*e.tool);
    if (e.progress) o.progress = bind::wrap<core::ProgressSnapshot>(*e.progress);
    // Always a dict, empty when the event carries no metadata, so callers need no test for None.
    o.meta = meta_to_py_dict(e.meta);
    return bind::wrap<EventObject>(std::move(o));
}

// Fills only what the span record itself holds; children and events start empty and have to be
// added by whoever links the records.
Ref make_span(const core::SpanRecord& s, TextCache& texts) {
    SpanObject o;
    o.id = s.id;
    o.parent = s.parent;
    o.source = texts.get(s.source);
    // Converted afresh for each span, while the source goes through the shared cache.
    o.label = bind::to_py(s.label);
    o.attrs = meta_to_py_dict(s.attrs);
    return bind::wrap<SpanObject>(std::move(o));
}

void add_move_kind(bind::Module& m) {
    // Static because its address is stored in EnumSlot below and must outlive this call.
    static bind::EnumType move_kind(
        "kelvane.trace.MoveKind",
        "Standard move-type classification shared by all operations.\n\nEvery toolpath point is tagged with one "
        "of these so that renderers\ncan colour and categorise moves generically.",
        {{"CUT", 0}, {"TRAVEL", 1}, {"PLUNGE", 2}, {"LEAD_IN", 3}, {"LEAD_OUT", 4}, {"LINK", 5}, {"RESUME", 6},
         {"ROUTE", 7}},
        /*name_value_properties=*/true);
    // Equality without a hash: members are not usable as dict keys or set members.
    auto* type = reinterpret_cast<PyObject*>(move_kind.type());
    // With __hash__ set to None, hash(member) raises TypeError.
    bind::check_status(PyObject_SetAttrString(type, "__hash__", Py_None));
    // Nor are they integers: a move kind passed where a number is expected (a span id) is refused,
    // not read as its number.  Removing the methods clears the type's number slots as well.
    bind::check_status(PyObject_DelAttrString(type, "__index__"));
    bind::check_status(PyObject_DelAttrString(type, "__int__"));
    bind::EnumSlot<core::MoveKind>::type = &move_kind;
    move_kind.add_to(m);
}

// Only the fields listed here become Python attributes: EventObject::raw_kind, for one, is left
// out and stays visible to C++ alone.
void add_record_classes(bind::Module& m) {
    bind::Class<SpanObject> span("kelvane.trace.Span", "One span record from a trace file.");
    span.readonly<&SpanObject::id>("id")
        .readonly<&SpanObject::parent>("parent")
        .readonly<&SpanObject::source>("source")
        .readonly<&SpanObject::label>("label")
        .readonly<&SpanObject::attrs>("attrs")
        .readonly<&SpanObject::children>("children")
        .readonly<&SpanObject::events>("events")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&span_repr))
        .gc(+[](const SpanObject& v, visitproc visit, void* arg) -> int {
                // Py_VISIT relies on the parameter names visit and arg, skips null pointers and
                // returns early on a non-zero result. The dict and the two lists of objects can
                // lead back to this span, since a dict can hold any object; source and label are
                // strings, which refer to nothing, and are not visited. A new field that can hold
                // containers must be added here and in the clear function below.
                Py_VISIT(v.attrs.get());
                for (const bind::Ref& r : v.children) Py_VISIT(r.get());
                for (const bind::Ref& r : v.events) Py_VISIT(r.get());
                return 0;
            },
            +[](SpanObject& v) {
                // Drops the references visited above, which breaks a cycle through this span;
                // source and label stay until the object itself is destroyed.
                v.attrs = bind::Ref();
                v.children.clear();
                v.events.clear();
            });
    span.finish(m, "Span");

    bind::Class<EventObject> event("kelvane.trace.Event", "One trace event (init / move / resume / exit).");
    event.readonly<&EventObject::kind>("kind")
        .readonly<&EventObject::seq>("seq")
        .readonly<&EventObject::span>("span")
        .readonly<&EventObject::source>("source")
        .readonly<&EventObject::move_kind>("move_kind")
        .readonly<&EventObject::tool>("tool")
        .readonly<&EventObject::progress>("progress")
        .readonly<&EventObject::meta>("meta")
        .gc(+[](const EventObject& v, visitproc visit, void* arg) -> int {
                // Visits the members that may be part of a cycle. The kind, source and move_kind
                // are strings and are left out.
                Py_VISIT(v.meta.get());
                Py_VISIT(v.tool.get());
                Py_VISIT(v.progress.get());
                return 0;
            },
            +[](EventObject& v) {
                // Matches the traverse function member for member. Assigning an empty Ref leaves
                // the field null, a state the traverse function accepts.
                v.meta = bind::Ref();
                v.tool = bind::Ref();
                v.progress = bind::Ref();
            });
    event.finish(m, "Event");

    bind::Class<core::ToolSnapshot> tool("kelvane.trace.ToolSnapshot",
                                         "Snapshot of tool position and heading at a trace event.");
    tool.readonly<&core::ToolSnapshot::pos_x>("pos_x")
        .readonly<&core::ToolSnapshot::pos_y>("pos_y")
        .readonly<&core::ToolSnapshot::pos_z>("pos_z")
        .readonly<&core::ToolSnapshot::heading>("heading")
        .readonly<&core::ToolSnapshot::prev_x>("prev_x")
        .readonly<&core::ToolSnapshot::prev_y>("prev_y")
        .readonly<&core::ToolSnapshot::prev_z>("prev_z");
    tool.finish(m, "ToolSnapshot");

    bind::Class<core::ProgressSnapshot> progress("kelvane.trace.ProgressSnapshot",
                                                 "Snapshot of step progress during trace execution.");
    progress.readonly<&core::ProgressSnapshot::step_idx>("step_idx")
        .readonly<&core::ProgressSnapshot::ops_len>("ops_len")
        .readonly<&core::ProgressSnapshot::status>("status");
    progress.finish(m, "ProgressSnapshot");
}

void add_route_detail_name(bind::Module& m) {
    m.def<get_route_detail_name>("get_route_detail_name(detail)\n--\n\nMap a routing-strategy detail code to a human-readable label.");
}

}  // namespace kelvane::python::trace
