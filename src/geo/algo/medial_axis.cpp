/*
 * Builds a skeleton of a polygon with holes from the circumcentres of a constrained triangulation
 * of its resampled walls, and answers path queries on it. compute runs in a fixed order: clean and
 * resample the loops, triangulate, keep the usable circumcentres as nodes, link nodes whose
 * triangles share an edge, then root a breadth-first tree at the node of greatest clearance. From
 * that tree come the edges, the branches and the ancestor tables in lca_cache, and the path
 * queries read only the nodes and those tables. A node without a parent is its own parent in the
 * tables, which is how each climb knows it has run out. The cleared queries walk the same tree
 * under a per-node mask, leaving out nodes that lie in none of the given polygons.
 */
#include "geo/algo/medial_axis.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <string>
#include <unordered_set>

#include "geo/cdt.hpp"
#include "geo/shape/polygon/clean.hpp"
#include "geo/shape/polygon/prepared_ring.hpp"
#include "geo/shape/polygon/transform.hpp"
#include "lib/memory.hpp"
#include "prof/prof.hpp"

namespace kelvane::geo::algo::medial_axis {
namespace {

namespace poly = shape::polygon;

constexpr const char* k_cdt_failed = "CDT construction panicked";
// What one boundary sample costs through the triangulation, the nodes, their links and the tables,
// generously: a sample count beyond memory / this is refused before anything is allocated.
constexpr std::size_t k_bytes_per_sample = 512;
// Node and vertex indices of the tables and of the triangulation are 32-bit.
constexpr std::size_t k_max_index = std::numeric_limits<std::uint32_t>::max();

// The resampled ring, refused (out of memory, saying how many samples it would take) when it would take
// the samples so far past the budget.
Polygon resample_within(std::span<const Point2> ring, double spacing, std::size_t& used, ItemBudget& budget) {
    // The count is taken before the resampling, so a refused ring allocates no samples. `used`
    // runs across the outer and the hole loops and grows only once a ring is admitted; the
    // subtraction in the message keeps the sum from wrapping.
    const std::size_t m = poly::resample_polygon_size(ring, spacing);
    if (!budget.admits(used, m))
        throw OutOfMemory("medial axis would need " + std::to_string(used + std::min(m, SIZE_MAX - used)) +
                          " boundary samples, more than memory holds");
    used += m;
    return poly::resample_polygon(ring, spacing);
}

// The same key for either order of the ends: (5, 3) and (3, 5) both give 3 * 2^32 + 5. Both
// indices must fit in 32 bits, or different pairs could share a key.
std::uint64_t pair_key(std::size_t a, std::size_t b) {
    if (a > b) std::swap(a, b);
    return (static_cast<std::uint64_t>(a) << 32) | static_cast<std::uint64_t>(b);
}

// Root index, parent list and tree degree from a breadth-first search over `adjacency` in list order.
ParentList breadth_first_tree(const Adjacency& adjacency, std::size_t root) {
    // Nodes the search does not reach keep an empty parent, just as the root does, so an empty
    // parent alone does not identify the root. `root` must be a valid index unless the list is
    // empty.
    const std::size_t n = adjacency.size();
    ParentList parent(n);
    if (n == 0) return parent;
    std::vector<char> seen(n, 0);
    std::vector<std::size_t> queue;
    queue.reserve(n);
    seen[root] = 1;
    queue.push_back(root);
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const std::size_t u = queue[head];
        for (std::size_t v : adjacency[u]) {
            if (seen[v]) continue;
            // Marked when queued rather than when visited, so a node with several links into the
            // queue enters it once and keeps its first parent, which is one of the fewest links
            // from the root.
            seen[v] = 1;
            parent[v] = u;
            queue.push_back(v);
        }
    }
    return parent;
}

// The greatest clearance, the highest index among equals; 0 for no node.
std::size_t root_of(std::span<const MaNode> nodes, std::span<const std::size_t> among) {
    // Ties go to the later entry of `among`, which is the highest index because both callers pass
    // ascending lists.
    std::size_t best = 0;
    double c = -std::numeric_limits<double>::infinity();
    bool any = false;
    for (std::size_t i : among)
        if (!any || nodes[i].clearance >= c) best = i, c = nodes[i].clearance, any = true;
    return best;
}

// Whether p lies in any of the prepared rings.
bool in_any(std::span<const poly::PreparedRing> rings, Point2 p) {
    for (const poly::PreparedRing& r : rings)
        if (r.in_box(p) && r.contains(p)) return true;
    return false;
}

// The rings come out in the order of the polygons, and the grid lists in nodes_in_polygons refer
// to them by that position.
std::vector<poly::PreparedRing> prepare(std::span<const Polygon> polygons, poly::PreparedRingStore* store = nullptr) {
    std::vector<poly::PreparedRing> out;
    out.reserve(polygons.size());
    for (const Polygon& p : polygons) out.push_back(store ? store->prepare(p) : poly::PreparedRing(p));
    return out;
}

// Per node: inside (or on) at least one polygon.  The polygons' boxes are listed in a uniform grid over
// the nodes' extent, so each node meets only the polygons whose box holds its cell; the cell of a
// coordinate is monotone in it, so a node inside a box always lies in one of the box's cells and the
// answers are those of testing every polygon.
std::vector<bool> nodes_in_polygons(std::span<const MaNode> nodes, std::span<const Polygon> polygons,
                                    poly::PreparedRingStore* store = nullptr) {
    std::vector<bool> mask(nodes.size(), false);
    if (nodes.empty() || polygons.empty()) return mask;
    const std::vector<poly::PreparedRing> rings = prepare(polygons, store);
    double x0 = nodes[0].x, y0 = nodes[0].y, x1 = x0, y1 = y0;
    for (const MaNode& n : nodes) {
        x0 = std::min(x0, n.x), y0 = std::min(y0, n.y);
        x1 = std::max(x1, n.x), y1 = std::max(y1, n.y);
    }
    // About one cell per node, at most 256 a side.
    const double side = std::clamp(std::sqrt(static_cast<double>(nodes.size())), 1.0, 256.0);
    // The side grows with the square root of the node count: 10,000 nodes give 100 by 100 cells,
    // while 100,000 would give 316 and are held to 256.
    const std::size_t g = static_cast<std::size_t>(side);
    const double sx = x1 > x0 ? static_cast<double>(g) / (x1 - x0) : 0.0;
    const double sy = y1 > y0 ? static_cast<double>(g) / (y1 - y0) : 0.0;
    // Clamps to the grid at both ends. With g = 3 over the extent 0 to 30 the scale is 0.1: 12
    // falls in cell 1, 30 would be cell 3 and is put in cell 2, and -4 goes to cell 0. Nodes and
    // boxes must both go through this function, or a node could miss a box that holds it.
    auto cell = [g](double v, double lo, double scale) -> std::size_t {
        const double t = std::floor((v - lo) * scale);
        if (!(t > 0.0)) return 0;  // below, NaN, or a zero extent
        return t >= static_cast<double>(g - 1) ? g - 1 : static_cast<std::size_t>(t);
    };
    // The lists of all cells lie end to end in `list`, with cell c at start[c] up to start[c + 1].
    // Counts are first stored one place late so that the running sum turns them into offsets:
    // counts 2, 0, 1 become 0, 2, 2, 3.
    std::vector<std::uint32_t> start(g * g + 1, 0), list;
    std::vector<std::array<std::size_t, 4>> spans;  // cell range of each ring's box, empty when no box
    spans.reserve(rings.size());
    for (std::size_t i = 0; i < rings.size(); ++i) {
        const Rect& b = rings[i].box();
        // The negated comparison also catches a box with a NaN limit. Such rings, and those wholly
        // outside the nodes' extent, must not reach the clamping in `cell`, which would list them
        // in border cells for nothing.
        if (!(b.x_min <= b.x_max && b.y_min <= b.y_max) || b.x_max < x0 || b.x_min > x1 || b.y_max < y0 ||
            b.y_min > y1) {
            // Low above high makes both loops over this range run zero times, while the entry
            // keeps `spans` in step with `rings`.
            spans.push_back({1, 0, 1, 0});
            continue;
        }
        spans.push_back({cell(b.x_min, x0, sx), cell(b.x_max, x0, sx), cell(b.y_min, y0, sy), cell(b.y_max, y0, sy)});
        for (std::size_t cy = spans.back()[2]; cy <= spans.back()[3]; ++cy)
            for (std::size_t cx = spans.back()[0]; cx <= spans.back()[1]; ++cx) ++start[cy * g + cx + 1];
    }
    for (std::size_t c = 0; c < g * g; ++c) start[c + 1] += start[c];
    list.resize(start[g * g]);
    // A copy serves as the write positions, since `start` has to stay intact for the lookups
    // below.
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < rings.size(); ++i)
        for (std::size_t cy = spans[i][2]; cy <= spans[i][3] && spans[i][0] <= spans[i][1]; ++cy)
            for (std::size_t cx = spans[i][0]; cx <= spans[i][1]; ++cx) list[fill[cy * g + cx]++] = static_cast<std::uint32_t>(i);
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        const Point2 p{nodes[k].x, nodes[k].y};
        const std::size_t c = cell(p.y, y0, sy) * g + cell(p.x, x0, sx);
        // One ring that holds the node settles it, so the scan of the cell stops at the first.
        for (std::size_t e = start[c]; e < start[c + 1]; ++e) {
            const poly::PreparedRing& r = rings[list[e]];
            if (r.in_box(p) && r.contains(p)) {
                mask[k] = true;
                break;
            }
        }
    }
    return mask;
}

}  // namespace

