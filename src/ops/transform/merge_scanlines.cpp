#include "ops/transform/merge_scanlines.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <numbers>
#include <string_view>
#include <utility>
#include <vector>

#include "ops/transform/select.hpp"
#include "ops/transform/sync.hpp"

namespace kelvane::ops::transform {
namespace scanline_merge {
namespace {

constexpr double k_zero_length = 1e-9;
constexpr double k_angle_bin = 0.0017453292519943296;  // π / 1800: 0.1°
constexpr std::int64_t k_angle_bins = 1800;
constexpr double k_z_step = 0.0001;        // z keys: rows closer in z share one
constexpr double k_min_spacing = 0.0001;   // smaller perpendicular spacings count as one line
constexpr double k_pitch_tolerance = 0.005;

const State k_empty_state{};

// A float to a signed 64-bit integer, saturating; NaN gives 0.
std::int64_t saturate_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// A rounded float to a byte count, saturating; negative and NaN give 0.
std::size_t saturate_count(double v) {
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(v);
}

// `count` zero bytes at the end of `buf`; a count no buffer can hold is out of memory.
void append_zeros(std::vector<std::uint8_t>& buf, std::size_t count) {
    if (count > buf.max_size() - buf.size()) throw std::bad_alloc();
    buf.insert(buf.end(), count, 0);
}

bool finite(Point3 p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

double distance_3d(Point3 a, Point3 b) {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

double distance_2d(Point3 a, Point3 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Bytes per mm of the powered stretch; 0 when the stretch has no length.
double density(const Candidate& c) {
    const double span = c.power_hi - c.power_lo;
    if (!(span > 0)) return 0;
    return static_cast<double>(c.power.size() - c.lead_zeros - c.trail_zeros) / span;
}

// The candidate seen along the opposite axis (θ − π): its ends, its powered range and its zero counts
// change sides, its perpendicular offset changes sign; its bytes stay as they are.
void restate_reversed(Candidate& c) {
    std::swap(c.lo, c.hi);
    c.power_lo = -std::exchange(c.power_hi, -c.power_lo);
    std::swap(c.lead_zeros, c.trail_zeros);
    c.perp = -c.perp;
    c.forward = !c.forward;
}

// ---- bucketing ----------------------------------------------------------------------------------

struct BucketKey {
    std::int64_t angle = 0, z = 0;
    bool operator==(const BucketKey&) const = default;
};

// Open addressing over bucket keys: key → dense bucket id.
class BucketTable {
public:
    BucketTable() : slots_(16, k_empty), mask_(15) {}
    // The id of `k`, adding it when new.
    std::size_t insert(BucketKey k) {
        std::size_t s = hash(k) & mask_;
        while (slots_[s] != k_empty) {
            if (keys_[slots_[s]] == k) return slots_[s];
            s = (s + 1) & mask_;
        }
        slots_[s] = keys_.size();
        keys_.push_back(k);
        if (keys_.size() * 2 > slots_.size()) grow();
        return keys_.size() - 1;
    }
    std::optional<std::size_t> find(BucketKey k) const {
        std::size_t s = hash(k) & mask_;
        while (slots_[s] != k_empty) {
            if (keys_[slots_[s]] == k) return slots_[s];
            s = (s + 1) & mask_;
        }
        return std::nullopt;
    }
    const std::vector<BucketKey>& keys() const { return keys_; }

private:
    static constexpr std::size_t k_empty = static_cast<std::size_t>(-1);
    // Twice the slots, at most half of them used.
    void grow() {
        slots_.assign(slots_.size() * 2, k_empty);
        mask_ = slots_.size() - 1;
        for (std::size_t id = 0; id < keys_.size(); ++id) {
            std::size_t s = hash(keys_[id]) & mask_;
            while (slots_[s] != k_empty) s = (s + 1) & mask_;
            slots_[s] = id;
        }
    }
    static std::size_t hash(BucketKey k) {
        std::uint64_t h = static_cast<std::uint64_t>(k.z) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(k.angle);
        h ^= h >> 31;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
        return static_cast<std::size_t>(h);
    }
    std::vector<std::size_t> slots_;
    std::vector<BucketKey> keys_;
    std::size_t mask_ = 0;
};

// Sorts `items` stably by `less`, at linear cost when they arrive in order or in reverse order, equal
// keys allowed (raster rows arrive so: line after line, the rows of a line in or against its direction).
template <class Less>
void stable_sort_rows(std::span<std::size_t> items, Less less) {
    if (std::is_sorted(items.begin(), items.end(), less)) return;
    if (std::adjacent_find(items.begin(), items.end(), less) == items.end()) {
        // Non-increasing: reversed, then each block of equal keys back into its first order.
        std::reverse(items.begin(), items.end());
        for (auto b = items.begin(); b != items.end();) {
            auto e = b + 1;
            while (e != items.end() && !less(*b, *e)) ++e;
            std::reverse(b, e);
            b = e;
        }
        return;
    }
    std::stable_sort(items.begin(), items.end(), less);
}

// Root of `i`, pointing every link on the way straight at it.
std::size_t find_root(std::vector<std::size_t>& parent, std::size_t i) {
    std::size_t root = i;
    while (parent[root] != root) root = parent[root];
    while (parent[i] != root) i = std::exchange(parent[i], root);
    return root;
}

// ---- timing -------------------------------------------------------------------------------------

double feed_of(const Candidate& c, double fallback) {
    return c.state->feed_rate ? static_cast<double>(*c.state->feed_rate) : fallback;
}
double rapid_of(const Candidate& c, double fallback) {
    return c.state->rapid_rate ? static_cast<double>(*c.state->rapid_rate) : fallback;
}

// ---- the plan of a merged unit ------------------------------------------------------------------

struct PlannedRow {
    std::size_t key = 0;                 // smallest candidate index among the members
    std::vector<std::size_t> members;    // in power_lo order
    std::vector<Run> runs;
};

struct Plan {
    std::vector<PlannedRow> rows;        // in key order
    std::vector<std::size_t> leftovers;  // candidates in no row, in command order
};

bool same_kind_and_pitch(const Candidate& prev, const Candidate& next) {
    if (prev.is_scan != next.is_scan) return false;
    if (!prev.is_scan) return prev.state->power == next.state->power;
    const double a = density(prev), b = density(next);
    return a > 0 && b > 0 && std::fabs(a - b) <= k_pitch_tolerance * std::max(a, b);
}

bool joins(const Candidate& prev, const Candidate& next, const Run& run, const MergeScanlinesSpec& spec) {
    const double gap = std::max(0.0, next.power_lo - prev.power_hi);
    if (!(spec.max_gap_mm <= 0 || gap <= spec.max_gap_mm)) return false;
    if (prev.state->feed_rate != next.state->feed_rate) return false;
    if (prev.state->active_head_uid != next.state->active_head_uid) return false;
    if (!same_kind_and_pitch(prev, next)) return false;
    if (spec.max_gap_mm > 0) return true;
    if (!(spec.acceleration > 0)) return false;
    const double speed = feed_of(prev, spec.cut_speed);
    if (!(speed > 0)) return false;
    const double v = speed / 60.0, a = spec.acceleration;
    const double run_len = run.end - run.start, next_len = next.power_hi - next.power_lo;
    return move_time(run_len, v, a) + move_time(next_len, v, a) > move_time(gap + run_len + next_len, v, a);
}

// The passes in the order they are written: rows by key, each row's runs in order, serpentine from
// the first run's lo end; then the leftovers in their own cutting direction, each visited with an empty
// row and its candidate index as run.first.
template <class Visit>
void walk_passes(std::span<const Candidate> cands, const Plan& plan, Visit visit) {
    bool first = true;
    Point3 pos{};
    for (const PlannedRow& row : plan.rows) {
        for (const Run& run : row.runs) {
            const Candidate& a = cands[row.members[run.first]];
            const Candidate& b = cands[row.members[run.last - 1]];
            const bool backward = !first && distance_2d(pos, b.hi) < distance_2d(pos, a.lo);
            visit(row, run, backward, first, pos);
            pos = backward ? a.lo : b.hi;
            first = false;
        }
    }
    for (std::size_t i : plan.leftovers) {
        const Candidate& c = cands[i];
        visit(PlannedRow{}, Run{i, i + 1, c.power_lo, c.power_hi}, !c.forward, first, pos);
        pos = c.forward ? c.hi : c.lo;
        first = false;
    }
}

double plan_time(std::span<const Candidate> cands, const Plan& plan, const MergeScanlinesSpec& spec) {
    const double a = spec.acceleration;
    double total = 0;
    walk_passes(cands, plan, [&](const PlannedRow& row, const Run& run, bool backward, bool first, Point3 pos) {
        const bool leftover = row.members.empty();
        const Candidate& m0 = leftover ? cands[run.first] : cands[row.members[run.first]];
        const Point3 lo = m0.lo;
        const Point3 hi = leftover ? m0.hi : cands[row.members[run.last - 1]].hi;
        const Point3 entry = backward ? hi : lo;
        if (!first) total += move_time(distance_3d(pos, entry), rapid_of(m0, spec.rapid_speed) / 60.0, a);
        total += move_time(distance_3d(lo, hi), feed_of(m0, spec.cut_speed) / 60.0, a);
    });
    return total;
}

double unmerged_time(const Ops& ops, const Unit& unit, const MergeScanlinesSpec& spec) {
    const double a = spec.acceleration;
    double feed = spec.cut_speed, rapid = spec.rapid_speed, total = 0;
    std::optional<Point3> pos;
    for (std::size_t i = unit.start; i < unit.end; ++i) {
        const OpNode& n = ops[i];
        if (const auto* s = std::get_if<StateCommand>(&n.category)) {
            if (s->kind == StateKind::SetFeedRate) feed = s->value.i32;
            else if (s->kind == StateKind::SetRapidRate) rapid = s->value.i32;
            continue;
        }
        if (!n.is_moving()) continue;
        if (pos) {
            const double d = distance_3d(*pos, n.end);
            if (d > 0) total += move_time(d, (n.tag() == OpTag::MoveTo ? rapid : feed) / 60.0, a);
        }
        pos = n.end;
    }
    return total;
}

// ---- emission -----------------------------------------------------------------------------------

struct UnitBookends {
    std::optional<SharedText> first_workpiece_start;
    std::optional<SharedText> last_workpiece_end;
    std::optional<SharedText> section_workpiece;
};

UnitBookends collect_bookends(const Ops& ops, const Unit& unit) {
    UnitBookends b;
    bool section_seen = false;
    for (std::size_t i = unit.start; i < unit.end; ++i) {
        const auto* m = std::get_if<Marker>(&ops[i].category);
        if (!m) continue;
        if (m->kind == MarkerKind::WorkpieceStart && !b.first_workpiece_start) b.first_workpiece_start = m->text;
        else if (m->kind == MarkerKind::WorkpieceEnd) b.last_workpiece_end = m->text;
        else if (m->kind == MarkerKind::OpsSectionStart && !section_seen) {
            section_seen = true;
            if (m->text) b.section_workpiece = m->text;
        }
    }
    return b;
}

// The state in effect after the unit's last command: the last moving command's snapshot with the
// state commands after it applied.
State state_after(const Ops& ops, const Unit& unit) {
    std::size_t i = unit.end;
    while (i > unit.start && !ops[i - 1].is_moving()) --i;
    State s = i > unit.start && ops[i - 1].state ? *ops[i - 1].state : State{};
    for (; i < unit.end; ++i) Ops::apply_state_at(s, ops[i]);
    return s;
}

void emit_line_run(std::span<const Candidate> cands, std::span<const std::size_t> members, bool backward,
                   StateSync& sync, Ops& out) {
    const std::size_t k = members.size();
    for (std::size_t j = 0; j < k; ++j) {
        const Candidate& m = cands[members[backward ? k - 1 - j : j]];
        const Point3 entry = backward ? m.hi : m.lo, exit = backward ? m.lo : m.hi;
        if (j == 0) {
            sync.sync(out, *m.state, false);
            out.move_to(entry.x, entry.y, entry.z);
        } else {
            out.set_power(0.0);  // the bridge across the gap
            out.line_to(entry.x, entry.y, entry.z);
            sync.emitted.power = 0.0;
            sync.sync(out, *m.state, false);
        }
        out.line_to(exit.x, exit.y, exit.z);
    }
}

void emit_scan_run(std::span<const Candidate> cands, std::span<const std::size_t> members, bool backward,
                   StateSync& sync, Ops& out) {
    const Candidate& m1 = cands[members.front()];
    const Candidate& mk = cands[members.back()];
    sync.sync(out, *m1.state, true);
    PowerValues bytes;
    if (members.size() == 1 && m1.forward != backward) {
        bytes = m1.power;  // cut as stored: the buffer is shared
    } else {
        std::vector<std::uint8_t> buf;
        append_zeros(buf, m1.lead_zeros);
        for (std::size_t j = 0; j < members.size(); ++j) {
            const Candidate& m = cands[members[j]];
            if (j > 0) {
                const double gap = std::max(0.0, m.power_lo - cands[members[j - 1]].power_hi);
                append_zeros(buf, saturate_count(std::round(gap * density(m))));
            }
            append_powered_stretch(buf, m.power.span(), m.forward, m.lead_zeros, m.trail_zeros);
        }
        append_zeros(buf, mk.trail_zeros);
        if (backward) std::reverse(buf.begin(), buf.end());
        bytes = PowerValues::copy_of(buf);
    }
    const Point3 from = backward ? mk.hi : m1.lo, to = backward ? m1.lo : mk.hi;
    out.move_to(from.x, from.y, from.z);
    out.scan_to(to.x, to.y, to.z, std::move(bytes));
}

void emit_unit(const Ops& ops, const Unit& unit, const Plan& plan, Ops& out) {
    const UnitBookends bookends = collect_bookends(ops, unit);
    const std::span<const Candidate> cands = unit.candidates;
    if (bookends.first_workpiece_start) out.workpiece_start(bookends.first_workpiece_start->view());
    if (unit.section_type) {
        const std::string_view uid = bookends.section_workpiece ? bookends.section_workpiece->view() : "";
        (void)out.ops_section_start(*unit.section_type, uid, unit.raster_mode);  // a misfit pair is dropped
    }
    StateSync sync;  // the empty state: the first pass sets every field its row sets
    walk_passes(cands, plan, [&](const PlannedRow& row, const Run& run, bool backward, bool, Point3) {
        const std::size_t single = run.first;
        const std::span<const std::size_t> members =
            row.members.empty() ? std::span<const std::size_t>(&single, 1)
                                : std::span<const std::size_t>(row.members).subspan(run.first, run.last - run.first);
        if (cands[members.front()].is_scan) emit_scan_run(cands, members, backward, sync, out);
        else emit_line_run(cands, members, backward, sync, out);
    });
    // What follows the unit expects the state the unit's own state commands left behind.
    sync.sync(out, state_after(ops, unit), false);
    if (unit.section_type) (void)out.ops_section_end(*unit.section_type, unit.raster_mode);
    if (bookends.last_workpiece_end) out.workpiece_end(bookends.last_workpiece_end->view());
}

// ---- unit search --------------------------------------------------------------------------------

struct SectionContext {
    std::optional<SectionType> type;
    std::optional<RasterMode> mode;
};

// The section context of successive, non-decreasing command indices, found by one forward scan.
class ContextTracker {
public:
    explicit ContextTracker(const Ops& ops) : ops_(ops) {}
    SectionContext at(std::size_t c) {
        for (; scanned_ < c; ++scanned_) {
            const auto* m = std::get_if<Marker>(&ops_[scanned_].category);
            if (m && (m->kind == MarkerKind::OpsSectionStart || m->kind == MarkerKind::OpsSectionEnd)) last_ = m;
        }
        const auto* here = std::get_if<Marker>(&ops_[c].category);
        const Marker* m = here && here->kind == MarkerKind::OpsSectionStart ? here : last_;
        if (!m || m->kind != MarkerKind::OpsSectionStart) return {};
        return {m->section_type, m->raster()};
    }

private:
    const Ops& ops_;
    std::size_t scanned_ = 0;
    const Marker* last_ = nullptr;
};

}  // namespace

double move_time(double d, double v, double a) {
    if (!(d > 0)) return 0;
    if (!(v > 0) || !(a > 0)) return std::numeric_limits<double>::infinity();
    const double t_a = v / a, d_a = a * t_a * t_a;
    return d >= d_a ? (d - d_a) / v + 2 * t_a : 2 * std::sqrt(d / a);
}

std::optional<Candidate> make_candidate(const Ops& ops, std::size_t move, std::size_t cut) {
    const OpNode& mv = ops[move];
    const OpNode& cn = ops[cut];
    const Point3 s = mv.end, e = cn.end;
    if (std::hypot(e.x - s.x, e.y - s.y) < k_zero_length) return std::nullopt;
    Candidate c;
    c.state = cn.state ? cn.state.get() : &k_empty_state;
    std::size_t first_set = 0, last_set = 0;
    if (cn.tag() == OpTag::LineTo) {
        if (!cn.state || !(cn.state->power > 0)) return std::nullopt;
    } else if (const auto* scan = std::get_if<ScanTo>(&cn.category)) {
        const std::span<const std::uint8_t> b = scan->power_values.span();
        const auto nz = [](std::uint8_t v) { return v != 0; };
        const auto f = std::find_if(b.begin(), b.end(), nz);
        if (f == b.end()) return std::nullopt;
        first_set = static_cast<std::size_t>(f - b.begin());
        last_set = b.size() - 1 - static_cast<std::size_t>(std::find_if(b.rbegin(), b.rend(), nz) - b.rbegin());
        c.power = scan->power_values;
        c.is_scan = true;
    } else {
        return std::nullopt;
    }
    double theta = std::fmod(std::atan2(e.y - s.y, e.x - s.x), std::numbers::pi);
    if (theta < 0) theta += std::numbers::pi;
    const double cs = std::cos(theta), sn = std::sin(theta);
    const double along_s = s.x * cs + s.y * sn, along_e = e.x * cs + e.y * sn;
    c.forward = along_s <= along_e;
    c.lo = c.forward ? s : e;
    c.hi = c.forward ? e : s;
    const double along_lo = std::min(along_s, along_e), along_hi = std::max(along_s, along_e);
    c.perp = s.y * cs - s.x * sn;
    c.angle_key = saturate_i64(std::floor(theta / k_angle_bin));
    if (!c.is_scan) {
        c.power_lo = along_lo;
        c.power_hi = along_hi;
        return c;
    }
    const std::size_t n = c.power.size();
    // Stored in cutting order: a backward row's lo end is its last byte.
    c.lead_zeros = c.forward ? first_set : n - 1 - last_set;
    const std::size_t last_lo_to_hi = c.forward ? last_set : n - 1 - first_set;
    c.trail_zeros = n - 1 - last_lo_to_hi;
    const double step = (along_hi - along_lo) / static_cast<double>(n);
    c.power_lo = along_lo + static_cast<double>(c.lead_zeros) * step;
    c.power_hi = along_lo + static_cast<double>(last_lo_to_hi + 1) * step;
    return c;
}

std::vector<std::vector<std::size_t>> bucket_rows(std::span<Candidate> cands, double tolerance) {
    const std::size_t n = cands.size();
    std::vector<std::vector<std::size_t>> rows;
    if (n < 2) return rows;

    // Buckets by (angle bin mod 1800, z key), then union-find over neighbouring bins of equal z.
    BucketTable table;
    std::vector<std::size_t> bucket(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::int64_t a = cands[i].angle_key % k_angle_bins;
        if (a < 0) a += k_angle_bins;
        const BucketKey key{a, saturate_i64(std::round(cands[i].lo.z / k_z_step))};
        // Rows of one scan line follow each other: most share the previous row's bucket.
        bucket[i] = i > 0 && table.keys()[bucket[i - 1]] == key ? bucket[i - 1] : table.insert(key);
    }
    const std::vector<BucketKey>& keys = table.keys();
    std::vector<std::size_t> parent(keys.size());
    for (std::size_t b = 0; b < keys.size(); ++b) parent[b] = b;
    for (std::size_t b = 0; b < keys.size(); ++b) {
        for (std::int64_t step : {k_angle_bins - 1, std::int64_t{1}}) {
            const auto nb = table.find({(keys[b].angle + step) % k_angle_bins, keys[b].z});
            if (!nb) continue;
            const std::size_t rb = find_root(parent, b), rn = find_root(parent, *nb);
            if (rb != rn) parent[rb] = rn;
        }
    }

    // The clusters' members in index order, laid out flat (a counting sort by cluster).
    std::vector<std::size_t> cluster_of_root(keys.size(), static_cast<std::size_t>(-1));
    std::vector<std::size_t> cluster(n), counts;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t r = find_root(parent, bucket[i]);
        if (cluster_of_root[r] == static_cast<std::size_t>(-1)) {
            cluster_of_root[r] = counts.size();
            counts.push_back(0);
        }
        cluster[i] = cluster_of_root[r];
        ++counts[cluster[i]];
    }
    std::vector<std::size_t> offset(counts.size() + 1, 0);
    for (std::size_t k = 0; k < counts.size(); ++k) offset[k + 1] = offset[k] + counts[k];
    std::vector<std::size_t> flat(n), fill(offset.begin(), offset.end() - 1);
    for (std::size_t i = 0; i < n; ++i) flat[fill[cluster[i]]++] = i;

    // A cluster joined across 180° holds rows whose axes point nearly opposite ways, so their along and
    // perpendicular coordinates have opposite signs: the rows of the upper half are restated about the
    // axis of the lower half (θ − π) before they are compared.
    std::vector<std::uint8_t> has_first(counts.size(), 0), has_last(counts.size(), 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t a = keys[bucket[i]].angle;
        if (a == 0) has_first[cluster[i]] = 1;
        if (a == k_angle_bins - 1) has_last[cluster[i]] = 1;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (has_first[cluster[i]] && has_last[cluster[i]] && keys[bucket[i]].angle >= k_angle_bins / 2)
            restate_reversed(cands[i]);

    const auto by_perp = [&](std::size_t a, std::size_t b) { return cands[a].perp < cands[b].perp; };
    const auto by_power_lo = [&](std::size_t a, std::size_t b) { return cands[a].power_lo < cands[b].power_lo; };
    const auto take_row = [&](std::span<std::size_t> row) {
        if (row.size() < 2) return;
        stable_sort_rows(row, by_power_lo);
        for (std::size_t k = 1; k < row.size(); ++k)
            if (cands[row[k - 1]].power_hi - tolerance > cands[row[k]].power_lo) return;  // overlapping rows
        rows.emplace_back(row.begin(), row.end());
    };
    for (std::size_t k = 0; k < counts.size(); ++k) {
        const std::span<std::size_t> members(flat.data() + offset[k], counts[k]);
        if (members.size() < 2) continue;
        stable_sort_rows(members, by_perp);
        double min_gap = std::numeric_limits<double>::infinity();
        for (std::size_t j = 1; j < members.size(); ++j) {
            const double d = cands[members[j]].perp - cands[members[j - 1]].perp;
            if (d > k_min_spacing) min_gap = std::min(min_gap, d);
        }
        const double threshold = std::isfinite(min_gap) && min_gap / 2 <= tolerance ? min_gap / 2 : tolerance;
        std::size_t begin = 0;
        for (std::size_t j = 1; j <= members.size(); ++j) {
            if (j < members.size() && !(cands[members[j]].perp - cands[members[j - 1]].perp > threshold)) continue;
            take_row(members.subspan(begin, j - begin));
            begin = j;
        }
    }
    return rows;
}

namespace {

struct Attempt {
    std::size_t end = 0;   // the index of the command that ended it, or the length
    bool valid = true;
    std::size_t rows = 0;  // rows of one cutting command (an upper bound on the candidates)
};

// One walk of the unit search from c: where the stretch ends and whether it may merge.  `row` is called
// with the MoveTo and the cutting command of every row of one cutting command while the stretch is
// still valid.
template <class Row>
Attempt walk_attempt(const Ops& ops, std::size_t c, const SectionContext& ctx, Row row) {
    const std::size_t n = ops.size();
    Attempt at;
    at.end = n;
    bool in_row = false;
    std::size_t row_move = 0, row_cut = 0, row_cuts = 0;
    const auto close_row = [&] {
        if (!in_row) return;
        if (row_cuts >= 2) at.valid = false;
        if (row_cuts != 1 || !at.valid) return;
        // Non-finite points would make the stretch's sorting keys meaningless: it is left alone.
        if (!finite(ops[row_move].end) || !finite(ops[row_cut].end)) {
            at.valid = false;
            return;
        }
        ++at.rows;
        row(row_move, row_cut);
    };
    const auto leave_row = [&] {
        close_row();
        in_row = false;
        row_cuts = 0;
    };
    for (std::size_t i = c; i < n; ++i) {
        const OpNode& node = ops[i];
        bool stop = false;
        switch (node.tag()) {
            case OpTag::MoveTo:
                close_row();
                in_row = true;
                row_cuts = 0;
                row_move = i;
                break;
            case OpTag::LineTo:
            case OpTag::ScanTo:
                if (in_row) {
                    row_cut = i;
                    ++row_cuts;
                } else {
                    at.valid = false;
                }
                break;
            case OpTag::ArcTo:
            case OpTag::BezierTo:
            case OpTag::QuadraticBezierTo:
                if (in_row) {
                    row_cut = i;
                    ++row_cuts;
                }
                at.valid = false;
                break;
            case OpTag::State: {
                const StateKind k = std::get<StateCommand>(node.category).kind;
                if (k == StateKind::Dwell || k == StateKind::Custom) stop = true;
                break;
            }
            case OpTag::Marker: {
                const Marker& m = std::get<Marker>(node.category);
                if (m.kind == MarkerKind::WorkpieceStart || m.kind == MarkerKind::WorkpieceEnd) {
                    leave_row();
                } else if (m.kind == MarkerKind::OpsSectionStart || m.kind == MarkerKind::OpsSectionEnd) {
                    if (ctx.type && m.section_type == *ctx.type && m.raster() == ctx.mode) leave_row();
                    else stop = true;
                } else {
                    stop = true;
                }
                break;
            }
        }
        if (stop) {
            at.end = i;
            break;
        }
    }
    close_row();
    return at;
}

}  // namespace

std::vector<Unit> find_units(const Ops& ops) {
    std::vector<Unit> units;
    const std::size_t n = ops.size();
    ContextTracker context(ops);
    std::size_t c = 0;
    while (c < n) {
        const SectionContext ctx = context.at(c);
        // A first walk finds the stretch and counts its rows; only a stretch that may merge is walked
        // again for its candidates, into a list of the right size.
        const Attempt at = walk_attempt(ops, c, ctx, [](std::size_t, std::size_t) {});
        if (at.valid && at.rows >= 2) {
            Unit unit;
            unit.candidates.reserve(at.rows);
            walk_attempt(ops, c, ctx, [&](std::size_t move, std::size_t cut) {
                if (auto cand = make_candidate(ops, move, cut)) unit.candidates.push_back(std::move(*cand));
            });
            if (unit.candidates.size() >= 2) {
                std::size_t start = c;
                while (start > 0) {
                    const auto* m = std::get_if<Marker>(&ops[start - 1].category);
                    if (!m || m->kind != MarkerKind::WorkpieceStart) break;
                    --start;
                }
                unit.start = start;
                unit.end = at.end;
                unit.section_type = ctx.type;
                unit.raster_mode = ctx.mode;
                // Workpiece starts that open this unit belong to it alone, not also to the one before.
                if (!units.empty() && units.back().end > start) units.back().end = start;
                units.push_back(std::move(unit));
            }
        }
        c = std::max(c + 1, at.end);
    }
    return units;
}

bool try_emit_unit(const Ops& ops, Unit& unit, const MergeScanlinesSpec& spec, Ops& out) {
    std::vector<std::vector<std::size_t>> rows = bucket_rows(unit.candidates, spec.tolerance);
    const std::span<const Candidate> cands = unit.candidates;

    Plan plan;
    plan.rows.reserve(rows.size());
    bool merged = false;
    std::vector<bool> in_row(cands.size(), false);
    for (std::vector<std::size_t>& members : rows) {
        PlannedRow row;
        row.key = *std::min_element(members.begin(), members.end());
        for (std::size_t i : members) in_row[i] = true;
        Run run{0, 1, cands[members[0]].power_lo, cands[members[0]].power_hi};
        for (std::size_t k = 1; k < members.size(); ++k) {
            const Candidate& prev = cands[members[k - 1]];
            const Candidate& next = cands[members[k]];
            if (joins(prev, next, run, spec)) {
                run.last = k + 1;
                run.end = next.power_hi;
                merged = true;
            } else {
                row.runs.push_back(run);
                run = Run{k, k + 1, next.power_lo, next.power_hi};
            }
        }
        row.runs.push_back(run);
        row.members = std::move(members);
        plan.rows.push_back(std::move(row));
    }
    if (!merged) return false;
    std::stable_sort(plan.rows.begin(), plan.rows.end(),
                     [](const PlannedRow& a, const PlannedRow& b) { return a.key < b.key; });
    for (std::size_t i = 0; i < cands.size(); ++i)
        if (!in_row[i]) plan.leftovers.push_back(i);

    if (spec.max_gap_mm <= 0 && !(plan_time(cands, plan, spec) < unmerged_time(ops, unit, spec))) return false;
    emit_unit(ops, unit, plan, out);
    return true;
}

}  // namespace scanline_merge

bool merge_scanlines(Ops& ops, const MergeScanlinesSpec& spec, const callbacks::Callbacks& callbacks) {
    if (ops.empty() || !(spec.tolerance > 0)) return false;
    ops.preload_state();
    std::vector<scanline_merge::Unit> units = scanline_merge::find_units(ops);
    if (units.empty()) return false;

    const Ops& source = ops;
    Ops out;
    bool any_merged = false;
    // Whether the last MoveTo written came from a merged unit (then it is the result's last_move_to).
    bool last_move_merged = false;
    const auto copy = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            if (source[i].tag() == OpTag::MoveTo) last_move_merged = false;
            (void)out.transfer_command_from(source, i);
        }
    };
    std::size_t copied = 0;
    for (std::size_t u = 0; u < units.size(); ++u) {
        if (callbacks.is_cancelled()) return true;
        callbacks.report_progress(static_cast<double>(u) / static_cast<double>(units.size()), "merge_scanlines");
        scanline_merge::Unit& unit = units[u];
        copy(copied, unit.start);
        if (scanline_merge::try_emit_unit(source, unit, spec, out)) {
            any_merged = last_move_merged = true;
        } else {
            copy(unit.start, unit.end);
        }
        copied = unit.end;
    }
    if (!any_merged) return false;  // the copy would equal the sequence
    copy(copied, source.size());
    if (!last_move_merged) out.set_last_move_to(source.last_move_to());
    ops.replace_with(out);
    return false;
}

}  // namespace kelvane::ops::transform
