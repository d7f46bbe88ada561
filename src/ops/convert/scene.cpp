// Ops::compile_scene_3d: the render groups, playback offsets and layer records of a 3D preview.
#include "ops/convert/scene.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "geo/algo/cylindrical.hpp"
#include "geo/shape/arc.hpp"
#include "geo/shape/bezier.hpp"
#include "image/scan.hpp"

namespace kelvane::ops::convert {
namespace {

using geo::Point3;

constexpr double k_arc_resolution = 0.1;    // mm
constexpr double k_curve_tolerance = 0.1;   // mm
constexpr double k_radial_offset = 0.05;    // mm, lifts wrapped lines off the cylinder
constexpr float k_lift = 0.01f;             // travel and unpowered lines lie just above the cuts

// These values index Counts and the parallel arrays in wrap_rotary, so Accumulator::counts and
// those arrays must list their sequences in exactly this order.
enum Part { k_powered = 0, k_travel = 1, k_zero = 2, k_overlay = 3 };
constexpr std::size_t k_parts = 4;
using Counts = std::array<std::size_t, k_parts>;  // vertices per position sequence

// Offsets are stored as signed 32-bit values. A count beyond that range is pinned to the largest
// value, so the sequence stays non-decreasing instead of wrapping negative.
std::int32_t to_offset(std::size_t v) {
    return v > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())
               ? std::numeric_limits<std::int32_t>::max()
               : static_cast<std::int32_t>(v);
}

// The first extra-axis entry for A, else B, else C, else U, else Y (each searched over the whole list).
std::optional<double> rotary_entry(const ExtraAxes& extra) {
    if (extra.empty()) return std::nullopt;
    constexpr Axis order[] = {Axis::A, Axis::B, Axis::C, Axis::U, Axis::Y};
    // best is the rank of the best axis found so far, and 5 means none. The inner loop tries only
    // ranks below it, so a later entry replaces the value only if its axis ranks strictly higher,
    // and the first of several entries for one axis wins. For Y=5, A=90, A=10 the rank goes 4,
    // then 0, and the result is 90.
    int best = 5;
    double value = 0;
    for (const AxisValue& v : extra.span()) {
        for (int r = 0; r < best; ++r) {
            if (v.axis == order[r]) {
                best = r;
                value = v.value;
                break;
            }
        }
        // Nothing ranks above A, so the rest of the list cannot change the answer.
        if (best == 0) break;
    }
    if (best == 5) return std::nullopt;
    return value;
}

// The vertices that one finished rotary layer added to each sequence, as half-open intervals
// [start, end) in vertices, with the diameter they are to be wrapped around.
struct ClosedRange {
    Counts start, end;
    double diameter;
};

// The working state of one render group. The layer settings in it stay in force until the next
// LayerStart that selects this group, and the counters run over all layers of the group.
struct Accumulator {
    VertexGroupData g;
    bool live = false;  // some moving command is compiled into this group, so its offsets are written
    // Kept only for the sequences that have playback offsets; zero-power vertices have none and
    // are not counted here.
    std::size_t powered = 0, travel = 0, overlay = 0;  // vertices emitted so far
    double diameter = 0, axis_position = 0;
    bool reverse = false;
    // Vertex counts at the start of the rotary layer now being compiled. Empty for the flat group,
    // and for a rotary layer without a positive diameter.
    std::optional<Counts> open;
    // Filled at LayerEnd in command order, so the ranges are increasing and do not overlap, which
    // remap_offsets relies on.
    std::vector<ClosedRange> closed;