// The triangles index into out.vertices, which holds the outer loop followed by the hole loops in
// the order given. Failures of the triangulation come back as an error, but running out of memory
// leaves as an exception.
Result<Triangulation> try_build_cdt(std::span<const Point2> outer, std::span<const Polygon> holes) {
    try {
        Triangulation out;
        std::size_t total = outer.size();
        for (const Polygon& h : holes) total += h.size();
        out.vertices.reserve(total);
        out.vertices.insert(out.vertices.end(), outer.begin(), outer.end());
        for (const Polygon& h : holes) out.vertices.insert(out.vertices.end(), h.begin(), h.end());
        // All points at once, in the triangulation's spatial order: inserted one after another along a
        // wall, each new point would flip a fan of thin triangles (quadratic in the wall's samples).
        // Equal points are one vertex, whose vertex-list index is the later one.
        Cdt cdt;
        std::vector<Cdt::Vertex> ids;
        // Throws for out of memory and returns an error for the rest, so a caller of this lambda
        // only ever gets a value back for a failure of the triangulation itself.
        auto failed = [](CdtError e) {
            if (e == CdtError::out_of_memory) throw std::bad_alloc();
            return fail(KelvaneError::runtime_error(k_cdt_failed));
        };
        if (auto r = cdt.insert_all(out.vertices, ids, true); !r) return failed(r.error());
        // Maps the triangulation's vertices back to positions in out.vertices, because the faces
        // are given in its own numbering. Where samples 4 and 9 coincide they share one id, and
        // the later write leaves 9 as their index.
        std::vector<std::size_t> index_of(cdt.vertex_count(), 0);
        for (std::size_t k = 0; k < ids.size(); ++k) {
            if (ids[k] == Cdt::k_refused) return failed(CdtError::refused);  // a coordinate that is not finite
            index_of[ids[k]] = k;
        }
        // The loops' edges, each closed, outer first.
        std::size_t first = 0;
        // `first` is the offset of the current loop in `ids` and moves on by n after each success,
        // so the loops have to be passed in the order in which their points were appended. The
        // modulo closes a loop: four points give 0-1, 1-2, 2-3 and 3-0.
        auto constrain = [&](std::size_t n) -> bool {
            for (std::size_t i = 0; i < n; ++i) {
                auto c = cdt.add_constraint(ids[first + i], ids[first + (i + 1) % n]);
                // The call to `failed` is made for its throw: out of memory leaves here as an
                // exception, and other errors shrink to false, which the callers turn into the
                // general message.
                if (!c) {
                    (void)failed(c.error());
                    return false;
                }
            }
            first += n;
            return true;
        };
        if (!constrain(outer.size())) return fail(KelvaneError::runtime_error(k_cdt_failed));
        for (const Polygon& h : holes)
            if (!constrain(h.size())) return fail(KelvaneError::runtime_error(k_cdt_failed));
        auto faces = cdt.faces();
        if (!faces) return failed(faces.error());
        out.triangles.reserve(faces->size());
        for (const Cdt::Face& f : *faces)
            out.triangles.push_back({index_of[f[0]], index_of[f[1]], index_of[f[2]]});
        return out;
    } catch (const std::bad_alloc&) {
        // Has to stay an exception: returned as an error, it would make compute try again without
        // the holes.
        throw;
    } catch (...) {
        return fail(KelvaneError::runtime_error(k_cdt_failed));
    }
}

