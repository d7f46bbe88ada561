#include "cnc/execution/fingerprint.hpp"

#include <string>
#include <type_traits>

#include "ops/assembly/adaptive/spec.hpp"
#include "ops/assembly/helix.hpp"
#include "ops/assembly/profile/options.hpp"
#include "ops/assembly/ramp.hpp"
#include "ops/assembly/slot.hpp"
#include "ops/assembly/spiral.hpp"
#include "ops/assembly/toroid.hpp"

namespace kelvane::cnc::execution {
namespace {

using geo::Point2;
using geo::Point3;
using ops::assembly::HelixSpec;
using ops::assembly::ProfileSpec;
using ops::assembly::RampSpec;
using ops::assembly::SlotSpec;
using ops::assembly::SpiralSpec;
using ops::assembly::ToroidalClearSpec;
using ops::assembly::ToroidSpec;
using ops::assembly::adaptive::AdaptiveClearingSpec;

// Distinct leading words keep the fields of one kind of record from reading as another's.
enum Domain : std::uint64_t { k_part = 1, k_step, k_aggregate, k_spec };

// The writers take the hasher and one field each; lists and strings lead with their length.
struct Feed {
    SipHasher13& h;

    void u64(std::uint64_t v) const { h.write_u64(v); }
    void f64(double v) const { h.write_f64(v); }
    void flag(bool v) const { h.write_u64(v ? 1 : 0); }
    void text(std::string_view s) const {
        u64(s.size());
        h.write(s.data(), s.size());
    }
    void point(Point2 p) const {
        f64(p.x);
        f64(p.y);
    }
    void point(Point3 p) const {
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
    template <class T>
    void optional(const std::optional<T>& v) const {
        flag(v.has_value());
        if (!v) return;
        if constexpr (std::is_same_v<T, std::string>) text(*v);
        else if constexpr (std::is_arithmetic_v<T>) f64(static_cast<double>(*v));
        else point(*v);
    }
    void geometry(const geo::Geometry& g) const {
        u64(g.commands.size());
        u64(geo::hash_commands(g.commands));
        point(g.last_move_to);
        flag(g.uniform_scalable);
    }
};

void spec_fields(const Feed& f, const HelixSpec& s) {
    f.point(s.center);
    for (double v : {s.start_radius, s.z_start, s.z_end, s.pitch, s.angular_step}) f.f64(v);
    f.u64(static_cast<std::uint64_t>(s.direction));
}

void spec_fields(const Feed& f, const SpiralSpec& s) {
    f.point(s.center);
    for (double v : {s.z, s.start_radius, s.end_radius, s.revolutions, s.angular_step, s.start_angle}) f.f64(v);
    f.u64(static_cast<std::uint64_t>(s.direction));
}

void spec_fields(const Feed& f, const RampSpec& s) {
    f.point(s.start);
    f.point(s.end);
    for (double v : {s.z_start, s.z_end, s.max_ramp_angle_deg, s.lateral_amplitude}) f.f64(v);
    f.u64(static_cast<std::uint64_t>(s.style));
}

void spec_fields(const Feed& f, const SlotSpec& s) {
    f.ring(s.carrier);
    f.f64(s.tool_radius);
    f.f64(s.target_z);
}

void spec_fields(const Feed& f, const ToroidSpec& s) {
    f.ring(s.carrier);
    for (double v : {s.tool_radius, s.step_over, s.target_z, s.angular_step}) f.f64(v);
    f.u64(static_cast<std::uint64_t>(s.direction));
}

void spec_fields(const Feed& f, const ToroidalClearSpec& s) {
    f.ring(s.carrier);
    f.point(s.start);
    for (double v : {s.target_z, s.tool_radius, s.step_over, s.max_ramp_angle_deg, s.angular_step}) f.f64(v);
    f.u64(static_cast<std::uint64_t>(s.direction));
}

void spec_fields(const Feed& f, const AdaptiveClearingSpec& s) {
    f.optional(s.start_pos);
    f.optional(s.start_heading);
    f.optional(s.trace_path);
    for (double v : {s.tool_radius, s.step_over, s.step_length, s.target_z, s.safe_z, s.max_deflection_deg,
                     s.wall_margin, s.area_tolerance, s.tolerance})
        f.f64(v);
    f.u64(s.expansion_batch_size);
    f.u64(static_cast<std::uint64_t>(s.cut_direction));
}

void spec_fields(const Feed& f, const ProfileSpec& s) {
    f.optional(s.start_pos);
    f.optional(s.trace_path);
    for (double v : {s.tool_radius, s.step_over, s.step_length, s.target_z, s.safe_z, s.wall_margin,
                     s.stock_to_leave, s.tolerance, s.engagement_area_threshold, s.engagement_angle_threshold,
                     s.feed_reduction_factor})
        f.f64(v);
    f.u64(s.expansion_batch_size);
    f.u64(static_cast<std::uint64_t>(s.kind));
    f.flag(s.counter_clockwise);
}

// A spec that carries a cancellation callable: what it answers is not content.
bool has_callable(const AdaptiveClearingSpec& s) { return static_cast<bool>(s.cancel_check); }
bool has_callable(const ProfileSpec& s) { return static_cast<bool>(s.cancel_check); }
template <class S>
bool has_callable(const S&) {
    return false;
}

// Tries each spec type in turn; the position of the matching one becomes the first word.
template <class... Specs>
bool hash_first_match(const Feed& f, const ops::assembly::SpecRef& ref) {
    std::uint64_t tag = 0;
    bool comparable = false;
    auto try_one = [&]<class S>(std::type_identity<S>) {
        ++tag;
        const S* s = ref.get<S>();
        if (!s) return false;
        f.u64(tag);
        spec_fields(f, *s);
        comparable = !has_callable(*s);
        return true;
    };
    (void)(try_one(std::type_identity<Specs>{}) || ...);
    return comparable;
}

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
    return hash_first_match<HelixSpec, SpiralSpec, RampSpec, SlotSpec, ToroidSpec, ToroidalClearSpec,
                            AdaptiveClearingSpec, ProfileSpec>(f, spec.as_any());
}

ContentFingerprint step_fingerprint(const std::optional<ContentFingerprint>& previous,
                                    const ops::assembly::Assembler& spec, std::string_view face_id,
                                    const std::optional<RegionPlanValue>& region, std::uint64_t part_hash) {
    SipHasher13 h;
    const Feed f{h};
    f.u64(k_step);
    f.flag(previous.has_value());
    if (previous) f.u64(previous->value);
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
        comparable = comparable && s.comparable;
    }
    f.f64(safe_z);
    return {h.finish(), comparable};
}

}  // namespace kelvane::cnc::execution
