/*
 * Condenses the inputs of plan-built nodes into 64-bit values that decide whether a cached result
 * may be reused. The part is hashed once and that hash enters each step, which also takes in the
 * value of the step before it; the aggregate then takes in the steps' values. A flag travels
 * beside the value and turns false once an assembler has no content key, spreading to later steps
 * and the aggregate. The values depend on the order of the writes, so moving, adding or dropping
 * one changes the fingerprints.
 */
#include "cnc/execution/fingerprint.hpp"

#include <string>

namespace kelvane::cnc::execution {
namespace {

using geo::Point2;

// Distinct leading words keep the fields of one kind of record from reading as another's.
enum Domain : std::uint64_t { k_part = 1, k_step, k_aggregate, k_spec };

// The writers take the hasher and one field each; lists and strings lead with their length.
struct Feed {
    // A reference, so the const writers still advance the caller's hasher, which must outlive the
    // Feed.
    SipHasher13& h;

    void u64(std::uint64_t v) const { h.write_u64(v); }
    void f64(double v) const { h.write_f64(v); }
    void flag(bool v) const { h.write_u64(v ? 1 : 0); }
    void text(std::string_view s) const {
        // Without the length, "ab" then "c" would feed the same bytes as "a" then "bc".
        u64(s.size());
        h.write(s.data(), s.size());
    }
    void point(Point2 p) const {
        f64(p.x);
        f64(p.y);
    }
    void point(geo::Point3 p) const {
        f64(p.x);
        f64(p.y);
        f64(p.z);
    }
    void ring(std::span<const Point2> ring) const {
        u64(ring.size());
        for (Point2 p : ring) point(p);
    }
    void rings(std::span<const geo::Polygon> rings) const {
        u64(rings.size());
        for (const geo::Polygon& r : rings) ring(r);
    }
    void optional(const std::optional<Point2>& v) const {
        // The flag tells an absent point from one that is present at (0, 0).
        flag(v.has_value());
        if (v) point(*v);
    }
    void geometry(const geo::Geometry& g) const {
        u64(g.commands.size());
        u64(geo::hash_commands(g.commands));
        point(g.last_move_to);
        flag(g.uniform_scalable);
    }
};

}  // namespace

std::uint64_t part_fingerprint(const ops::part::Part& part) {
    SipHasher13 h;
    const Feed f{h};
    f.u64(k_part);
    f.point(part.size_mm());
    f.optional(part.pixels_per_mm());
    f.u64(part.faces().size());
    for (const auto& [id, face] : part.faces()) {
        f.text(id);
        f.flag(face.geometry.has_value());
        if (face.geometry) f.geometry(*face.geometry);
        f.ring(face.stock_region.boundary);
        f.rings(face.stock_region.islands);
        f.rings(face.cleared.fragments());
    }
    return h.finish();
}

bool hash_spec(SipHasher13& h, const ops::assembly::Assembler& spec) {
    const Feed f{h};
    f.u64(k_spec);
    f.text(spec.name());
    const std::optional<std::uint64_t> key = spec.content_key();
    f.flag(key.has_value());
    if (key) f.u64(*key);
    return key.has_value();
}

ContentFingerprint step_fingerprint(const std::optional<ContentFingerprint>& previous,
                                    const ops::assembly::Assembler& spec, std::string_view face_id,
                                    const std::optional<ops::part::StockRegion>& region, std::uint64_t part_hash) {
    SipHasher13 h;
    const Feed f{h};
    f.u64(k_step);
    f.flag(previous.has_value());
    if (previous) f.u64(previous->value);
    // hash_spec stays on the left of the &&: it feeds the hasher, and behind a false operand it
    // would be skipped, leaving the spec out of the value.
    bool comparable = hash_spec(h, spec) && (!previous || previous->comparable);
    f.text(face_id);
    f.flag(region.has_value());
    if (region) {
        f.ring(region->boundary);
        f.rings(region->islands);
    }
    f.u64(part_hash);
    return {h.finish(), comparable};
}

ContentFingerprint aggregate_fingerprint(std::span<const ContentFingerprint> steps, double safe_z) {
    SipHasher13 h;
    const Feed f{h};
    f.u64(k_aggregate);
    f.u64(steps.size());
    bool comparable = true;
    for (const ContentFingerprint& s : steps) {
        f.u64(s.value);
        // The loop goes on after a step that is not comparable, so the value still covers all the
        // steps.
        comparable = comparable && s.comparable;
    }
    f.f64(safe_z);
    return {h.finish(), comparable};
}

}  // namespace kelvane::cnc::execution