// Cuts the links into runs between junctions. Degrees are counted in the tree, but the walks
// follow the full adjacency, so links the tree left out can also appear in branches.
std::vector<MaBranch> contract_to_branches(std::span<const MaNode> nodes, const Adjacency& adjacency,
                                           const ParentList& parent, std::size_t root) {
    const std::size_t n = nodes.size();
    std::vector<std::uint32_t> degree(n, 0);
    for (std::size_t i = 0; i < n; ++i)
        if (parent[i]) ++degree[i], ++degree[*parent[i]];
    // The root always ends a branch, even with degree 2. In the chain 0-1-2-3-4 rooted at 2, the
    // walk from 0 stops at 2 and a second one runs from 2 to 4, giving two branches. Nodes outside
    // the tree have degree 0 and so count as junctions too.
    auto junction = [&](std::size_t i) { return i == root || degree[i] != 2; };

    std::unordered_set<std::uint64_t> visited;
    // Numbering the walks saves clearing this list for each one: an entry from an earlier walk
    // never equals the current number, and 0 means not passed yet.
    std::vector<std::size_t> on_path(n, 0);  // the walk (counted from 1) that last passed each node
    std::size_t walk = 0;
    std::vector<MaBranch> branches;
    for (std::size_t s = 0; s < n; ++s) {
        if (!junction(s)) continue;
        for (std::size_t t : adjacency[s]) {
            // A run between two junctions is met from both ends; its links were recorded on the
            // first walk, so the second one is skipped here.
            if (visited.contains(pair_key(s, t))) continue;
            ++walk;
            std::vector<std::size_t> path{s};
            std::size_t prev = s, cur = t;
            // Around a cycle of non-junctions (edges outside the tree, about a hole) the walk would come
            // back to itself: it closes on reaching a node of its own path or a link already walked.
            while (!junction(cur) && on_path[cur] != walk) {
                path.push_back(cur);
                on_path[cur] = walk;
                visited.insert(pair_key(prev, cur));
                std::size_t next = cur;
                for (std::size_t v : adjacency[cur])
                    if (v != prev) {
                        next = v;
                        break;
                    }
                if (next == cur) break;  // no way on (not reached for a node of tree degree 2)
                prev = cur;
                cur = next;
                if (visited.contains(pair_key(prev, cur))) break;
            }
            // When the loop ended on a junction, a node of its own path or a walked link, `cur` is
            // not on the end of the path yet and is added as the closing node. A closed cycle
            // therefore names that node twice.
            if (cur != path.back()) {
                path.push_back(cur);
                visited.insert(pair_key(prev, cur));
            }
            MaBranch b;
            b.nodes = std::move(path);
            branches.push_back(std::move(b));
        }
    }
    for (MaBranch& b : branches) {
        b.points.reserve(b.nodes.size());
        b.clearances.reserve(b.nodes.size());
        for (std::size_t i : b.nodes) {
            b.points.push_back({nodes[i].x, nodes[i].y});
            b.clearances.push_back(nodes[i].clearance);
        }
        // Each branch runs from its end of greater clearance to the smaller one, and equal ends
        // keep the walking order. The three lists are parallel and must be reversed together.
        if (b.nodes.size() >= 2 && b.clearances.back() > b.clearances.front()) {
            std::reverse(b.nodes.begin(), b.nodes.end());
            std::reverse(b.points.begin(), b.points.end());
            std::reverse(b.clearances.begin(), b.clearances.end());
        }
    }
    return branches;
}

