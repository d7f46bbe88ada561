#include "mesh/remesh.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

#include "mesh/build.hpp"
#include "mesh/cdt.hpp"
#include "mesh/ring_locator.hpp"
#include "mesh/staged_cdt.hpp"

namespace kelvane::mesh {
namespace {

// Undirected edges seen so far, keyed by (smaller, larger) vertex index: open addressing with linear
// probing, sized for the expected count and grown at half load.
class EdgeSet {
public:
    explicit EdgeSet(std::size_t expected) { table_.assign(capacity_for(expected), 0); }
    // True the first time an edge is offered.
    bool first(std::size_t a, std::size_t b) {
        if (2 * (count_ + 1) > table_.size()) grow();
        const std::uint64_t key = ((std::uint64_t{std::min(a, b)} << 32) | std::max(a, b)) + 1;  // 0 is empty
        if (!place(table_, key)) return false;
        ++count_;
        return true;
    }

private:
    static std::size_t capacity_for(std::size_t n) {
        std::size_t c = 16;
        while (c < 2 * n + 2) c *= 2;
        return c;
    }
    static std::size_t slot(std::uint64_t key, std::size_t mask) {
        key ^= key >> 33;
        key *= 0xff51afd7ed558ccdULL;
        key ^= key >> 33;
        return static_cast<std::size_t>(key) & mask;
    }
    // False when the key is already there.
    static bool place(std::vector<std::uint64_t>& table, std::uint64_t key) {
        const std::size_t mask = table.size() - 1;
        for (std::size_t i = slot(key, mask);; i = (i + 1) & mask) {
            if (table[i] == key) return false;
            if (table[i] == 0) {
                table[i] = key;
                return true;
            }
        }
    }
    void grow() {
        std::vector<std::uint64_t> bigger(table_.size() * 2, 0);
        for (std::uint64_t k : table_)
            if (k) place(bigger, k);
        table_.swap(bigger);
    }

    std::vector<std::uint64_t> table_;
    std::size_t count_ = 0;
};

// Point location in the triangles of a mesh through a uniform grid of their bounding boxes.
class TriangleGrid {
public:
    explicit TriangleGrid(const TriangleMesh& m) : m_(m) {
        const auto& P = m.vertices;
        bool any = false;
        for (const auto& t : m.triangles)
            for (std::size_t c : t) {
                if (!any) box_ = {P[c].x, P[c].y, P[c].x, P[c].y};
                any = true;
                box_ = {std::min(box_.x_min, P[c].x), std::min(box_.y_min, P[c].y), std::max(box_.x_max, P[c].x),
                        std::max(box_.y_max, P[c].y)};
            }
        if (!any) return;
        std::size_t side = std::max<std::size_t>(1, static_cast<std::size_t>(std::sqrt(static_cast<double>(m.triangles.size()))));
        // Each triangle's bounding box, read once; its cell range is then a few scalings per grid size.
        std::vector<geo::Rect> boxes(m.triangles.size());
        for (std::size_t t = 0; t < m.triangles.size(); ++t) {
            const auto& tri = m.triangles[t];
            double x0 = P[tri[0]].x, x1 = x0, y0 = P[tri[0]].y, y1 = y0;
            for (std::size_t c : tri) {
                x0 = std::min(x0, P[c].x);
                x1 = std::max(x1, P[c].x);
                y0 = std::min(y0, P[c].y);
                y1 = std::max(y1, P[c].y);
            }
            boxes[t] = {x0, y0, x1, y1};
        }
        std::vector<std::array<std::uint32_t, 4>> ranges(m.triangles.size());
        for (;;) {
            n_ = side;
            sx_ = scale(box_.x_max - box_.x_min);
            sy_ = scale(box_.y_max - box_.y_min);
            std::size_t entries = 0;
            for (std::size_t t = 0; t < m.triangles.size(); ++t) {
                const geo::Rect& b = boxes[t];
                const std::array<std::size_t, 4> r = {index(b.x_min, box_.x_min, sx_), index(b.y_min, box_.y_min, sy_),
                                                      index(b.x_max, box_.x_min, sx_), index(b.y_max, box_.y_min, sy_)};
                for (int k = 0; k < 4; ++k) ranges[t][k] = static_cast<std::uint32_t>(r[k]);
                entries += (r[2] - r[0] + 1) * (r[3] - r[1] + 1);
            }
            if (side == 1 || entries <= 8 * m.triangles.size()) break;
            side /= 2;
        }
        auto each_cell = [&](std::size_t t, auto&& f) {
            const auto& r = ranges[t];
            for (std::size_t cy = r[1]; cy <= r[3]; ++cy)
                for (std::size_t cx = r[0]; cx <= r[2]; ++cx) f(cy * n_ + cx);
        };
        start_.assign(n_ * n_ + 1, 0);
        for (std::size_t t = 0; t < m.triangles.size(); ++t) each_cell(t, [&](std::size_t c) { ++start_[c + 1]; });
        for (std::size_t c = 0; c < n_ * n_; ++c) start_[c + 1] += start_[c];
        items_.resize(start_.back());
        std::vector<std::size_t> fill(start_.begin(), start_.end() - 1);
        for (std::size_t t = 0; t < m.triangles.size(); ++t) each_cell(t, [&](std::size_t c) { items_[fill[c]++] = t; });
    }

