/*
 * Groups the flat command list of an Ops into sections, state blocks, segments and subpaths,
 * expressed as lists of command indices. One forward walk splits the list into sections, and the
 * type and mode filters select from its result. State blocks are then paired up inside the index
 * lists of a section, and the name filter works on those blocks. Segments and subpaths are cut
 * straight from the command tags, without regard to sections. Indices refer to positions in the
 * Ops they came from, so they must be used with that same command list.
 */
#include "ops/container/structure.hpp"

#include <variant>

namespace kelvane::ops::container::structure {
namespace {

const Marker* marker_of(const OpNode& n) { return std::get_if<Marker>(&n.category); }

// Sections do not nest: a start marker closes whatever is open. Commands outside a start/end pair
// are kept too, in a section with no type or mode. Other markers, including those of state blocks,
// count as content. For section start, state start, line, state end, section end at 0 to 4, the
// markers are {0, 4} and the content is {1, 2, 3}.
template <class Section>
std::vector<Section> walk_sections(const Ops& ops) {
    std::vector<Section> out;
    Section open;
    const auto cmds = ops.commands();
    for (std::size_t i = 0; i < cmds.size(); ++i) {
        const Marker* m = marker_of(cmds[i]);
        if (m && m->kind == MarkerKind::OpsSectionStart) {
            if (!open.marker_indices.empty() || !open.content_indices.empty()) out.push_back(std::move(open));
            // Positional initialization: every Section type used here needs type, mode, marker
            // indices and content indices in this order.
            open = Section{m->section_type, m->raster(), {i}, {}};
        } else if (m && m->kind == MarkerKind::OpsSectionEnd) {
            // The end marker's own type and mode are not read.
            open.marker_indices.push_back(i);
            out.push_back(std::move(open));
            open = Section{};
        } else {
            open.content_indices.push_back(i);
        }
    }
    if (!open.marker_indices.empty() || !open.content_indices.empty()) out.push_back(std::move(open));
    return out;
}

}  // namespace

std::vector<OpsSection> iter_sections(const Ops& ops) { return walk_sections<OpsSection>(ops); }
std::vector<OpsSectionRange> iter_section_ranges(const Ops& ops) { return walk_sections<OpsSectionRange>(ops); }

std::vector<OpsSection> sections_by_type(const Ops& ops, SectionType type) {
    auto all = iter_sections(ops);
    std::vector<OpsSection> out;
    for (auto& s : all)
        if (s.section_type && *s.section_type == type) out.push_back(std::move(s));
    return out;
}

std::vector<OpsSection> sections_by_mode(const Ops& ops, RasterMode mode) {
    auto all = iter_sections(ops);
    std::vector<OpsSection> out;
    for (auto& s : all)
        if (s.raster_mode && *s.raster_mode == mode) out.push_back(std::move(s));
    return out;
}

// Walks the markers list first and then content, each in its given order without sorting. A state
// block's markers must therefore sit in the same list as the commands they enclose, as they do in
// the content list of a section. Markers {0, 4} with content {1, 2, 3}, where 1 and 3 are the
// state markers, give one block with markers {1, 3} and content {2}. Commands outside a block are
// skipped.
IndexListResult<std::vector<StateBlock>> state_blocks(const Ops& ops, const IndexList& markers, const IndexList& content) {
    const auto cmds = ops.commands();
    // Every index is checked before any block is built.
    for (const IndexList* list : {&markers, &content})
        for (std::size_t i : *list)
            if (i >= cmds.size()) return std::unexpected(IndexListError{});
    std::vector<StateBlock> out;
    std::optional<StateBlock> open;
    auto visit = [&](std::size_t i) -> std::optional<KelvaneError> {
        const Marker* m = marker_of(cmds[i]);
        if (m && m->kind == MarkerKind::StateBlockStart) {
            if (open) return KelvaneError::invalid_command("nested StateBlockStart detected");
            open = StateBlock{m->text, {i}, {}};
        } else if (m && m->kind == MarkerKind::StateBlockEnd) {
            if (!open) return KelvaneError::invalid_command("StateBlockEnd without matching StateBlockStart");
            open->marker_indices.push_back(i);
            out.push_back(std::move(*open));
            open.reset();
        } else if (open) {
            open->content_indices.push_back(i);
        }
        return std::nullopt;
    };
    for (const IndexList* list : {&markers, &content})
        for (std::size_t i : *list)
            if (auto e = visit(i)) return std::unexpected(IndexListError{std::move(*e)});
    // A block left open fails the whole call, so blocks already completed are dropped.
    if (open) return std::unexpected(IndexListError{KelvaneError::invalid_command("unclosed StateBlockStart")});
    return out;
}

IndexListResult<std::vector<StateBlock>> state_blocks_all(const Ops& ops) {
    std::vector<StateBlock> out;
    for (const auto& s : iter_sections(ops)) {
        // Untyped sections are passed over, so state blocks in them are neither returned nor
        // checked for pairing.
        if (!s.section_type) continue;
        auto r = state_blocks(ops, s);
        if (!r) return std::unexpected(std::move(r.error()));
        for (auto& b : *r) out.push_back(std::move(b));
    }
    return out;
}

// Only a trailing '*' is a wildcard; elsewhere it is compared literally. A lone "*" accepts any
// name that is not null, even an empty one.
bool block_name_matches(const SharedText& name, std::string_view pattern) {
    if (name.is_null()) return false;
    const std::string_view n = name.view();
    if (!pattern.empty() && pattern.back() == '*') return n.starts_with(pattern.substr(0, pattern.size() - 1));
    return n == pattern;
}

IndexListResult<std::vector<StateBlock>> state_blocks_by_name(const Ops& ops, const IndexList& markers,
                                                         const IndexList& content, std::string_view pattern) {
    auto r = state_blocks(ops, markers, content);
    if (!r) return r;
    std::vector<StateBlock> out;
    for (auto& b : *r)
        if (block_name_matches(b.name, pattern)) out.push_back(std::move(b));
    return out;
}

std::vector<IndexList> segment_indices(const Ops& ops) {
    std::vector<IndexList> out;
    IndexList run;
    const auto cmds = ops.commands();
    for (std::size_t i = 0; i < cmds.size(); ++i) {
        const OpTag t = cmds[i].tag();
        // The first command of a run is taken whatever its tag. MoveTo, LineTo, State, LineTo
        // gives {0, 1}, {2}, {3}.
        if (run.empty()) {
            run.push_back(i);
        } else if (t == OpTag::MoveTo) {
            out.push_back(std::move(run));
            run = {i};
        } else if (t == OpTag::State || t == OpTag::Marker) {
            out.push_back(std::move(run));
            out.push_back({i});
            run.clear();
        } else {
            run.push_back(i);
        }
    }
    if (!run.empty()) out.push_back(std::move(run));
    return out;
}

std::vector<IndexList> subpath_indices(const Ops& ops) {
    std::vector<IndexList> out;
    IndexList open;
    bool seen_move = false;
    const auto cmds = ops.commands();
    for (std::size_t i = 0; i < cmds.size(); ++i) {
        const bool move = cmds[i].tag() == OpTag::MoveTo;
        // Only the second and later MoveTo commands cut, so anything before the first one joins
        // the first subpath: State, MoveTo, LineTo, MoveTo gives {0, 1, 2}, {3}.
        if (move && seen_move) {
            out.push_back(std::move(open));
            open.clear();
        }
        seen_move = seen_move || move;
        open.push_back(i);
    }
    if (!open.empty()) out.push_back(std::move(open));
    return out;
}

// Copies in list order, so indices may reorder or repeat commands. One index out of range yields
// nullopt before anything is copied.
std::optional<Ops> ops_from_indices(const Ops& ops, const IndexList& indices) {
    for (std::size_t i : indices)
        if (i >= ops.size()) return std::nullopt;
    Ops out;
    for (std::size_t i : indices) (void)out.copy_command_from(ops, i);
    return out;
}

}  // namespace kelvane::ops::container::structure