LcaCache MedialAxis::build_lca_cache(const ParentList& parent, std::size_t root) {
    const std::size_t n = parent.size();
    // The tables store node indices in 32 bits.
    if (n > k_max_index) throw std::bad_alloc();
    LcaCache cache;
    cache.depth.assign(n, 0);
    std::vector<char> known(n, 0);
    if (root < n) known[root] = 1;
    std::vector<std::size_t> chain;
    for (std::size_t i = 0; i < n; ++i) {
        if (known[i]) continue;
        // Up to the root, a parentless node or a node already measured; a chain longer than the list
        // would be a cycle, which a tree never has.
        chain.clear();
        std::size_t v = i;
        while (!known[v] && parent[v] && chain.size() <= n) {
            chain.push_back(v);
            v = *parent[v];
        }
        std::uint32_t d = known[v] ? cache.depth[v] : 0;
        known[v] = 1;
        // Unwinds the chain from the top down, each node one deeper than the one above. With root
        // 3 and parents 0 to 1, 1 to 2 and 2 to 3, starting at 0 collects 0, 1, 2 and then sets
        // depths 1, 2, 3 for nodes 2, 1, 0. Measured nodes end later chains, so the total work
        // stays linear.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            cache.depth[*it] = ++d;
            known[*it] = 1;
        }
    }
    // Enough powers of two to cover the deepest possible node: 5 nodes give 3 levels with steps of
    // 1, 2 and 4, which add up to 7 against a greatest depth of 4.
    const std::size_t levels = static_cast<std::size_t>(std::bit_width(n));
    cache.up.resize(levels);
    if (levels == 0) return cache;
    cache.up[0].resize(n);
    // The root and parentless nodes point to themselves, so a jump past the top stays there
    // instead of leaving the table, and climbs can test for the end by comparing a node with its
    // parent.
    for (std::size_t i = 0; i < n; ++i)
        cache.up[0][i] = static_cast<std::uint32_t>(i != root && parent[i] ? *parent[i] : i);
    for (std::size_t k = 1; k < levels; ++k) {
        cache.up[k].resize(n);
        const auto& below = cache.up[k - 1];
        // The ancestor 2^k steps up is reached by two jumps of 2^(k-1), so each level needs the
        // one below finished.
        for (std::size_t i = 0; i < n; ++i) cache.up[k][i] = below[below[i]];
    }
    return cache;
}