    // Three floats make a vertex, so the division gives vertices, in the order of Part.
    Counts counts() const {
        return {g.powered_verts.size() / 3, g.travel_verts.size() / 3, g.zero_power_verts.size() / 3,
                g.overlay_positions.size() / 3};
    }
    bool has_vertices() const {
        return !g.powered_verts.empty() || !g.travel_verts.empty() || !g.zero_power_verts.empty() ||
               !g.overlay_positions.empty();
    }
};

// The result points into the spec's map, so it holds only while the spec is alive and its map
// keeps that entry. Null means the layer has no settings, which callers treat as a flat layer.
const LayerConfig* find_layer(const SceneSpec& spec, const Marker& m) {
    const auto it = spec.layer_configs.find(m.text.view());
    return it == spec.layer_configs.end() ? nullptr : &it->second;
}

// What each group can receive, counted before compiling so that every sequence is reserved once: a
// travel segment per MoveTo, a powered or zero-power segment per LineTo (by the power in force), the
// fewest pieces a curve flattens into.  Curves and scan lines that make more grow their sequences.
struct Reservation {
    std::size_t travel = 0, powered = 0, zero = 0;
    bool live = false;
};

// A dry run of the group and power tracking that Compiler does later. It must start from the same
// state (flat group, power 0) and switch groups by the same test as Compiler::marker. If the two
// differed, a moving command could land in a group whose live flag is unset, and that group's
// offsets would never be sized or written.
std::array<Reservation, 2> count_segments(std::span<const OpNode> cmds, const SceneSpec& spec) {
    std::array<Reservation, 2> r;
    int current = 0;
    double power = 0;
    for (const OpNode& n : cmds) {
        Reservation& c = r[current];
        switch (n.tag()) {
            // The first MoveTo of an Ops draws no travel line but is counted all the same; this
            // only reserves room for one segment too many.
            case OpTag::MoveTo: ++c.travel; c.live = true; break;
            case OpTag::LineTo:
            case OpTag::BezierTo:
            case OpTag::QuadraticBezierTo: ++(power > 0 ? c.powered : c.zero); c.live = true; break;
            case OpTag::ArcTo: (power > 0 ? c.powered : c.zero) += 2; c.live = true; break;
            case OpTag::ScanTo: c.live = true; break;
            case OpTag::State: {
                const auto& s = std::get<StateCommand>(n.category);
                if (s.kind == StateKind::SetPower) power = s.value.f64;
                break;
            }
            case OpTag::Marker: {
                const auto& m = std::get<Marker>(n.category);
                if (m.kind == MarkerKind::LayerStart) {
                    const LayerConfig* cfg = find_layer(spec, m);
                    // Only a LayerStart changes the group. A LayerEnd leaves it alone, so commands
                    // between two layers still belong to the group of the layer before them.
                    current = cfg && cfg->rotary_enabled ? 1 : 0;
                }
                break;
            }
        }
    }
    return r;
}

void reserve(Accumulator& a, const Reservation& r, std::size_t command_count) {
    a.live = r.live;
    if (!r.live) return;
    // A segment is two vertices, which makes 6 position floats and 8 attribute floats. Ten powered
    // segments therefore reserve 60 and 80.
    a.g.powered_verts.reserve(6 * r.powered);
    a.g.powered_attrib.reserve(8 * r.powered);
    a.g.zero_power_verts.reserve(6 * r.zero);
    a.g.travel_verts.reserve(6 * r.travel);
    // The extra entry is the leading 0, which lets command k own the vertices from entry k up to
    // entry k + 1. A group that is not live returns above and keeps its offset sequences empty.
    for (auto* o : {&a.g.powered_cmd_offsets, &a.g.travel_cmd_offsets, &a.g.overlay_cmd_offsets})
        o->assign(command_count + 1, 0);
}

class Compiler {
public:
    // Holds a view of the commands and a reference to the spec, so both must outlive the compiler.
    // The offsets have to be sized here, because run() writes them by index.
    Compiler(const Ops& ops, const SceneSpec& spec) : cmds_(ops.commands()), spec_(spec) {
        flat_.g.is_rotary = false;
        rotary_.g.is_rotary = true;
        const auto r = count_segments(cmds_, spec_);
        reserve(flat_, r[0], cmds_.size());
        reserve(rotary_, r[1], cmds_.size());
    }

