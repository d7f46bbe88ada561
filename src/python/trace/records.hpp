#pragma once
// The Python objects a trace file is read into: Span, Event, ToolSnapshot, ProgressSnapshot, and the
// conversion of metadata maps into dictionaries.
#include <string>
#include <unordered_map>
#include <vector>

#include "python/bind/bind.hpp"
#include "trace/trace_types.hpp"

namespace kelvane::python::trace {

struct EventObject {
    bind::Ref kind;  // event-kind name
    std::uint8_t raw_kind = 0;
    std::uint32_t seq = 0;
    std::uint32_t span = 0;
    bind::Ref source;
    bind::Ref move_kind;  // move-kind name or null
    bind::Ref tool;       // ToolSnapshot or null
    bind::Ref progress;   // ProgressSnapshot or null
    bind::Ref meta;       // dict
};

struct SpanObject {
    std::uint32_t id = 0;
    std::uint32_t parent = 0;
    bind::Ref source;
    bind::Ref label;
    bind::Ref attrs;  // dict
    std::vector<bind::Ref> children;
    std::vector<bind::Ref> events;
};

// Gives one str object per distinct text (producer names repeat on every record).
class TextCache {
public:
    bind::Ref get(const std::string& text);

private:
    std::unordered_map<std::string, bind::Ref> map_;
};

// An absent map gives a new empty dict; keys come in ascending order.
bind::Ref meta_to_py_dict(const std::optional<::kelvane::trace::MetaMap>& map);
bind::Ref metavalue_to_py(const ::kelvane::trace::MetaValue& value);

bind::Ref make_event(const ::kelvane::trace::TraceEvent& e, TextCache& texts);
bind::Ref make_span(const ::kelvane::trace::SpanRecord& s, TextCache& texts);

// Adds the classes in module order: MoveKind, then (after TraceFile) the record classes, then
// get_route_detail_name.
void add_move_kind(bind::Module& m);
void add_record_classes(bind::Module& m);
void add_route_detail_name(bind::Module& m);
void add_trace_file(bind::Module& m);

}  // namespace kelvane::python::trace