Result<MedialAxis> MedialAxis::compute(std::span<const Point2> outer, std::span<const Polygon> holes,
                                       double min_clearance, double sampling_spacing) {
    KELVANE_PROFILE("kelvane::geo::algo::medial_axis::compute");
    auto error = [](std::string text) { return fail(KelvaneError::runtime_error(std::move(text))); };
    if (outer.size() < 3) return error("outer boundary must have at least 3 vertices");
    // A NaN spacing fails here too: it gives no sample count.
    if (!(sampling_spacing > 0.0)) return error("sampling_spacing must be positive");
    const std::optional<Polygon> cleaned = poly::clean_polygon(outer, 0.0);
    if (!cleaned) return error("failed to clean outer boundary");

    ItemBudget budget(k_bytes_per_sample, k_max_index - 1);
    std::size_t used = 0;
    const Polygon outer_loop = resample_within(*cleaned, sampling_spacing, used, budget);
    const poly::PreparedRing cleaned_ring(*cleaned);
    std::vector<Polygon> hole_loops;
    for (const Polygon& h : holes) {
        // Unlike the outer boundary, a hole with too few vertices is no error: it is left out of
        // the triangulation.
        if (h.size() < 3) continue;
        const std::optional<Polygon> c = poly::clean_polygon(h, 0.0);
        if (!c || c->size() < 3) continue;
        Polygon loop = resample_within(*c, sampling_spacing, used, budget);
        // Only a hole whose samples all lie in the cleaned outer ring becomes constraints. A hole
        // dropped here still counts later, since the nodes are tested against the caller's full
        // list of holes.
        const bool inside = std::all_of(loop.begin(), loop.end(), [&](Point2 p) { return cleaned_ring.contains(p); });
        if (inside) hole_loops.push_back(std::move(loop));
        else used -= loop.size();
    }

    auto tri = try_build_cdt(outer_loop, hole_loops);
    if (!tri) {
        std::fprintf(stderr, "kelvane: CDT with %zu holes failed (%s), retrying without holes\n", hole_loops.size(),
                     tri.error().text().c_str());
        std::fflush(stderr);
        // Without hole constraints the triangles may run across the holes, but nodes inside a hole
        // are still rejected below, so the retry gives a coarser result near holes rather than
        // nodes within them.
        tri = try_build_cdt(outer_loop, {});
        if (!tri) return fail(std::move(tri.error()));
    }
    if (tri->triangles.empty()) return error("CDT produced no triangles");

    // Nodes: circumcentres inside the caller's outer and outside all the caller's holes.
    const poly::PreparedRing outer_ring(outer);
    const std::vector<poly::PreparedRing> hole_rings = prepare(holes);
    const std::vector<Point2>& v = tri->vertices;
    MedialAxis axis;
    std::vector<std::size_t> node_triangle;
    for (std::size_t t = 0; t < tri->triangles.size(); ++t) {
        const auto& [ia, ib, ic] = tri->triangles[t];
        const Point2 a = v[ia], b = v[ib], c = v[ic];
        // Four times the signed area, the divisor of the circumcentre formula. For (0,0), (4,0),
        // (0,3) it is 24, the centre is (48/24, 36/24) = (2, 1.5) and the radius 2.5.
        const double d = 2.0 * (a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y));
        // Skips triangles whose corners are almost on a line, where the division would blow up;
        // written as a negation so that a NaN is skipped too.
        if (!(std::abs(d) >= k_underflow_tolerance)) continue;
        const double a2 = a.x * a.x + a.y * a.y, b2 = b.x * b.x + b.y * b.y, c2 = c.x * c.x + c.y * c.y;
        const Point2 u{(a2 * (b.y - c.y) + b2 * (c.y - a.y) + c2 * (a.y - b.y)) / d,
                       (a2 * (c.x - b.x) + b2 * (a.x - c.x) + c2 * (b.x - a.x)) / d};
        // The circumcentre of an obtuse triangle lies outside that triangle, so being part of the
        // triangulation says nothing about where the node falls and it needs its own test.
        if (!outer_ring.contains(u) || in_any(hole_rings, u)) continue;
        const double r = std::sqrt((u.x - a.x) * (u.x - a.x) + (u.y - a.y) * (u.y - a.y));
        if (r < min_clearance) continue;
        // Both lists grow together: node i comes from triangle node_triangle[i], which the linking
        // below relies on.
        axis.nodes.push_back({u.x, u.y, r});
        node_triangle.push_back(t);
    }
    if (axis.nodes.empty())
        return error("no valid medial axis nodes found \u2014 try smaller sampling_spacing or smaller min_clearance");
    const std::size_t n = axis.nodes.size();
    if (n > k_max_index) throw std::bad_alloc();

    // Links: triangles sharing an edge (sorted vertex-index pair), found by sorting the edge keys.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keys;
    // Only triangles that gave a node contribute edges, so a rejected triangle breaks the chain
    // between its neighbours and the graph may fall into several pieces.
    keys.reserve(3 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& t = tri->triangles[node_triangle[i]];
        for (int e = 0; e < 3; ++e) keys.push_back({pair_key(t[e], t[(e + 1) % 3]), static_cast<std::uint32_t>(i)});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    Adjacency adjacency(n);
    // After sorting, the two triangles on a shared edge are neighbours in the list. A match uses
    // up both entries; an edge with a single entry lies on the border or beside a rejected
    // triangle and links nothing.
    for (std::size_t k = 0; k + 1 < keys.size();) {
        if (keys[k].first == keys[k + 1].first) {
            adjacency[keys[k].second].push_back(keys[k + 1].second);
            adjacency[keys[k + 1].second].push_back(keys[k].second);
            k += 2;
        } else {
            ++k;
        }
    }
    // Two triangles that share more than one edge would be linked twice. The ascending order also
    // settles which parent the search picks and which way a branch walk turns.
    for (auto& list : adjacency) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }

    std::vector<std::size_t> all(n);
    for (std::size_t i = 0; i < n; ++i) all[i] = i;
    axis.root = root_of(axis.nodes, all);
    const ParentList parent = breadth_first_tree(adjacency, axis.root);
    // Edges run from parent to child and cover only the piece that holds the root. Nodes of other
    // pieces stay in the list without a parent, and a path between one of them and a different
    // node is reported as none.
    for (std::size_t i = 0; i < n; ++i)
        if (parent[i]) axis.edges.emplace_back(*parent[i], i);
    axis.branches = contract_to_branches(axis.nodes, adjacency, parent, axis.root);
    axis.lca_cache = build_lca_cache(parent, axis.root);
    return axis;
}

