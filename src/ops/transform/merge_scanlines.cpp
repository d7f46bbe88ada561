#include "ops/transform/merge_scanlines.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <numbers>
#include <string_view>
#include <utility>
#include <vector>

#include <tbb/parallel_for.h>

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
    return static_cast<double>(c.power->size() - c.lead_zeros - c.trail_zeros) / span;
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

// ---- parallel chunks ----------------------------------------------------------------------------

// Work over many rows or commands is split into fixed chunks run on the thread pool; each result is
// written to its own slot and combined in order afterwards, so the split never shows in the result.
constexpr std::size_t k_chunk = std::size_t{1} << 14;

std::size_t chunk_count(std::size_t n) { return (n + k_chunk - 1) / k_chunk; }

// fn(begin, end, chunk) over the chunks of [0, n); in parallel when there are several.
template <class Fn>
void for_chunks(std::size_t n, Fn&& fn) {
    const std::size_t chunks = chunk_count(n);
    if (chunks <= 1) {
        if (n > 0) fn(std::size_t{0}, n, std::size_t{0});
        return;
    }
    tbb::parallel_for(std::size_t{0}, chunks,
                      [&](std::size_t c) { fn(c * k_chunk, std::min(n, (c + 1) * k_chunk), c); });
}

// fn(i) for every i of [0, n), where each call may do much work (rows, clusters, passes).
template <class Fn>
void for_each_index(std::size_t n, Fn&& fn) {
    if (n == 1) {
        fn(std::size_t{0});
        return;
    }
    if (n > 1) tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) { fn(i); });
}

// ---- snapshots ----------------------------------------------------------------------------------

// The snapshot of each moving command: the command's own, or the running state preload_state would
// give it, found without writing the sequence.
class Snapshots {
public:
    static Snapshots own(const Ops& ops) {
        Snapshots s(ops);
        s.running_ = false;
        return s;
    }

    // One snapshot per stretch between two state commands that holds a moving command, as preload_state
    // shares them.  The state commands are found in chunks in parallel, the states between them applied
    // in order.
    static Snapshots running(const Ops& ops) {
        Snapshots s(ops);
        const std::span<const OpNode> nodes = ops.commands();
        struct Scan {
            std::vector<std::size_t> states;
            std::vector<std::uint8_t> moving_after;  // a moving command follows the state command in the chunk
            bool moving_before = false;              // a moving command precedes the chunk's first state command
        };
        std::vector<Scan> scans(chunk_count(nodes.size()));
        for_chunks(nodes.size(), [&](std::size_t b, std::size_t e, std::size_t c) {
            Scan& scan = scans[c];
            bool moving = false;
            for (std::size_t i = b; i < e; ++i) {
                const OpNode& n = nodes[i];
                if (n.is_moving()) {
                    moving = true;
                } else if (n.tag() == OpTag::State) {
                    if (scan.states.empty()) scan.moving_before = moving;
                    else scan.moving_after.back() = moving;
                    scan.states.push_back(i);
                    scan.moving_after.push_back(0);
                    moving = false;
                }
            }
            if (scan.states.empty()) scan.moving_before = moving;
            else scan.moving_after.back() = moving;
        });
        State running;
        bool moving = false;  // whether the open stretch holds a moving command
        const auto close = [&] { s.boxes_.push_back(moving ? Box<State>(running) : Box<State>{}); };
        for (const Scan& scan : scans) {
            moving = moving || scan.moving_before;
            for (std::size_t k = 0; k < scan.states.size(); ++k) {
                close();
                Ops::apply_state_at(running, nodes[scan.states[k]]);
                s.states_.push_back(scan.states[k]);
                moving = scan.moving_after[k] != 0;
            }
        }
        close();
        return s;
    }

    // The snapshot of moving command i; null for none.
    const State* at(std::size_t i) const {
        if (!running_) return (*ops_)[i].state.get();
        return boxes_[stretch(i)].get();
    }