    // Good for one call, since it moves the groups and the result out of the members.
    CompiledSceneData run() {
        for (std::size_t k = 0; k < cmds_.size(); ++k) {
            step(cmds_[k], k);
            // Both groups are written after every command, so the group that is not current
            // repeats its last count. MoveTo, MoveTo, LineTo at positive power gives travel
            // offsets 0, 0, 2, 2 and powered offsets 0, 0, 0, 2.
            for (Accumulator* a : {&flat_, &rotary_}) {
                if (!a->live) continue;
                a->g.powered_cmd_offsets[k + 1] = to_offset(a->powered);
                a->g.travel_cmd_offsets[k + 1] = to_offset(a->travel);
                a->g.overlay_cmd_offsets[k + 1] = to_offset(a->overlay);
            }
        }
        // Vertices are transformed or wrapped only once all commands are in, because the wrapping
        // rewrites whole sequences together with their finished offsets.
        for (Accumulator* a : {&flat_, &rotary_}) {
            if (!a->has_vertices()) continue;
            finalize(*a);
            out_.groups.push_back(std::move(a->g));
        }
        return std::move(out_);
    }

private:
    void step(const OpNode& n, std::size_t k) {
        switch (n.tag()) {
            case OpTag::State: return state(std::get<StateCommand>(n.category));
            case OpTag::Marker: return marker(std::get<Marker>(n.category), k);
            default: return moving(n);
        }
    }

    void state(const StateCommand& s) {
        if (s.kind == StateKind::SetPower) {
            power_ = s.value.f64;
        } else if (s.kind == StateKind::SetHead) {
            head_.assign(s.text.view());
            // The index offered is the current length of the uid list, and the uid is appended
            // only when it is new, so an index always equals its position in laser_uid_order.
            // Heads a, b, a get 0, 1, 0.
            const auto [it, added] = laser_index_of_.try_emplace(head_, static_cast<std::int32_t>(
                std::min<std::size_t>(out_.laser_uid_order.size(), std::numeric_limits<std::int32_t>::max())));
            if (added) out_.laser_uid_order.push_back(head_);
            laser_ = it->second;
        }
    }

    void marker(const Marker& m, std::size_t k) {
        if (m.kind == MarkerKind::LayerStart) {
            const LayerConfig* cfg = find_layer(spec_, m);
            if (cfg && cfg->rotary_enabled) {
                current_ = &rotary_;
                take_layer(rotary_, *cfg);
                // A rotary layer restarts the open range; only one with a diameter has one to wrap.
                rotary_.open.reset();
                if (cfg->rotary_diameter > 0) rotary_.open = rotary_.counts();
            } else {
                current_ = &flat_;
                // A layer without settings takes the defaults, which clears the diameter, axis
                // position and direction left by an earlier flat layer.
                take_layer(flat_, cfg ? *cfg : LayerConfig{});
            }
            layer_open_ = true;
            // The command after the marker. A LayerStart at 4 and a LayerEnd at 9 record cmd_start
            // 5 and cmd_end 9, so the layer's own commands are 5 to 8.
            layer_start_ = k + 1;
            has_scanlines_ = false;
            scanline_laser_.clear();
        } else if (m.kind == MarkerKind::LayerEnd) {
            // A LayerEnd without an open layer adds no record.
            if (!layer_open_) return;
            Accumulator& a = *current_;
            LayerInfo info;
            info.scanline_laser = scanline_laser_;
            info.cmd_start = layer_start_;
            info.cmd_end = k;
            info.diameter = a.diameter;
            info.activation_cmd_idx = k;
            info.axis_position = a.axis_position;
            info.is_rotary = a.g.is_rotary;
            info.has_scanlines = has_scanlines_;
            info.reverse = a.reverse;
            out_.layer_infos.push_back(std::move(info));
            // The range ends at the counts reached now, so vertices that later commands add to the
            // rotary group are not part of it. It may be empty in some or all sequences;
            // wrap_rotary skips those.
            if (a.open) {
                a.closed.push_back({*a.open, a.counts(), a.diameter});
                a.open.reset();
            }
            layer_open_ = false;
        }
    }