// Brings the deeper node up to the other's depth, then lifts both together. For nodes in different
// pieces the result is no common ancestor; the callers find this out when one of their climbs ends
// without meeting it.
std::size_t MedialAxis::find_lca(std::size_t a, std::size_t b) const {
    const auto& up = lca_cache.up;
    const auto& depth = lca_cache.depth;
    if (depth[a] < depth[b]) std::swap(a, b);
    std::uint32_t diff = depth[a] - depth[b];
    // Uses the binary digits of the difference: from depth 7 to depth 2 it is 5, so the jumps are
    // 1 and 4.
    for (std::size_t k = 0; diff != 0 && k < up.size(); ++k, diff >>= 1)
        if (diff & 1u) a = up[k][a];
    if (a == b) return a;
    // From the largest jump down, a jump is taken only if the two stay apart, so they finish
    // directly below the common ancestor and one more step reaches it.
    for (std::size_t k = up.size(); k-- > 0;)
        if (up[k][a] != up[k][b]) a = up[k][a], b = up[k][b];
    return up[0][a];
}

// Compares squared distances over all nodes, the lowest index winning a tie. An empty axis would
// also give 0, which is no valid node, so the callers check for that first.
std::size_t MedialAxis::nearest_node(Point2 p) const {
    if (nodes.size() == 1) return 0;
    std::size_t best = 0;
    double best_d = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const double dx = nodes[i].x - p.x, dy = nodes[i].y - p.y;
        const double d = dx * dx + dy * dy;
        if (d < best_d) best = i, best_d = d;
    }
    return best;
}