    // Whether (x, y) lies in or on some triangle.
    bool covers(double x, double y) const {
        if (n_ == 0 || !(x >= box_.x_min && x <= box_.x_max && y >= box_.y_min && y <= box_.y_max)) return false;
        const std::size_t c = index(y, box_.y_min, sy_) * n_ + index(x, box_.x_min, sx_);
        const auto& P = m_.vertices;
        for (std::size_t i = start_[c]; i < start_[c + 1]; ++i) {
            const auto& t = m_.triangles[items_[i]];
            const geo::Point2 a = P[t[0]], b = P[t[1]], q = P[t[2]];
            const double d0 = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
            const double d1 = (q.x - b.x) * (y - b.y) - (q.y - b.y) * (x - b.x);
            const double d2 = (a.x - q.x) * (y - q.y) - (a.y - q.y) * (x - q.x);
            if ((d0 >= 0 && d1 >= 0 && d2 >= 0) || (d0 <= 0 && d1 <= 0 && d2 <= 0)) return true;
        }
        return false;
    }

private:
    double scale(double extent) const {
        const double s = static_cast<double>(n_) / extent;
        return std::isfinite(s) && s > 0 ? s : 0.0;
    }
    // Monotone in v, so a box's cell range holds every cell of its points.
    std::size_t index(double v, double lo, double s) const {
        const double t = (v - lo) * s;
        if (!(t > 0)) return 0;
        return t >= static_cast<double>(n_) ? n_ - 1 : std::min(static_cast<std::size_t>(t), n_ - 1);
    }
    const TriangleMesh& m_;
    geo::Rect box_;
    std::size_t n_ = 0;
    double sx_ = 0, sy_ = 0;
    std::vector<std::size_t> start_, items_;
};

std::string cdt_error(CdtError e) {
    if (e == CdtError::out_of_memory) throw std::bad_alloc();
    if (e == CdtError::refused) return "mesh has a non-finite coordinate";
    if (e == CdtError::crossing) return "mesh boundary edges cross";
    return "triangulation failed";
}

}  // namespace

Result<TriangleMesh> remesh(const TriangleMesh& mesh, std::span<const geo::Point2> outer,
                            double max_edge_len) {
    const std::size_t n = mesh.vertices.size();
    if (mesh.boundary_tags.size() != n || mesh.adjacency.size() != 3 * mesh.triangles.size() ||
        n >= (std::size_t{1} << 32))
        return fail(KelvaneError::runtime_error("mesh is malformed"));
    for (const auto& t : mesh.triangles)
        if (t[0] >= n || t[1] >= n || t[2] >= n) return fail(KelvaneError::runtime_error("mesh is malformed"));

    // Split selection; the comparison is on squares, so a negative limit acts as its magnitude.
    const auto& P = mesh.vertices;
    const auto& tags = mesh.boundary_tags;
    const double limit_sq = max_edge_len * max_edge_len;
    // One walk over the edges, each at its first appearance, serves both the split selection and the
    // constraints (the edges between non-free ends, in the order of their first appearance).
    std::vector<geo::Point2> midpoints;
    std::vector<std::array<std::size_t, 2>> constraints;
    {
        EdgeSet seen(mesh.triangles.size() * 2);
        for (const auto& t : mesh.triangles)
            for (int j = 0; j < 3; ++j) {
                const std::size_t a = t[j], b = t[(j + 1) % 3];
                if (!seen.first(a, b)) continue;
                if (tags[a] != BoundaryTag::free && tags[b] != BoundaryTag::free) {
                    constraints.push_back({a, b});
                    continue;
                }
                const double ex = P[a].x - P[b].x, ey = P[a].y - P[b].y;
                if (ex * ex + ey * ey > limit_sq) midpoints.push_back((P[a] + P[b]) * 0.5);
            }
    }
    if (midpoints.empty()) return mesh;

    // The triangulation's behaviour on a NaN or an infinity is undefined: refuse them first.
    auto finite = [](const geo::Point2& p) { return std::isfinite(p.x) && std::isfinite(p.y); };
    if (!std::all_of(P.begin(), P.end(), finite) || !std::all_of(midpoints.begin(), midpoints.end(), finite))
        return fail(KelvaneError::runtime_error("mesh has a non-finite coordinate"));

    TriangleMesh out;
    out.vertices.reserve(n + midpoints.size());
    out.vertices.assign(P.begin(), P.end());
    out.vertices.insert(out.vertices.end(), midpoints.begin(), midpoints.end());
    out.boundary_tags.reserve(out.vertices.size());
    out.boundary_tags.assign(tags.begin(), tags.end());
    out.boundary_tags.resize(out.vertices.size(), BoundaryTag::free);

    // The input vertices in index order, the edges between non-free ends once each as constraints, then
    // the midpoints.
    std::vector<CdtStage> stages(2);
    stages[0].point_end = n;
    stages[1].point_end = out.vertices.size();
    stages[0].constraints = std::move(constraints);
    auto cdt = triangulate_stages(out.vertices, stages);
    if (!cdt) return fail(KelvaneError::runtime_error(cdt_error(cdt.error())));
    const RingLocator inside(outer);
    std::optional<TriangleGrid> input_cover;  // built at the first face that could lie over an island
    out.triangles.reserve(cdt->faces.size());
    std::vector<std::size_t> kept;
    kept.reserve(cdt->faces.size());
    cdt->for_each_mapped_face([&](std::size_t fi, const std::array<std::size_t, 3>& t, geo::Point2 c) {
        if (!inside.contains(c.x, c.y)) return;
        // A face spanning a hole has only that hole's vertices as corners and lies outside the input mesh;
        // keeping it would cover the island and remove its boundary edges.
        const auto& T = out.boundary_tags;
        if (T[t[0]] == BoundaryTag::inner && T[t[1]] == BoundaryTag::inner && T[t[2]] == BoundaryTag::inner) {
            if (!input_cover) input_cover.emplace(mesh);
            if (!input_cover->covers(c.x, c.y)) return;
        }
        out.triangles.push_back(t);
        kept.push_back(fi);
    });
    out.adjacency = kept_adjacency(*cdt, kept);
    return out;
}

}  // namespace kelvane::mesh