    static void take_layer(Accumulator& a, const LayerConfig& cfg) {
        a.diameter = cfg.rotary_diameter;
        a.axis_position = cfg.axis_position;
        a.reverse = cfg.reverse;
    }

    // A segment cut at the power in force: powered with its attributes, else zero-power.
    void cut(Accumulator& a, Point3 from, Point3 to) {
        // The same test as in count_segments, which keeps the reservation in step. A power of
        // exactly 0 counts as unpowered.
        if (power_ > 0) {
            push_segment(a.g.powered_verts, from, to);
            const float p = static_cast<float>(power_), l = static_cast<float>(laser_);
            // One (power, laser index, 0, 1) tuple for each of the two vertices. Attributes must
            // grow with the positions, since wrap_rotary slices both by the same vertex range.
            a.g.powered_attrib.insert(a.g.powered_attrib.end(), {p, l, 0.0f, 1.0f, p, l, 0.0f, 1.0f});
            a.powered += 2;
        } else {
            push_segment(a.g.zero_power_verts, from, to);
        }
    }

    void moving(const OpNode& n) {
        Accumulator& a = *current_;
        // A rotary entry takes the place of y in the end point, whichever group the command
        // belongs to.
        const std::optional<double> entry = rotary_entry(n.extra_axes);
        const Point3 e{n.end.x, entry ? *entry : n.end.y, n.end.z};
        const bool rotary = a.g.is_rotary;
        const double d = a.diameter;
        // Rotary curves are flattened with y unrolled to mm on the cylinder (h per degree), then rolled back.
        const double h = rotary && d > 0 ? d * std::numbers::pi / 360.0 * (a.reverse ? -1.0 : 1.0) : 1.0;
        const bool unroll = rotary && entry.has_value();
        // The end in unrolled coordinates; also the next curve's start.
        const Point3 end_u{n.end.x, unroll ? h * *entry : n.end.y, n.end.z};
        auto roll_back = [&](Point3 p) {
            // Without a positive diameter there is no circumference to divide by, and y becomes 0.
            if (rotary) p.y = d > 0 ? p.y / (d * std::numbers::pi) * 360.0 * (a.reverse ? -1.0 : 1.0) : 0.0;
            return p;
        };
        // For control points and arc centre offsets, which must be in the same unrolled unit as
        // end_u. Without a rotary entry they stay as they are, like the end.
        auto scale_y = [&](Point3 p) {
            if (unroll) p.y *= h;
            return p;
        };

        switch (n.tag()) {
            case OpTag::MoveTo:
                // Until some moving command has set a position there is no point to travel from,
                // so a leading MoveTo only sets it.
                if (moving_seen_) {
                    push_segment(a.g.travel_verts, p_, e);
                    a.travel += 2;
                }
                break;
            case OpTag::LineTo: cut(a, p_, e); break;
            case OpTag::ArcTo: {
                const ArcData& arc = *std::get<ArcTo>(n.category).data;
                const Point3 offset = scale_y({arc.i, arc.j, 0.0});
                Point3 from = u_;
                // The arc is flattened in the unrolled plane; its direction is passed as an axis
                // along z, negative for clockwise.
                geo::shape::arc::linearize_arc(end_u, offset, {0.0, 0.0, arc.clockwise ? -1.0 : 1.0}, from,
                                               segments_, k_arc_resolution);
                // Each piece goes back to degrees before it is stored, so rotary curves end up in
                // the same unit as the rotary entries used by straight lines.
                for (const auto& [s, t] : segments_) cut(a, roll_back(s), roll_back(t));
                break;
            }
            case OpTag::BezierTo: {
                const BezierData& b = *std::get<BezierTo>(n.category).data;
                curve(a, scale_y(b.control1), scale_y(b.control2), end_u, roll_back);
                break;
            }
            case OpTag::QuadraticBezierTo: {
                // As its equivalent cubic.
                const Point3 c = scale_y(std::get<QuadraticBezierTo>(n.category).control);
                // Both cubic controls lie two thirds of the way from their end point to the single
                // control. With x running from 0 over control 3 to 6 they fall at 2 and 4.
                const Point3 c1 = u_ + (c - u_) * (2.0 / 3.0);
                const Point3 c2 = end_u + (c - end_u) * (2.0 / 3.0);
                curve(a, c1, c2, end_u, roll_back);
                break;
            }
            case OpTag::ScanTo: {
                const std::span<const std::uint8_t> bytes = std::get<ScanTo>(n.category).power_values.span();
                // A scan line splits into two sequences: its unpowered runs join the zero-power
                // vertices, its powered runs go to the overlay.
                const std::vector<float> zero = image::scan::extract_zero_power_segments(p_, e, bytes);
                a.g.zero_power_verts.insert(a.g.zero_power_verts.end(), zero.begin(), zero.end());
                if (moving_seen_)
                    a.overlay += image::scan::extract_overlay_segments(p_, e, bytes, laser_, a.g.overlay_positions,
                                                                       a.g.overlay_attrib);
                has_scanlines_ = true;
                // While no head is set, head_ is empty and so is this field, so a later scan line
                // of the layer can still fill it in.
                if (scanline_laser_.empty()) scanline_laser_ = head_;
                break;
            }
            default: break;
        }
        // Both positions advance after every moving command, drawn or not. p_ starts the next
        // line, travel or scan line, and u_ is the same point in unrolled coordinates, where the
        // next arc or curve starts.
        p_ = e;
        u_ = end_u;
        moving_seen_ = true;
    }