std::optional<std::vector<std::size_t>> MedialAxis::path_between_indices(std::size_t f, std::size_t e) const {
    const std::size_t k = find_lca(f, e);
    const auto& up0 = lca_cache.up[0];
    auto climb = [&](std::size_t cur, std::vector<std::size_t>& out) {
        while (cur != k) {
            out.push_back(cur);
            const std::size_t p = up0[cur];
            // A node that is its own parent ends the climb: `k` is not above this start, so the
            // two nodes are not connected in the tree.
            if (p == cur) return false;
            cur = p;
        }
        return true;
    };
    std::vector<std::size_t> first, second;
    if (!climb(f, first)) return std::nullopt;
    first.push_back(k);
    if (!climb(e, second)) return std::nullopt;
    // The second climb leaves `k` out, so it appears once. Climbs 6, 2 and 5, 1 that meet at 0
    // give 6, 2, 0, 1, 5.
    first.insert(first.end(), second.rbegin(), second.rend());
    return first;
}

namespace {

std::vector<Point2> positions(std::span<const MaNode> nodes, std::span<const std::size_t> path) {
    std::vector<Point2> out;
    out.reserve(path.size());
    for (std::size_t i : path) out.push_back({nodes[i].x, nodes[i].y});
    return out;
}

}  // namespace

std::optional<std::vector<Point2>> MedialAxis::path_between(Point2 from, Point2 to) const {
    KELVANE_PROFILE("kelvane::geo::algo::medial_axis::path_between");
    if (nodes.empty()) return std::nullopt;
    const std::size_t f = nearest_node(from), e = nearest_node(to);
    if (f == e) return std::vector<Point2>{{nodes[f].x, nodes[f].y}};
    const auto path = path_between_indices(f, e);
    if (!path) return std::nullopt;
    return positions(nodes, *path);
}

std::vector<bool> MedialAxis::build_cleared_mask(std::span<const Polygon> polygons,
                                                 poly::PreparedRingStore* store) const {
    KELVANE_PROFILE("kelvane::geo::algo::medial_axis::build_cleared_mask");
    return nodes_in_polygons(nodes, polygons, store);
}

namespace {

// The nearest cleared node at or above i; nothing when the climb ends on a node that is its own parent.
std::optional<std::size_t> snap_up(const std::vector<std::uint32_t>& up0, const std::vector<bool>& mask, std::size_t i) {
    while (!mask[i]) {
        const std::size_t p = up0[i];
        if (p == i) return std::nullopt;
        i = p;
    }
    return i;
}

}  // namespace

