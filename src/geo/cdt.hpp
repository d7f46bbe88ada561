#pragma once
// The constrained Delaunay triangulation of the geometry layer (the medial axis) and the mesh builders:
// insert points, add constraint edges between them, read the finite faces.  The engine behind it stays
// out of every header.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::geo {

enum class CdtError : std::uint8_t {
    refused,        // a coordinate that is not finite
    crossing,       // a constraint that would cross another constraint
    out_of_memory,  // the triangulation could not allocate
    failed,         // any other engine failure; the triangulation is then unusable
};

// One triangulation, covering the convex hull of its points.  After any error other than `refused`
// every further call fails with `failed`.
class Cdt {
public:
    // Dense ids, in the order the vertices were created.
    using Vertex = std::uint32_t;
    using Face = std::array<Vertex, 3>;

    // With `engine_insertion`, every point goes through the engine's own insertion (and insert_all sorts
    // bare indices); by default points inserted before the first constraint take a leaner path to the
    // same triangulation, and insert_all sorts the points beside their indices, to the same order.
    explicit Cdt(bool engine_insertion = false);
    ~Cdt();
    Cdt(Cdt&&) noexcept;
    Cdt& operator=(Cdt&&) noexcept;
    Cdt(const Cdt&) = delete;
    Cdt& operator=(const Cdt&) = delete;

    // The vertex now standing at p: a new one, or the existing vertex for a repeated position.
    std::expected<Vertex, CdtError> insert(Point2 p);
    // Inserts every point, in the given order or, with `sort`, in an order of the triangulation's
    // choosing (points near each other one after another, which keeps the point location short);
    // ids[k] is the vertex of points[k], or k_refused for a refused point.  The vertices are those of inserting the points one by one; where
    // several diagonals are equally Delaunay the one chosen may differ.
    std::expected<void, CdtError> insert_all(std::span<const Point2> points, std::vector<Vertex>& ids,
                                             bool sort = true);
    static constexpr Vertex k_refused = ~Vertex{0};
    // Makes the segment a..b an edge (split where it runs through other vertices); nothing for a == b.
    // `crossing` when it would cross an existing constraint in the interior of both.
    std::expected<void, CdtError> add_constraint(Vertex a, Vertex b);
    // Whether a and b are joined by an edge (a constraint split by a vertex on it is not).
    bool has_edge(Vertex a, Vertex b) const;
    // Every finite face, corners counter-clockwise, in the engine's face order.  With `neighbors`, also
    // (*neighbors)[f][e]: the finite face across edge e (corner e to corner (e + 1) mod 3) of face f, or -1;
    // with `corners`, the positions of each face's corners (read with the face, sparing a lookup later).
    std::expected<std::vector<Face>, CdtError> faces(std::vector<std::array<std::int64_t, 3>>* neighbors = nullptr,
                                                     std::vector<std::array<Point2, 3>>* corners = nullptr) const;
    std::size_t vertex_count() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The sign of the triangulation's in-circle test of t against the circle through p, q, r (positive inside
// when p, q, r turn counter-clockwise), and the same test by the engine's own predicate; the two agree
// everywhere (the first is the faster exact evaluation the triangulation uses).
int circle_side(Point2 p, Point2 q, Point2 r, Point2 t);
int engine_circle_side(Point2 p, Point2 q, Point2 r, Point2 t);

}  // namespace kelvane::geo