    // Gives the moving commands of `nodes`, copies of the commands from `from` on, their snapshots.
    void attach(std::span<OpNode> nodes, std::size_t from) const {
        if (!running_ || nodes.empty()) return;
        std::size_t k = stretch(from);
        for (std::size_t j = 0; j < nodes.size(); ++j) {
            while (k < states_.size() && states_[k] < from + j) ++k;
            if (nodes[j].is_moving()) nodes[j].set_state(boxes_[k]);
        }
    }

private:
    explicit Snapshots(const Ops& ops) : ops_(&ops) {}
    // The number of state commands before command i.
    std::size_t stretch(std::size_t i) const {
        return static_cast<std::size_t>(std::lower_bound(states_.begin(), states_.end(), i) - states_.begin());
    }

    const Ops* ops_;
    bool running_ = true;
    std::vector<std::size_t> states_;  // indices of the state commands
    std::vector<Box<State>> boxes_;    // [k]: the snapshot after k state commands (null: no moving command)
};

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

// One pass as written: its members in power_lo order (a leftover's one candidate) and its direction.
struct Pass {
    std::span<const std::size_t> members;
    bool backward = false;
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
// the first run's lo end (each run entered at the end nearer the previous pass's exit); then the
// leftovers in their own cutting direction.
std::vector<Pass> order_passes(std::span<const Candidate> cands, const Plan& plan) {
    std::vector<Pass> passes;
    std::size_t count = plan.leftovers.size();
    for (const PlannedRow& row : plan.rows) count += row.runs.size();
    passes.reserve(count);
    Point3 pos{};
    for (const PlannedRow& row : plan.rows) {
        for (const Run& run : row.runs) {
            const Candidate& a = cands[row.members[run.first]];
            const Candidate& b = cands[row.members[run.last - 1]];
            const bool backward = !passes.empty() && distance_2d(pos, b.hi) < distance_2d(pos, a.lo);
            passes.push_back({std::span<const std::size_t>(row.members).subspan(run.first, run.last - run.first),
                              backward});
            pos = backward ? a.lo : b.hi;
        }
    }
    for (const std::size_t& i : plan.leftovers) passes.push_back({{&i, 1}, !cands[i].forward});
    return passes;
}

Point3 pass_entry(std::span<const Candidate> cands, const Pass& p) {
    return p.backward ? cands[p.members.back()].hi : cands[p.members.front()].lo;
}
Point3 pass_exit(std::span<const Candidate> cands, const Pass& p) {
    return p.backward ? cands[p.members.front()].lo : cands[p.members.back()].hi;
}

// Each pass's travel from the previous one's exit and its cut, timed in parallel and added in pass order.
double plan_time(std::span<const Candidate> cands, std::span<const Pass> passes, const MergeScanlinesSpec& spec) {
    const double a = spec.acceleration;
    std::vector<double> travel(passes.size()), cut(passes.size());
    for_chunks(passes.size(), [&](std::size_t b, std::size_t e, std::size_t) {
        for (std::size_t k = b; k < e; ++k) {
            const Candidate& m0 = cands[passes[k].members.front()];
            const Point3 lo = m0.lo, hi = cands[passes[k].members.back()].hi;
            if (k > 0)
                travel[k] = move_time(distance_3d(pass_exit(cands, passes[k - 1]), pass_entry(cands, passes[k])),
                                      rapid_of(m0, spec.rapid_speed) / 60.0, a);
            cut[k] = move_time(distance_3d(lo, hi), feed_of(m0, spec.cut_speed) / 60.0, a);
        }
    });
    double total = 0;
    for (std::size_t k = 0; k < passes.size(); ++k) {
        if (k > 0) total += travel[k];
        total += cut[k];
    }
    return total;
}

// ---- emission -----------------------------------------------------------------------------------

struct UnitBookends {
    std::optional<SharedText> first_workpiece_start;
    std::optional<SharedText> last_workpiece_end;
    std::optional<SharedText> section_workpiece;
};

// The first workpiece start, the last workpiece end and the first section start's workpiece, found per
// chunk in parallel and taken from the first (last) chunk that has one.
UnitBookends collect_bookends(const Ops& ops, const Unit& unit) {
    const std::span<const OpNode> nodes = ops.commands().subspan(unit.start, unit.end - unit.start);
    struct Found {
        const Marker* first_start = nullptr;
        const Marker* last_end = nullptr;
        const Marker* first_section = nullptr;
    };
    std::vector<Found> found(chunk_count(nodes.size()));
    for_chunks(nodes.size(), [&](std::size_t b, std::size_t e, std::size_t c) {
        Found& f = found[c];
        for (std::size_t i = b; i < e; ++i) {
            const auto* m = std::get_if<Marker>(&nodes[i].category);
            if (!m) continue;
            if (m->kind == MarkerKind::WorkpieceStart && !f.first_start) f.first_start = m;
            else if (m->kind == MarkerKind::WorkpieceEnd) f.last_end = m;
            else if (m->kind == MarkerKind::OpsSectionStart && !f.first_section) f.first_section = m;
        }
    });
    UnitBookends b;
    const Marker* first_section = nullptr;
    for (const Found& f : found) {
        if (f.first_start && !b.first_workpiece_start) b.first_workpiece_start = f.first_start->text;
        if (f.last_end) b.last_workpiece_end = f.last_end->text;
        if (f.first_section && !first_section) first_section = f.first_section;
    }
    if (first_section && first_section->text) b.section_workpiece = first_section->text;
    return b;
}

// The state in effect after the unit's last command: the last moving command's snapshot with the
// state commands after it applied.
State state_after(const Ops& ops, const Unit& unit, const Snapshots& snaps) {
    std::size_t i = unit.end;
    while (i > unit.start && !ops[i - 1].is_moving()) --i;
    const State* last = i > unit.start ? snaps.at(i - 1) : nullptr;
    State s = last ? *last : State{};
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

// The bytes of a scan pass in cutting order: the members' powered stretches with zeros across the gaps
// at the pitch of the row after each gap, between the first member's lead and the last one's trail
// zeros.  A single member cut as stored keeps its shared buffer.
PowerValues scan_run_bytes(std::span<const Candidate> cands, std::span<const std::size_t> members, bool backward) {
    const Candidate& m1 = cands[members.front()];
    const Candidate& mk = cands[members.back()];
    if (members.size() == 1 && m1.forward != backward) return *m1.power;
    std::vector<std::uint8_t> buf;
    std::size_t stretches = 0;  // room for the stretches; the few gap zeros grow the buffer as needed
    for (const std::size_t i : members) stretches += cands[i].power->size();
    buf.reserve(stretches + members.size());
    append_zeros(buf, m1.lead_zeros);
    for (std::size_t j = 0; j < members.size(); ++j) {
        const Candidate& m = cands[members[j]];
        if (j > 0) {
            const double gap = std::max(0.0, m.power_lo - cands[members[j - 1]].power_hi);
            append_zeros(buf, saturate_count(std::round(gap * density(m))));
        }
        append_powered_stretch(buf, m.power->span(), m.forward, m.lead_zeros, m.trail_zeros);
    }
    append_zeros(buf, mk.trail_zeros);
    if (backward) std::reverse(buf.begin(), buf.end());
    return PowerValues::copy_of(buf);
}

void emit_scan_run(std::span<const Candidate> cands, std::span<const std::size_t> members, bool backward,
                   PowerValues bytes, StateSync& sync, Ops& out) {
    const Candidate& m1 = cands[members.front()];
    const Candidate& mk = cands[members.back()];
    sync.sync(out, *m1.state, true);
    const Point3 from = backward ? mk.hi : m1.lo, to = backward ? m1.lo : mk.hi;
    out.move_to(from.x, from.y, from.z);
    out.scan_to(to.x, to.y, to.z, std::move(bytes));
}

void emit_unit(const Ops& ops, const Unit& unit, std::span<const Pass> passes, const Snapshots& snaps, Ops& out) {
    const UnitBookends bookends = collect_bookends(ops, unit);
    const std::span<const Candidate> cands = unit.candidates;
    if (bookends.first_workpiece_start) out.workpiece_start(bookends.first_workpiece_start->view());
    if (unit.section_type) {
        const std::string_view uid = bookends.section_workpiece ? bookends.section_workpiece->view() : "";
        (void)out.ops_section_start(*unit.section_type, uid, unit.raster_mode);  // a misfit pair is dropped
    }
    // The scan passes' bytes, built in parallel (each reads its own rows' buffers), written in order.
    std::vector<PowerValues> bytes(passes.size());
    for_each_index(passes.size(), [&](std::size_t k) {
        if (cands[passes[k].members.front()].is_scan)
            bytes[k] = scan_run_bytes(cands, passes[k].members, passes[k].backward);
    });
    StateSync sync;  // the empty state: the first pass sets every field its row sets
    for (std::size_t k = 0; k < passes.size(); ++k) {
        const Pass& p = passes[k];
        if (cands[p.members.front()].is_scan)
            emit_scan_run(cands, p.members, p.backward, std::move(bytes[k]), sync, out);
        else emit_line_run(cands, p.members, p.backward, sync, out);
    }
    // What follows the unit expects the state the unit's own state commands left behind.
    sync.sync(out, state_after(ops, unit, snaps), false);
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

// A row's angle folded into [0, π), with its cosine and sine.  Rows of a raster mostly share their
// angle: the cosine and sine of the last angle are kept.  A row along the x axis (dy ±0, dx finite and
// not 0) gives what atan2, fmod, cos and sin give it without calling them: atan2 is ±0 or ±π, which
// folds to ±0, whose cosine is 1 and sine ±0.
class RowAxis {
public:
    void set(double dx, double dy) {
        if (dy == 0 && dx != 0 && std::isfinite(dx)) {
            theta = std::copysign(0.0, dy);
            cs = 1;
            sn = theta;
            return;
        }
        theta = std::fmod(std::atan2(dy, dx), std::numbers::pi);
        if (theta < 0) theta += std::numbers::pi;
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(theta);
        if (!known_ || bits != bits_) {
            known_ = true;
            bits_ = bits;
            cached_cs_ = std::cos(theta);
            cached_sn_ = std::sin(theta);
        }
        cs = cached_cs_;
        sn = cached_sn_;
    }
    double theta = 0, cs = 1, sn = 0;

private:
    bool known_ = false;
    std::uint64_t bits_ = 0;
    double cached_cs_ = 1, cached_sn_ = 0;
};

// make_candidate with the cutting command's snapshot given (null: none).
std::optional<Candidate> candidate_of(const Ops& ops, std::size_t move, std::size_t cut, const State* state,
                                      RowAxis& axis) {
    const OpNode& mv = ops[move];
    const OpNode& cn = ops[cut];
    const Point3 s = mv.end, e = cn.end;
    const double dx = e.x - s.x, dy = e.y - s.y;
    // hypot is at least the larger leg, so a leg of twice the limit decides without it.
    if (!(std::fabs(dx) >= 2 * k_zero_length || std::fabs(dy) >= 2 * k_zero_length) &&
        std::hypot(dx, dy) < k_zero_length)
        return std::nullopt;
    Candidate c;
    c.state = state ? state : &k_empty_state;
    std::size_t first_set = 0, last_set = 0;
    if (cn.tag() == OpTag::LineTo) {
        if (!state || !(state->power > 0)) return std::nullopt;
    } else if (const auto* scan = std::get_if<ScanTo>(&cn.category)) {
        const std::span<const std::uint8_t> b = scan->power_values.span();
        const auto nz = [](std::uint8_t v) { return v != 0; };
        const auto f = std::find_if(b.begin(), b.end(), nz);
        if (f == b.end()) return std::nullopt;
        first_set = static_cast<std::size_t>(f - b.begin());
        last_set = b.size() - 1 - static_cast<std::size_t>(std::find_if(b.rbegin(), b.rend(), nz) - b.rbegin());
        c.power = &scan->power_values;
        c.is_scan = true;
    } else {
        return std::nullopt;
    }
    axis.set(dx, dy);
    const double theta = axis.theta, cs = axis.cs, sn = axis.sn;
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
    const std::size_t n = c.power->size();
    // Stored in cutting order: a backward row's lo end is its last byte.
    c.lead_zeros = c.forward ? first_set : n - 1 - last_set;
    const std::size_t last_lo_to_hi = c.forward ? last_set : n - 1 - first_set;
    c.trail_zeros = n - 1 - last_lo_to_hi;
    const double step = (along_hi - along_lo) / static_cast<double>(n);
    c.power_lo = along_lo + static_cast<double>(c.lead_zeros) * step;
    c.power_hi = along_lo + static_cast<double>(last_lo_to_hi + 1) * step;
    return c;
}

struct Attempt {
    std::size_t end = 0;   // the index of the command that ended it, or the length
    bool valid = true;
};

// One walk of the unit search from c: where the stretch ends and whether it may merge.  `rows` receives
// the MoveTo and the cutting command of every row of one cutting command while the stretch is still
// valid.
Attempt walk_attempt(const Ops& ops, std::size_t c, const SectionContext& ctx,
                     std::vector<std::pair<std::size_t, std::size_t>>& rows) {
    const std::size_t n = ops.size();
    Attempt at;
    at.end = n;
    rows.clear();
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
        rows.emplace_back(row_move, row_cut);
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

// The units, their candidates made from the rows in parallel (in command order, rows that are no
// candidate dropped).
std::vector<Unit> find_units_with(const Ops& ops, const Snapshots& snaps) {
    std::vector<Unit> units;
    const std::size_t n = ops.size();
    ContextTracker context(ops);
    std::vector<std::pair<std::size_t, std::size_t>> rows;
    std::vector<std::uint8_t> made;
    std::size_t c = 0;
    while (c < n) {
        const SectionContext ctx = context.at(c);
        const Attempt at = walk_attempt(ops, c, ctx, rows);
        if (at.valid && rows.size() >= 2) {
            Unit unit;
            // Made in place in parallel, every slot (an empty candidate where the row is none); making
            // one allocates nothing, so nothing is left unmade.
            unit.candidates.resize(rows.size());
            made.assign(rows.size(), 0);
            Candidate* const slots = unit.candidates.data();
            for_chunks(rows.size(), [&](std::size_t b, std::size_t e, std::size_t) {
                RowAxis axis;
                for (std::size_t k = b; k < e; ++k) {
                    const auto [move, cut] = rows[k];
                    std::optional<Candidate> cand = candidate_of(ops, move, cut, snaps.at(cut), axis);
                    made[k] = cand.has_value();
                    if (cand) ::new (static_cast<void*>(slots + k)) Candidate(std::move(*cand));
                    else ::new (static_cast<void*>(slots + k)) Candidate();
                }
            });
            std::size_t kept = 0;
            for (std::size_t k = 0; k < rows.size(); ++k) {
                if (!made[k]) continue;
                if (kept != k) unit.candidates[kept] = std::move(unit.candidates[k]);
                ++kept;
            }
            unit.candidates.resize(kept);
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

bool try_emit_with(const Ops& ops, Unit& unit, const MergeScanlinesSpec& spec, const Snapshots& snaps, Ops& out) {
    std::vector<std::vector<std::size_t>> rows = bucket_rows(unit.candidates, spec.tolerance);
    const std::span<const Candidate> cands = unit.candidates;

    // Each row's runs, found in parallel: the joins of a row look at that row alone.
    Plan plan;
    plan.rows.resize(rows.size());
    std::vector<std::uint8_t> in_row(cands.size(), 0), row_joined(rows.size(), 0);
    for_each_index(rows.size(), [&](std::size_t r) {
        std::vector<std::size_t>& members = rows[r];
        PlannedRow& row = plan.rows[r];
        row.key = *std::min_element(members.begin(), members.end());
        for (std::size_t i : members) in_row[i] = 1;
        Run run{0, 1, cands[members[0]].power_lo, cands[members[0]].power_hi};
        for (std::size_t k = 1; k < members.size(); ++k) {
            const Candidate& prev = cands[members[k - 1]];
            const Candidate& next = cands[members[k]];
            if (joins(prev, next, run, spec)) {
                run.last = k + 1;
                run.end = next.power_hi;
                row_joined[r] = 1;
            } else {
                row.runs.push_back(run);
                run = Run{k, k + 1, next.power_lo, next.power_hi};
            }
        }
        row.runs.push_back(run);
        row.members = std::move(members);
    });
    if (std::find(row_joined.begin(), row_joined.end(), 1) == row_joined.end()) return false;
    // The keys are distinct (each candidate lies in one row at most): the order is the same whatever
    // order the rows came in.
    std::stable_sort(plan.rows.begin(), plan.rows.end(),
                     [](const PlannedRow& a, const PlannedRow& b) { return a.key < b.key; });
    for (std::size_t i = 0; i < cands.size(); ++i)
        if (!in_row[i]) plan.leftovers.push_back(i);

    const std::vector<Pass> passes = order_passes(cands, plan);
    if (spec.max_gap_mm <= 0 && !(plan_time(cands, passes, spec) < unmerged_time(ops, unit, spec))) return false;
    emit_unit(ops, unit, passes, snaps, out);
    return true;
}

}  // namespace

double move_time(double d, double v, double a) {
    if (!(d > 0)) return 0;
    if (!(v > 0) || !(a > 0)) return std::numeric_limits<double>::infinity();
    const double t_a = v / a, d_a = a * t_a * t_a;
    return d >= d_a ? (d - d_a) / v + 2 * t_a : 2 * std::sqrt(d / a);
}

// The rates and the previous end at each chunk's start are found first; the moves are then timed in
// parallel and added in command order (a command that adds nothing adds +0, which leaves the
// non-negative sum as it is).
double unmerged_time(const Ops& ops, const Unit& unit, const MergeScanlinesSpec& spec) {
    const double a = spec.acceleration;
    const std::span<const OpNode> nodes = ops.commands().subspan(unit.start, unit.end - unit.start);
    const std::size_t chunks = chunk_count(nodes.size());
    struct Edge {
        std::optional<double> feed, rapid;     // the last rate each chunk sets
        std::optional<std::size_t> last_move;  // its last moving command
    };
    std::vector<Edge> tails(chunks);
    for_chunks(nodes.size(), [&](std::size_t b, std::size_t e, std::size_t c) {
        Edge& t = tails[c];
        for (std::size_t i = b; i < e; ++i) {
            const OpNode& n = nodes[i];
            if (const auto* s = std::get_if<StateCommand>(&n.category)) {
                if (s->kind == StateKind::SetFeedRate) t.feed = s->value.i32;
                else if (s->kind == StateKind::SetRapidRate) t.rapid = s->value.i32;
            } else if (n.is_moving()) {
                t.last_move = i;
            }
        }
    });
    std::vector<Edge> heads(chunks);  // the rates and the previous moving command at each chunk's start
    Edge running{spec.cut_speed, spec.rapid_speed, std::nullopt};
    for (std::size_t c = 0; c < chunks; ++c) {
        heads[c] = running;
        if (tails[c].feed) running.feed = tails[c].feed;
        if (tails[c].rapid) running.rapid = tails[c].rapid;
        if (tails[c].last_move) running.last_move = tails[c].last_move;
    }
    std::vector<double> terms(nodes.size(), 0.0);
    for_chunks(nodes.size(), [&](std::size_t b, std::size_t e, std::size_t c) {
        double feed = *heads[c].feed, rapid = *heads[c].rapid;
        std::optional<Point3> pos;
        if (heads[c].last_move) pos = nodes[*heads[c].last_move].end;
        for (std::size_t i = b; i < e; ++i) {
            const OpNode& n = nodes[i];
            if (const auto* s = std::get_if<StateCommand>(&n.category)) {
                if (s->kind == StateKind::SetFeedRate) feed = s->value.i32;
                else if (s->kind == StateKind::SetRapidRate) rapid = s->value.i32;
                continue;
            }
            if (!n.is_moving()) continue;
            if (pos) {
                const double d = distance_3d(*pos, n.end);
                if (d > 0) terms[i] = move_time(d, (n.tag() == OpTag::MoveTo ? rapid : feed) / 60.0, a);
            }
            pos = n.end;
        }
    });
    double total = 0;
    for (const double t : terms) total += t;
    return total;
}

std::optional<Candidate> make_candidate(const Ops& ops, std::size_t move, std::size_t cut) {
    RowAxis axis;
    return candidate_of(ops, move, cut, ops[cut].state.get(), axis);
}

std::vector<std::vector<std::size_t>> bucket_rows(std::span<Candidate> cands, double tolerance) {
    const std::size_t n = cands.size();
    std::vector<std::vector<std::size_t>> rows;
    if (n < 2) return rows;

    // Buckets by (angle bin mod 1800, z key), then union-find over neighbouring bins of equal z.
    std::vector<BucketKey> key_of(n);
    for_chunks(n, [&](std::size_t b, std::size_t e, std::size_t) {
        for (std::size_t i = b; i < e; ++i) {
            std::int64_t a = cands[i].angle_key % k_angle_bins;
            if (a < 0) a += k_angle_bins;
            key_of[i] = {a, saturate_i64(std::round(cands[i].lo.z / k_z_step))};
        }
    });
    BucketTable table;
    std::vector<std::size_t> bucket(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Rows of one scan line follow each other: most share the previous row's bucket.
        bucket[i] = i > 0 && key_of[i] == key_of[i - 1] ? bucket[i - 1] : table.insert(key_of[i]);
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

    // Clusters numbered in the order of their first member: bucket ids follow the first members too,
    // so each cluster takes its number at its first bucket.
    std::vector<std::size_t> cluster_of_root(keys.size(), static_cast<std::size_t>(-1));
    std::vector<std::size_t> cluster_of_bucket(keys.size());
    std::size_t clusters = 0;
    for (std::size_t b = 0; b < keys.size(); ++b) {
        const std::size_t r = find_root(parent, b);
        if (cluster_of_root[r] == static_cast<std::size_t>(-1)) cluster_of_root[r] = clusters++;
        cluster_of_bucket[b] = cluster_of_root[r];
    }
    // The clusters' members in index order, laid out flat (a counting sort by cluster).
    std::vector<std::size_t> counts(clusters, 0);
    for (std::size_t i = 0; i < n; ++i) ++counts[cluster_of_bucket[bucket[i]]];
    std::vector<std::size_t> offset(clusters + 1, 0);
    for (std::size_t k = 0; k < clusters; ++k) offset[k + 1] = offset[k] + counts[k];
    std::vector<std::size_t> flat(n);
    if (clusters == 1) {
        for (std::size_t i = 0; i < n; ++i) flat[i] = i;
    } else {
        std::vector<std::size_t> fill(offset.begin(), offset.end() - 1);
        for (std::size_t i = 0; i < n; ++i) flat[fill[cluster_of_bucket[bucket[i]]]++] = i;
    }

    // A cluster joined across 180° holds rows whose axes point nearly opposite ways, so their along and
    // perpendicular coordinates have opposite signs: the rows of the upper half are restated about the
    // axis of the lower half (θ − π) before they are compared.
    std::vector<std::uint8_t> has_first(clusters, 0), has_last(clusters, 0);
    for (std::size_t b = 0; b < keys.size(); ++b) {
        if (keys[b].angle == 0) has_first[cluster_of_bucket[b]] = 1;
        if (keys[b].angle == k_angle_bins - 1) has_last[cluster_of_bucket[b]] = 1;
    }
    // The sorting keys, restated where needed, side by side: the sorts and scans below read them alone.
    std::vector<double> perp(n), power_lo(n), power_hi(n);
    for_chunks(n, [&](std::size_t b, std::size_t e, std::size_t) {
        for (std::size_t i = b; i < e; ++i) {
            const std::size_t k = cluster_of_bucket[bucket[i]];
            if (has_first[k] && has_last[k] && keys[bucket[i]].angle >= k_angle_bins / 2) restate_reversed(cands[i]);
            perp[i] = cands[i].perp;
            power_lo[i] = cands[i].power_lo;
            power_hi[i] = cands[i].power_hi;
        }
    });

    // Each cluster split across the row direction, in parallel; the rows listed per cluster.
    const auto by_perp = [&](std::size_t a, std::size_t b) { return perp[a] < perp[b]; };
    std::vector<std::vector<std::pair<std::size_t, std::size_t>>> spans_of(clusters);  // (offset in flat, length)
    for_each_index(clusters, [&](std::size_t k) {
        const std::span<std::size_t> members(flat.data() + offset[k], counts[k]);
        if (members.size() < 2) return;
        stable_sort_rows(members, by_perp);
        double min_gap = std::numeric_limits<double>::infinity();
        for (std::size_t j = 1; j < members.size(); ++j) {
            const double d = perp[members[j]] - perp[members[j - 1]];
            if (d > k_min_spacing) min_gap = std::min(min_gap, d);
        }
        const double threshold = std::isfinite(min_gap) && min_gap / 2 <= tolerance ? min_gap / 2 : tolerance;
        std::size_t begin = 0;
        for (std::size_t j = 1; j <= members.size(); ++j) {
            if (j < members.size() && !(perp[members[j]] - perp[members[j - 1]] > threshold)) continue;
            if (j - begin >= 2) spans_of[k].emplace_back(offset[k] + begin, j - begin);
            begin = j;
        }
    });
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const auto& s : spans_of) spans.insert(spans.end(), s.begin(), s.end());

    // Each row sorted along itself, in parallel; a row whose neighbours overlap is left out.
    const auto by_power_lo = [&](std::size_t a, std::size_t b) { return power_lo[a] < power_lo[b]; };
    std::vector<std::uint8_t> kept(spans.size(), 0);
    for_each_index(spans.size(), [&](std::size_t r) {
        const std::span<std::size_t> row(flat.data() + spans[r].first, spans[r].second);
        stable_sort_rows(row, by_power_lo);
        for (std::size_t k = 1; k < row.size(); ++k)
            if (power_hi[row[k - 1]] - tolerance > power_lo[row[k]]) return;  // overlapping rows
        kept[r] = 1;
    });
    std::vector<std::size_t> taken;
    for (std::size_t r = 0; r < spans.size(); ++r)
        if (kept[r]) taken.push_back(r);
    rows.resize(taken.size());
    for_each_index(taken.size(), [&](std::size_t t) {
        const auto [first, length] = spans[taken[t]];
        rows[t].assign(flat.begin() + static_cast<std::ptrdiff_t>(first),
                       flat.begin() + static_cast<std::ptrdiff_t>(first + length));
    });
    return rows;
}

std::vector<Unit> find_units(const Ops& ops) { return find_units_with(ops, Snapshots::own(ops)); }

bool try_emit_unit(const Ops& ops, Unit& unit, const MergeScanlinesSpec& spec, Ops& out) {
    return try_emit_with(ops, unit, spec, Snapshots::own(ops), out);
}

}  // namespace scanline_merge

bool merge_scanlines(Ops& ops, const MergeScanlinesSpec& spec, const callbacks::Callbacks& callbacks) {
    if (ops.empty() || !(spec.tolerance > 0)) return false;
    // The snapshots preload_state gives are read, not written: a sequence that merges is replaced, and
    // writing them into a list shared with a copy would first copy every command.  Only a sequence that
    // is kept receives them.
    const scanline_merge::Snapshots snaps = scanline_merge::Snapshots::running(ops);
    std::vector<scanline_merge::Unit> units = scanline_merge::find_units_with(ops, snaps);
    if (units.empty()) {
        ops.preload_state();
        return false;
    }

    const Ops& source = ops;
    Ops out;
    bool any_merged = false;
    // Whether the last MoveTo written came from a merged unit (then it is the result's last_move_to).
    bool last_move_merged = false;
    const auto copy = [&](std::size_t from, std::size_t to) {
        if (from >= to) return;
        for (std::size_t i = from; i < to && last_move_merged; ++i)
            if (source[i].tag() == OpTag::MoveTo) last_move_merged = false;
        out.extend_range(source, from, to);
        snaps.attach(out.edit_commands().last(to - from), from);
    };
    std::size_t copied = 0;
    for (std::size_t u = 0; u < units.size(); ++u) {
        if (callbacks.is_cancelled()) {
            ops.preload_state();
            return true;
        }
        callbacks.report_progress(static_cast<double>(u) / static_cast<double>(units.size()), "merge_scanlines");
        scanline_merge::Unit& unit = units[u];
        copy(copied, unit.start);
        if (scanline_merge::try_emit_with(source, unit, spec, snaps, out)) {
            any_merged = last_move_merged = true;
        } else {
            copy(unit.start, unit.end);
        }
        copied = unit.end;
        unit.candidates = {};
    }
    if (!any_merged) {
        ops.preload_state();
        return false;  // the copy would equal the sequence
    }
    copy(copied, source.size());
    if (!last_move_merged) out.set_last_move_to(source.last_move_to());
    ops.replace_with(out);
    return false;
}

}  // namespace kelvane::ops::transform