// Climbs from `start` to `meeting` and lists only the cleared nodes passed. In the chain 4-3-2-1-0
// with 3 not cleared and 0 the meeting, the result is 4, 2, 1, 0, so consecutive entries need not
// be linked in the tree. None when the climb reaches the top without finding the meeting.
std::optional<std::vector<std::size_t>> MedialAxis::collect_cleared_path_to_meeting(std::size_t start, std::size_t meeting,
                                                                                    const std::vector<bool>& mask) const {
    if (start == meeting) return std::vector<std::size_t>{start};
    const auto& up0 = lca_cache.up[0];
    const auto snapped = snap_up(up0, mask, start);
    if (!snapped) return std::nullopt;
    if (*snapped == meeting) return std::vector<std::size_t>{meeting};
    std::vector<std::size_t> path{*snapped};
    std::size_t cur = *snapped;
    for (;;) {
        std::size_t p = up0[cur];
        if (p == cur) return std::nullopt;
        if (p == meeting) break;
        if (!mask[p]) {
            const auto q = snap_up(up0, mask, p);
            if (!q) return std::nullopt;
            // The meeting is added after the loop, so both ways of reaching it leave without
            // adding it here.
            if (*q == meeting) break;
            p = *q;
        }
        cur = p;
        path.push_back(p);
    }
    path.push_back(meeting);
    return path;
}

std::optional<std::vector<std::size_t>> MedialAxis::path_between_indices_cleared(std::size_t f, std::size_t e,
                                                                                 const std::vector<bool>& mask) const {
    if (f == e) {
        if (mask[f]) return std::vector<std::size_t>{f};
        return std::nullopt;
    }
    const auto& up0 = lca_cache.up[0];
    const auto sf = snap_up(up0, mask, f), se = snap_up(up0, mask, e);
    if (!sf || !se) return std::nullopt;
    // The common ancestor may itself be uncleared, so the meeting moves up to the nearest cleared
    // node. That node is still above both ends, which lets both climbs reach it.
    const auto k = snap_up(up0, mask, find_lca(*sf, *se));
    if (!k) return std::nullopt;
    auto a = collect_cleared_path_to_meeting(*sf, *k, mask);
    if (!a) return std::nullopt;
    const auto b = collect_cleared_path_to_meeting(*se, *k, mask);
    if (!b) return std::nullopt;
    // Each half ends with the meeting, so the reversed second half starts one entry in to avoid
    // naming it twice.
    a->insert(a->end(), b->rbegin() + 1, b->rend());
    return a;
}

std::optional<std::vector<Point2>> MedialAxis::path_between_cleared(std::span<const Polygon> polygons, Point2 from,
                                                                    Point2 to) const {
    KELVANE_PROFILE("kelvane::geo::algo::medial_axis::path_between_cleared");
    if (nodes.empty()) return std::nullopt;
    const std::size_t f = nearest_node(from), e = nearest_node(to);
    const std::vector<bool> mask = build_cleared_mask(polygons);
    std::optional<std::vector<std::size_t>> path;
    {
        KELVANE_PROFILE("kelvane::geo::algo::medial_axis::path_between_indices_cleared");
        path = path_between_indices_cleared(f, e, mask);
    }
    if (!path) return std::nullopt;
    return positions(nodes, *path);
}

// Rebuilds the root and the ancestor tables for the nodes that remain, with new indices in the old
// order. The branches of the result are left empty, and its edges keep the direction they had in
// the full tree even if the root moves.
MedialAxis MedialAxis::trim_to_polygons(std::span<const Polygon> polygons) const {
    KELVANE_PROFILE("kelvane::geo::algo::medial_axis::trim_to_polygons");
    const std::vector<bool> inside = nodes_in_polygons(nodes, polygons);
    constexpr std::size_t k_dropped = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> new_index(nodes.size(), k_dropped);
    std::vector<std::size_t> kept;
    MedialAxis out;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (!inside[i]) continue;
        new_index[i] = out.nodes.size();
        out.nodes.push_back(nodes[i]);
        kept.push_back(out.nodes.size() - 1);
    }
    if (out.nodes.empty()) return out;
    // An edge survives only with both ends. Dropping a node can split the tree, and the pieces
    // without the new root then have no parents, so path queries into them give none.
    for (const auto& [a, b] : edges)
        if (new_index[a] != k_dropped && new_index[b] != k_dropped) out.edges.emplace_back(new_index[a], new_index[b]);
    out.root = out.nodes.size() < 2 ? 0 : root_of(out.nodes, kept);
    Adjacency adjacency(out.nodes.size());
    for (const auto& [a, b] : out.edges) {
        adjacency[a].push_back(b);
        adjacency[b].push_back(a);
    }
    const ParentList parent = breadth_first_tree(adjacency, out.root);
    out.lca_cache = build_lca_cache(parent, out.root);
    return out;
}

}  // namespace kelvane::geo::algo::medial_axis