    template <class RollBack>
    void curve(Accumulator& a, Point3 c1, Point3 c2, Point3 end, RollBack&& roll_back) {
        geo::shape::bezier::linearize_bezier_segment(u_, c1, c2, end, k_curve_tolerance, points_);
        // Neighbouring points form the segments, so n points make n - 1 cuts; starting at 1 also
        // covers an empty list.
        for (std::size_t i = 1; i < points_.size(); ++i) cut(a, roll_back(points_[i - 1]), roll_back(points_[i]));
    }

    void finalize(Accumulator& a);

    std::span<const OpNode> cmds_;
    const SceneSpec& spec_;
    CompiledSceneData out_;
    Accumulator flat_, rotary_;
    // Points into this very object, so a copied or moved Compiler would still write to the old
    // one's groups. Work before the first LayerStart goes to the flat group.
    Accumulator* current_ = &flat_;
    Point3 p_{}, u_{};
    double power_ = 0;
    // Scan and cut attributes carry 0 until the first SetHead, the same index that the first head
    // then receives.
    std::int32_t laser_ = 0;
    std::string head_;
    std::unordered_map<std::string, std::int32_t> laser_index_of_;
    bool moving_seen_ = false;
    bool layer_open_ = false;
    std::size_t layer_start_ = 0;
    bool has_scanlines_ = false;
    std::string scanline_laser_;
    std::vector<geo::Segment3> segments_;  // reused by every arc
    std::vector<Point3> points_;           // reused by every curve
};

// Runs last in finalize, so the lift is along z of the final coordinates and is not itself
// transformed or wrapped.
void lift_z(std::vector<float>& verts) {
    for (std::size_t i = 2; i < verts.size(); i += 3) verts[i] += k_lift;
}

// Replaces the rotary group's sequences by their closed ranges wrapped around each range's cylinder
// (ranges of no diameter are left out) and moves the offsets onto the wrapped sequences.  Unchanged
// when nothing was wrapped.
void wrap_rotary(Accumulator& a) {
    // In the order of Part, so that one index picks the sequence, its attributes and its entry in
    // the range's counts.
    std::vector<float>* verts[k_parts] = {&a.g.powered_verts, &a.g.travel_verts, &a.g.zero_power_verts,
                                          &a.g.overlay_positions};
    std::vector<float>* attrib[k_parts] = {&a.g.powered_attrib, nullptr, nullptr, &a.g.overlay_attrib};
    std::vector<float> out_verts[k_parts], out_attrib[k_parts];
    // Owns the piece counts that ranges only views. When an outer vector grows, the inner vectors
    // are moved and keep their buffers, so the views stay valid until the offsets are remapped.
    std::vector<std::vector<std::int32_t>> cum_store[k_parts];
    std::vector<WrappedRange> ranges[k_parts];
    bool wrapped = false;
    for (const ClosedRange& r : a.closed) {
        if (!(r.diameter > 0)) continue;
        for (std::size_t p = 0; p < k_parts; ++p) {
            const std::size_t s = r.start[p], e = r.end[p];
            if (s >= e) continue;
            // Vertex bounds become float bounds: 3 per position, 4 per attribute. Vertices 4 to 9
            // are position floats 12 to 29 and attribute floats 16 to 39.
            const std::span<const float> v(verts[p]->data() + 3 * s, 3 * (e - s));
            std::optional<std::span<const float>> c;
            if (attrib[p]) c = std::span<const float>(attrib[p]->data() + 4 * s, 4 * (e - s));
            geo::algo::cylindrical::CylinderWrap w;
            try {
                w = geo::algo::cylindrical::transform_to_cylinder(v, c, true, r.diameter, k_radial_offset);
            } catch (const geo::algo::cylindrical::TooManyPieces&) {
                throw std::bad_alloc();  // more vertices than the 32-bit offsets can address
            }
            out_verts[p].insert(out_verts[p].end(), w.vertices.begin(), w.vertices.end());
            if (w.colors) out_attrib[p].insert(out_attrib[p].end(), w.colors->begin(), w.colors->end());
            // The counts must be stored first, as the range on the next line views the stored
            // vector and not the local one.
            cum_store[p].push_back(std::move(w.cum_subs));
            ranges[p].push_back({s, cum_store[p].back()});
            wrapped = true;
        }
    }
    // Keeps the rotary vertices and offsets exactly as compiled when no layer had anything to
    // wrap.
    if (!wrapped) return;
    // Every sequence is replaced, even one that received nothing. Such a sequence becomes empty,
    // and its offsets, remapped over no ranges, all become 0.
    for (std::size_t p = 0; p < k_parts; ++p) {
        *verts[p] = std::move(out_verts[p]);
        if (attrib[p]) *attrib[p] = std::move(out_attrib[p]);
    }
    remap_offsets(a.g.powered_cmd_offsets, ranges[k_powered]);
    remap_offsets(a.g.travel_cmd_offsets, ranges[k_travel]);
    remap_offsets(a.g.overlay_cmd_offsets, ranges[k_overlay]);
}

void Compiler::finalize(Accumulator& a) {
    // Rotary work does not go through world_to_visual; its positions come from the cylinder
    // wrapping alone.
    if (a.g.is_rotary) {
        wrap_rotary(a);
    } else {
        for (auto* v : {&a.g.powered_verts, &a.g.travel_verts, &a.g.zero_power_verts, &a.g.overlay_positions})
            apply_transform(*v, spec_.world_to_visual);
    }
    lift_z(a.g.travel_verts);
    lift_z(a.g.zero_power_verts);
}

}  // namespace

