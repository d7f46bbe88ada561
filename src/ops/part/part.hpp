#pragma once
// The workpiece every assembler cuts into: its faces by text id, its physical size, an optional pixel
// density and an optional image source.  A face (FaceState) is one independently machined pocket: its
// design geometry, the stock region that says where material is, and the cleared area that records what
// has been removed.  The empty id "" is the default face; every constructor makes it and nothing removes
// it.  The part's geometry is the default face's.
//
// A Part owns its image source exclusively, so it moves but does not copy; copy_without_image_source is
// the deep copy the execution layer hands each step.  Neither a part nor its faces carry locks: one caller
// at a time (the cleared areas guard their own caches).
#include <compare>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geo/geometry.hpp"
#include "geo/types.hpp"
#include "lib/error.hpp"
#include "ops/part/cleared_area.hpp"
#include "ops/part/image_source.hpp"
#include "ops/part/stock_region.hpp"

namespace kelvane::ops::part {

using geo::Geometry;

struct FaceState {
    StockRegion stock_region;  // first, so a face can stand where a stock region is expected
    ClearedArea cleared;
    std::optional<Geometry> geometry;

    // A face holding the geometry unchanged (curves included), its stock region from boundary_and_islands
    // (an empty boundary when there is none; all empty without geometry), and an empty cleared area.
    explicit FaceState(std::optional<Geometry> geometry = std::nullopt);
    FaceState(std::optional<Geometry> geometry, StockRegion stock_region, ClearedArea cleared);

    // (boundary, islands) of a geometry flattened at 0.1 mm: the outer polygon of largest |area| (the
    // later of equal ones; none without outer polygons) and every inner polygon in order, whether or not
    // it lies inside the boundary.
    static std::pair<std::optional<Polygon>, PolygonGroup> boundary_and_islands(const Geometry& g);

    // Marks a 32-gon of radius max(radius / 4, tool_radius) around the centre as cleared, unless radius <= 0
    // or anything is cleared already.  A NaN tool radius gives radius / 4; a NaN radius gives tool_radius.
    void seed_circle(Point2 centre, double radius, double tool_radius);
    // seed_circle at the pole of inaccessibility of the stock (precision 0.1 mm) with its clearance to the
    // boundary and the islands; nothing when there is no pole.
    void seed_from_largest_circle(double tool_radius);
    // A new face without geometry on the region: the islands whose area centroid lies inside the region
    // (boundary included), in order, and the cleared set inside the region (ClearedArea::inside) as its
    // fragments.  This face is unchanged.
    FaceState scoped_to(Polygon region) const;

    // A copy with the cleared area cloned (its caches start empty).
    FaceState clone() const;
};

// The total order of face ids: equal bytes tie; the empty id first; then ids that read as unsigned 64-bit
// decimals (an optional '+', one or more digits, below 2^64) by value ("1", "01" and "+1" tie); then the
// other ids bytewise, a proper prefix first.
std::strong_ordering compare_face_ids(std::string_view a, std::string_view b);

class Part {
public:
    using Faces = std::map<std::string, FaceState, std::less<>>;

    // A part whose only face is "" = FaceState(geometry); no pixel density, no image source.
    explicit Part(std::optional<Geometry> geometry = std::nullopt, Point2 size_mm = {0.0, 0.0});
    Part(Part&&) noexcept = default;
    Part& operator=(Part&&) noexcept = default;
    Part(const Part&) = delete;
    Part& operator=(const Part&) = delete;
    ~Part();

    // Only the face "" built from the rings (boundary first, then islands; empty rings add no commands);
    // nothing is cleared.  Its stock region is the boundary and the islands, except that an island which
    // crosses the boundary protects only its part inside: the boundary less the crossing islands when
    // that is one ring (those islands then gone), else the boundary with each crossing island cut to its
    // pieces inside.  Islands wholly inside (touching included) or outside stay as given, and the face
    // geometry holds the rings of the stock region.
    static Part from_polygons(std::span<const Point2> boundary, std::span<const Polygon> islands, Point2 size_mm);
    // As from_polygons, with ClearedArea::with_fragments(initial) as the cleared area.
    static Part from_polygons_initial(std::span<const Point2> boundary, std::span<const Polygon> islands,
                                      std::span<const Polygon> initial, Point2 size_mm);
    // One face per pocket: arcs and curves flattened at 0.1 mm, contours whose ends lie within 0.1 mm
    // closed and classified by nesting depth (the nesting takes the same 0.1 mm closure); the pockets (even
    // depth) by decreasing |area| (stable) get the ids "", "1", "2", ...; each island (odd depth, more than
    // 2 points) goes to the largest pocket holding its centroid, islands in no pocket to no face, an island
    // crossing its pocket's outline protects its part inside as in from_polygons; open contours are
    // appended to "".  Without a
    // closed contour or a pocket, Part(geometry, size_mm) of the unflattened input.
    static Part from_geometry_multi_face(const Geometry& geometry, Point2 size_mm);

    // Inserts FaceState(geometry) under the id and returns it; refused ("face {} already exists") when the
    // id is present, nothing changed.
    Result<FaceState*> add_face(std::string_view id, std::optional<Geometry> geometry);
    // The face, inserted empty first when missing.
    FaceState& face_mut(std::string_view id);
    // The face, or null (nothing inserted).
    const FaceState* face(std::string_view id) const;
    FaceState* face(std::string_view id);
    // Every id, sorted stably by compare_face_ids.
    std::vector<std::string> face_ids_ordered() const;
    const Faces& faces() const { return faces_; }

    Point2 size_mm() const { return size_mm_; }
    void set_size_mm(Point2 size) { size_mm_ = size; }
    const std::optional<Point2>& pixels_per_mm() const { return pixels_per_mm_; }
    void set_pixels_per_mm(std::optional<Point2> density) { pixels_per_mm_ = density; }
    const ImageSource* image_source() const { return image_source_.get(); }
    // Replaces the source as a whole (null drops it); returns the previous one.
    std::unique_ptr<ImageSource> set_image_source(std::unique_ptr<ImageSource> source);

    // The default face's geometry, or null.
    const Geometry* geometry() const;

    // A deep copy without the image source: the same size and pixel density, every face with its geometry,
    // its stock region and a clone of its cleared area.
    Part copy_without_image_source() const;

private:
    Faces faces_;
    Point2 size_mm_;
    std::optional<Point2> pixels_per_mm_;
    std::unique_ptr<ImageSource> image_source_;
};

}  // namespace kelvane::ops::part
