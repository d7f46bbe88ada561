#pragma once
// The structure an Ops carries as marker commands, read back as index lists: sections (between
// OPS_SECTION_START / OPS_SECTION_END), state blocks (between STATE_BLOCK_START / STATE_BLOCK_END inside a
// section), cutting segments and sub-paths; and a new Ops built from a list of indices.  Every walk is one
// pass and only reads the Ops.  Indices are positions in the Ops that produced them; an index list applied
// to another (shorter) Ops is reported as an error value, never read past the command list.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/error.hpp"
#include "ops/container/ops.hpp"

namespace kelvane::ops::container::structure {

using IndexList = std::vector<std::size_t>;

// One section: its type and raster mode (absent outside any section), its own markers (zero, one or two)
// and every other command between them.
struct OpsSection {
    std::optional<SectionType> section_type;
    std::optional<RasterMode> raster_mode;
    IndexList marker_indices;
    IndexList content_indices;
    bool operator==(const OpsSection&) const = default;
};
// The same four fields, produced by iter_section_ranges; the content is always a run of consecutive indices.
struct OpsSectionRange {
    std::optional<SectionType> section_type;
    std::optional<RasterMode> raster_mode;
    IndexList marker_indices;
    IndexList content_indices;
    bool operator==(const OpsSectionRange&) const = default;
};
// One state block; the name is shared with its start marker.
struct StateBlock {
    SharedText name;  // null: unnamed
    IndexList marker_indices;
    IndexList content_indices;
};

// The failure of a walk over an index list: an InvalidCommand, or (no error) an index not below the
// length of the Ops.
struct IndexListError {
    std::optional<KelvaneError> error;
    bool out_of_range() const { return !error; }
};
template <class T>
using IndexListResult = std::expected<T, IndexListError>;

std::vector<OpsSection> iter_sections(const Ops& ops);
std::vector<OpsSectionRange> iter_section_ranges(const Ops& ops);
std::vector<OpsSection> sections_by_type(const Ops& ops, SectionType type);
std::vector<OpsSection> sections_by_mode(const Ops& ops, RasterMode mode);

// The blocks of one section, visiting its markers then its content.  InvalidCommand "nested
// StateBlockStart detected", "StateBlockEnd without matching StateBlockStart" or "unclosed StateBlockStart".
IndexListResult<std::vector<StateBlock>> state_blocks(const Ops& ops, const IndexList& markers, const IndexList& content);
template <class Section>
IndexListResult<std::vector<StateBlock>> state_blocks(const Ops& ops, const Section& s) {
    return state_blocks(ops, s.marker_indices, s.content_indices);
}
// The blocks of every typed section, in order; the first failure is returned.
IndexListResult<std::vector<StateBlock>> state_blocks_all(const Ops& ops);
// A pattern ending in "*" matches every name with the rest as prefix; any other must equal the name.
// Unnamed blocks never match.
bool block_name_matches(const SharedText& name, std::string_view pattern);
IndexListResult<std::vector<StateBlock>> state_blocks_by_name(const Ops& ops, const IndexList& markers,
                                                         const IndexList& content, std::string_view pattern);

// A travel move with the cutting moves that follow it; a non-moving command stands alone unless it
// arrives while no run is open.
std::vector<IndexList> segment_indices(const Ops& ops);
// Every MoveTo but the first starts a new sub-path.
std::vector<IndexList> subpath_indices(const Ops& ops);

// Copies of the commands at `indices` (repeats copied again), last_move_to at the origin; nullopt, with
// nothing built, when an index is not below the length.
std::optional<Ops> ops_from_indices(const Ops& ops, const IndexList& indices);

}  // namespace kelvane::ops::container::structure