void push_segment(std::vector<float>& out, Point3 a, Point3 b) {
    const std::size_t n = out.size();
    out.resize(n + 6);
    // Taken after the resize, which may have moved the buffer.
    float* p = out.data() + n;
    p[0] = static_cast<float>(a.x), p[1] = static_cast<float>(a.y), p[2] = static_cast<float>(a.z);
    p[3] = static_cast<float>(b.x), p[4] = static_cast<float>(b.y), p[5] = static_cast<float>(b.z);
}

void apply_transform(std::span<float> verts, const std::array<float, 16>& m) {
    for (std::size_t i = 0; i + 3 <= verts.size(); i += 3) {
        // All three inputs are read before any is overwritten, because each output row needs the
        // original x, y and z.
        const float x = verts[i], y = verts[i + 1], z = verts[i + 2];
        verts[i] = m[0] * x + m[1] * y + m[2] * z + m[3];
        verts[i + 1] = m[4] * x + m[5] * y + m[6] * z + m[7];
        verts[i + 2] = m[8] * x + m[9] * y + m[10] * z + m[11];
    }
}

void remap_offsets(std::span<std::int32_t> offsets, std::span<const WrappedRange> ranges) {
    // Offsets are non-decreasing, so one walk over the ranges serves them all; a smaller offset
    // restarts it.
    std::size_t r = 0;
    std::int64_t before = 0;  // wrapped vertices of the ranges wholly below the offset
    // Lower than any offset, so the first one never counts as a step back.
    std::int64_t last = std::numeric_limits<std::int64_t>::min();
    for (std::int32_t& slot : offsets) {
        const std::int64_t o = slot;
        if (o < last) r = 0, before = 0;
        last = o;
        while (r < ranges.size()) {
            const auto s = static_cast<std::int64_t>(ranges[r].start);
            const auto m = static_cast<std::int64_t>(ranges[r].cum_subs.size()) - 1;
            // A range of m segments covers 2m vertices, so an offset at or past s + 2m has passed
            // all of it. Its pieces are then added to before once, and the walk moves on.
            if (o < s + 2 * m) break;
            before += 2 * static_cast<std::int64_t>(ranges[r].cum_subs[static_cast<std::size_t>(m)]);
            ++r;
        }
        std::int64_t v = before;
        if (r < ranges.size()) {
            const auto s = static_cast<std::int64_t>(ranges[r].start);
            // With start 4 and cum_subs 0, 2, 5, offset 4 gives 0. Offset 6 has reached one
            // segment of 2 pieces and gives 4, and offset 8 has passed the whole range and gives
            // 10. An odd distance keeps its single extra vertex, so offset 5 gives 1.
            if (o > s) {
                const auto j = static_cast<std::size_t>((o - s) / 2);  // whole segments of the range reached
                v += (o - s) % 2 + 2 * static_cast<std::int64_t>(ranges[r].cum_subs[j]);
            }
        }
        // Wrapping can multiply the vertex count, so the sum is kept in 64 bits and pinned to the
        // 32-bit range only here.
        slot = static_cast<std::int32_t>(std::min<std::int64_t>(v, std::numeric_limits<std::int32_t>::max()));
    }
}

Result<CompiledSceneData> SceneSpec::encode(const Ops& ops,
                                            const callbacks::Callbacks& callbacks) const {
    // Cancellation is looked at only here; once compilation has begun it runs to its end.
    if (callbacks.is_cancelled()) return fail(KelvaneError::runtime_error("cancelled"));
    callbacks.report_progress(0.0, "scene3d: compile");
    CompiledSceneData scene = ops.compile_scene_3d(*this);
    callbacks.report_progress(1.0, "scene3d: done");
    return scene;
}

}  // namespace kelvane::ops::convert

namespace kelvane::ops {

convert::CompiledSceneData Ops::compile_scene_3d(const convert::SceneSpec& spec) const {
    // The compiler lives only for this expression, so its references to the Ops and the spec
    // cannot outlast them, and the result is returned by value.
    return convert::Compiler(*this, spec).run();
}

}  // namespace kelvane::ops
