#pragma once
// Every cache and memo a clearing walk reads, and the one switch that turns them all off.
//
// Each entry below answers a query that can always be computed again from its key.  With the switch off
// every lookup misses, so each value is computed afresh (the union of the fragments without being kept,
// the probe memo storing nothing), and a walk must cut exactly what it cuts with them on.  Invalidation
// never depends on the switch: a mutation forgets what it must whether the caches are read or not, so
// turning them on again finds nothing stale.
//
// Who may read: "thread" entries are thread-local (only the thread that stored them, so no lock); "area"
// entries belong to one ClearedArea, each behind its own mutex (its const queries may run on several
// threads at once); "walk" and "search" entries belong to one walk, or one resume chain run, on the walk's
// thread (the pooled probes of a search only peek at the probe memo and hand their answers back).
//
// The tracker (ops/part/cleared_area.cpp)
// | cache                    | scope  | key                                         | invalidated by                        | read by                               |
// |--------------------------|--------|---------------------------------------------|---------------------------------------|---------------------------------------|
// | step answers (8 slots)   | thread | window key, generation; c1, c2, radius      | any mutation (new key or generation)  | cut_area_split / _trial / cut_area    |
// | nearby window            | thread | window key; c1 bit for bit; radius          | any fragment change (new window key)  | split_cut_area                        |
// | large-window crop        | thread | window key; fragment indices; crop box      | new key or indices; a step outside it | split_cut_area (many-vertex windows)  |
// | stitched windows (tiled, | thread | window key; piece indices                   | any piece change (new window key);    | split_cut_area (tiled)                |
// |   8 slots, least recent  |        |                                             |   evicted least recently used         |                                       |
// |   replaced)              |        |                                             |                                       |                                       |
// | region stock and insets  | thread | region bit for bit; inset bits (NaN: stock) | never stale (depends on the region);  | stock, envelope, remaining,           |
// |   (4 slots, round robin) |        |                                             |   evicted round robin                 |   actionable_remaining, frontier      |
// | union of the fragments   | area   | the current fragments                       | set_fragments; kept current by every  | frontier, bites, actionable_remaining,|
// |                          |        |                                             |   merge, cut_fast and compaction      |   cut_fast, fragments_union (resume,  |
// |                          |        |                                             |   (tiled: emptied by every mutation)  |   routing, swept record)              |
// | remaining area           | area   | region bit for bit                          | every mutation                        | remaining_area                        |
// | actionable remainder     | area   | region, inset (within 1e-9), generation     | every mutation                        | actionable_remaining                  |
// | tile shares (tiled):     | area   | region bit for bit (+ inset within 1e-9);   | a tile's stamp (renewed when a piece  | remaining_area, actionable_remaining  |
// |   per tile the region    |        |   per tile its stamp                        |   of it is added or removed; all of   |   (tiled, below the two above)        |
// |   clipped, cut / covered |        |                                             |   them when the list is replaced)     |                                       |
// | boundary index           | area   | window key (built after 16 queries of a     | any fragment change (new window key)  | closest_boundary_point,               |
// |                          |        |   state of >= 256 points)                   |                                       |   signed_boundary_distance            |
// | seamless boundary        | area   | per tile: its stamp, its fragments' point   | the tile's stamp renewed, its         | closest_boundary_point,               |
// |   (tiled), per tile:     |        |   buffers in fragment order, the side       |   fragments reordered, or the edges   |   signed_boundary_distance (tiled;    |
// |   segments and index     |        |   neighbours' edges on the shared sides     |   across a side moved (that tile      |   off: every piece read at once)      |
// |                          |        |   (refreshed once per window key)           |   rebuilt, the others kept)           |                                       |
//
// Ring preparations (geo/shape/polygon/prepared_ring.cpp, ring_chunks.cpp)
// | prepared rings (buckets, | thread | ring points bit for bit; bucket density     | never stale (compared by value);      | the boundary index (above), the travel|
// |   slab tree; rings of    |        |   (hashed, then compared in full)           |   least recently asked forgotten past |   set's sweep obstacles (routing), the|
// |   16 or more vertices)   |        |                                             |   65,536 points                       |   medial axis's cleared mask (resume) |
// | ring chunks (runs of the | thread | chunk points bit for bit (hashed, then      | never stale (compared by value);      | the users above, for rings of 512 or  |
// |   edges of a long ring,  |        |   compared in full); held by the prepared   |   least recently asked forgotten past |   more vertices (the boundary index's |
// |   cut where its points   |        |   rings' store                              |   131,072 points                      |   nearest edges and containment, the  |
// |   choose; grids, buckets)|        |                                             |                                       |   others' containment)                |
//
// The face (ops/part/part.cpp)
// | face stock split         | thread | geometry bit for bit                        | never stale; replaced by the next key | FaceState::boundary_and_islands       |
//
// The stepper's search (ops/cut/search.cpp)
// | frontier inputs          | thread | fragments, tile size, region, radius bits   | never stale (compared by value)       | the frontier walk of step search      |
// |   (+ heading indices)    |        |                                             |                                       |                                       |
//
// The resume search and routing (ops/assembly/adaptive)
// | frontier set             | thread | union identity (held), region               | a new union (every mutation)          | resume frontier strategy (via memo)   |
// |   (+ frontier candidates)|        |   (+ envelope identity for candidates)      |                                       |                                       |
// | prepared valid area      | thread | valid-area rings bit for bit                | never stale (compared by value)       | search_resume                         |
// | resume memo: frontier,   | search | one chain run on an unchanged area          | the end of the chain run              | every strategy of the chain           |
// |   loose fragments, last  |        |   (last distance: the point bit for bit)    |                                       |                                       |
// |   distance               |        |   (the point budget is not a cache)         |                                       |                                       |
// | probe answers            | walk   | area and generation; point, heading bits    | a new generation (forgotten on find)  | step_from (every probe of a search)   |
// | probe answers kept over  | walk   | area; point, heading bits; the stamp of the | the region's stamp, compared once per | step_from (steps that ran; off also   |
// |   states                 |        |   region that holds the step's box, else    |   state asked; when it was renewed    |   by KeptProbesOff)                   |
// |                          |        |   (no region, or a renewed stamp) the       |   (or no region holds the box), the   |                                       |
// |                          |        |   fragments cut to the step's box, bit for  |   box's own cut, compared on the find |                                       |
// |                          |        |   bit                                       |   (emptied past 65,536 answers)       |                                       |
// | candidate answers kept   | walk   | area; candidate, heading, z, radius and     | the region's stamp, renewed when its  | offset_and_probe (frontier, mat; the  |
// |   over states (with the  |        |   box bits; the stamp of the region that    |   cut is found to differ on a later   |   walk's thread; off also by          |
// |   points their marches   |        |   holds the box the candidate reads; kept   |   state; emptied past 65,536 answers) |   KeptProbesOff)                      |
// |   took)                  |        |   from a candidate's second test on         |                                       |                                       |
// | region stamps (regions   | walk   | area; region; the fragments cut to the      | compared once per state a stamp is    | the probe and candidate answers above |
// |   of the grid fixed by   |        |   region's grown box, bit for bit           |   read on (for the pooled probes,     |   (pooled probes: read only where     |
// |   the first probe or     |        |                                             |   before the pool starts); another    |   compared on the state)              |
// |   candidate)             |        |                                             |   area empties them                   |                                       |
// | travel set               | thread | fragments, tile size, region, geometry,     | never stale (compared by value)       | routing: travel_set                   |
// |                          |        |   radius                                    |                                       |                                       |
// | travel set less the disk | thread | base set serial; point and radius bits      | a new base set                        | routing: without_tool_disk            |
// | frontier offsets         | thread | union identity (held), region, radius bits  | a new union (every mutation)          | routing: frontier_offsets             |
// |   (+ resampled rings,    |        |   (edge answers: travel set serial and      |   (edge answers: another set or       |   (the frontier route strategy)       |
// |   grids, edge answers)   |        |   boundary)                                 |   boundary)                           |                                       |
//
// The clearing walk (ops/assembly/adaptive/clearing.cpp)
// | total, actionable, stock | walk   | the cleared area's generation               | every mutation                        | the walk's loop and completion tests  |
// |   left                   |        |                                             |                                       |                                       |
//
// Not caches (left on): per-thread scratch vectors for grid queries and sweep workspaces (cleared_area,
// crescent, wall_distance), the cancellation poll counters of the resume search, the search's point
// budget, and the tracker's compaction re-arm count.

namespace kelvane::ops::part {

// Whether the walk's caches and memos are read.  Thread-safe; true unless a WalkCachesOff is alive.
bool walk_caches_enabled() noexcept;

// Turns every cache above off while it lives (for tests).  Guards nest; the caches are on again once the
// last one ends.  A walk running on other threads sees the change at its next lookup.
class WalkCachesOff {
public:
    WalkCachesOff() noexcept;
    ~WalkCachesOff();
    WalkCachesOff(const WalkCachesOff&) = delete;
    WalkCachesOff& operator=(const WalkCachesOff&) = delete;
};

}  // namespace kelvane::ops::part
