/*
 * Builds, combines and rewrites command sequences on a reference-counted, copy-on-write list.
 * Edits in place take their buffer from CommandList::make_exclusive, which detaches a shared list
 * or grows an own one, so pointers and views taken before that call may no longer be valid after
 * it. Whole-list replacements just assign the handle. Builders wrap their arguments in an OpNode
 * and hand it to push_marked, which appends it and then marks the time cache stale; set_power and
 * the snapshot edits leave that mark alone. Scan power bytes have a holder count of their own, so
 * cap_power needs a second detach below the list.
 */
#include "ops/container/ops.hpp"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace kelvane::ops::container {
namespace {

// Scan-byte kernels over 16-byte blocks in GCC vector form (plain SSE2 at -O2), a byte loop for the tail.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

// Takes the lane-wise minimum of the data and the cap: a block equals its own minimum exactly when
// none of its bytes exceeds the cap. With cap 100, a byte 130 has the minimum 100, the block
// differs and the result is true. Empty input gives false.
bool any_above(std::span<const std::uint8_t> bytes, std::uint8_t cap) {
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    // Subtracting a zero vector from the scalar spreads `cap` over all 16 lanes.
    const Bytes16 c = cap - Bytes16{};
    for (; i + 16 <= n; i += 16) {
        Bytes16 v;
        // memcpy because the span need not start on a 16-byte boundary.
        std::memcpy(&v, p + i, 16);
        const Bytes16 m = v < c ? v : c;
        if (std::memcmp(&m, &v, 16) != 0) return true;
    }
    for (; i < n; ++i)
        if (p[i] > cap) return true;
    return false;
}

// Writes the minimum back instead of comparing it, so bytes at or below the cap keep their value.
void clamp_bytes(std::span<std::uint8_t> bytes, std::uint8_t cap) {
    std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    const Bytes16 c = cap - Bytes16{};
    for (; i + 16 <= n; i += 16) {
        Bytes16 v;
        std::memcpy(&v, p + i, 16);
        v = v < c ? v : c;
        std::memcpy(p + i, &v, 16);
    }
    for (; i < n; ++i) p[i] = p[i] < cap ? p[i] : cap;
}

// The subtraction cannot wrap, whereas testing a + b after the fact would compare an already
// wrapped sum.
std::size_t checked_sum(std::size_t a, std::size_t b) {
    if (a > static_cast<std::size_t>(-1) - b) throw std::bad_alloc();
    return a + b;
}

}  // namespace

// ---- CommandList --------------------------------------------------------------------------------

NodeBuffer& CommandList::make_exclusive(std::size_t extra) {
    // The fresh block starts with a count of 1, which this handle takes over. It stays in the
    // unique_ptr until the reservation has succeeded, so a throw frees it and leaves the handle
    // null.
    if (!b_) {
        auto fresh = std::make_unique<Block>();
        if (extra) fresh->items.reserve(extra);
        b_ = fresh.release();
        return b_->items;
    }
    // The acquire load pairs with the release half of the decrement in release(): once the count
    // reads 1, the reads other threads made through their dropped handles are finished and writing
    // in place is allowed.
    if (b_->refs.load(std::memory_order_acquire) != 1) {
        auto fresh = std::make_unique<Block>();
        fresh->items.reserve(checked_sum(b_->items.size(), extra));
        fresh->items.append({b_->items.data(), b_->items.size()});
        // The old block is let go only after the copy is complete, so a throw from the reservation
        // or the append leaves this handle on its old list. If the other holders went away in the
        // meantime, this call deletes the old block.
        release();
        b_ = fresh.release();
        return b_->items;
    }
    if (extra) b_->items.reserve_more(extra);
    return b_->items;
}

// ---- construction -------------------------------------------------------------------------------

Ops::Ops(const Ops& o) : commands_(o.commands_), last_move_to_(o.last_move_to_) {
    // Const time queries on other threads may rebuild the source's cache, so it is read under the
    // source's mutex; the command list and last_move_to are not changed by const members and need
    // no lock.
    std::lock_guard lock(o.time_mutex_);
    time_cache_ = o.time_cache_;
}

// No lock: moving from `o` already requires exclusive access to it. The mutex cannot move, so the
// new Ops starts with its own, and `o` is left with the null list.
Ops::Ops(Ops&& o) noexcept
    : commands_(std::move(o.commands_)), last_move_to_(o.last_move_to_), time_cache_(o.time_cache_) {}

Ops& Ops::operator=(const Ops& o) {
    if (this == &o) return *this;
    commands_ = o.commands_;
    last_move_to_ = o.last_move_to_;
    // The cache passes through a local so that the source's mutex is held just for the read. The
    // own cache is then written without a lock, as assignment requires exclusive access to this
    // Ops.
    TimeCache c;
    {
        std::lock_guard lock(o.time_mutex_);
        c = o.time_cache_;
    }
    time_cache_ = c;
    return *this;
}

Ops& Ops::operator=(Ops&& o) noexcept {
    if (this == &o) return *this;
    commands_ = std::move(o.commands_);
    last_move_to_ = o.last_move_to_;
    time_cache_ = o.time_cache_;
    return *this;
}

// Leaves the source's time cache unread and so takes no lock, unlike the copy constructor.
Ops Ops::sharing(const Ops& o) {
    Ops out;
    out.commands_ = o.commands_;
    out.last_move_to_ = o.last_move_to_;
    return out;
}

std::size_t Ops::heap_size() const {
    std::size_t bytes = size() * sizeof(OpNode);
    for (const OpNode& n : commands())
        if (const auto* s = std::get_if<ScanTo>(&n.category)) bytes += s->power_values.size();
    return bytes;
}

// ---- builders -----------------------------------------------------------------------------------

void Ops::move_to(double x, double y, double z, ExtraAxes extra) {
    last_move_to_ = {x, y, z};
    push_marked(OpNode::move_to({x, y, z}, std::move(extra)));
}

void Ops::line_to(double x, double y, double z, ExtraAxes extra) {
    push_marked(OpNode::line_to({x, y, z}, std::move(extra)));
}

void Ops::append_polyline(std::span<const Point3> points, bool move_first) {
    // Returning here keeps the cache mark untouched and guards points.front() below.
    if (points.empty()) return;
    commands_.make_exclusive(points.size()).append_points(points, move_first);
    // Set after the append, so a failed append leaves the old position.
    if (move_first) last_move_to_ = points.front();
    mark_stale();
}

// `z` comes after the offsets and the flag in the parameter list, but joins x and y in the end
// point.
void Ops::arc_to(double x, double y, double i, double j, bool clockwise, double z, ExtraAxes extra) {
    push_marked(OpNode::arc_to({x, y, z}, i, j, clockwise, std::move(extra)));
}

void Ops::bezier_to(Point3 control1, Point3 control2, Point3 end, ExtraAxes extra) {
    push_marked(OpNode::bezier_to(control1, control2, end, std::move(extra)));
}

void Ops::quadratic_bezier_to(Point3 control, Point3 end, ExtraAxes extra) {
    push_marked(OpNode::quadratic_bezier_to(control, end, std::move(extra)));
}

void Ops::scan_to(double x, double y, double z, PowerValues power_values, ExtraAxes extra) {
    push_marked(OpNode::scan_to({x, y, z}, std::move(power_values), std::move(extra)));
}

void Ops::set_power(double power) { push(OpNode::state_command(StateCommand::set_power(power))); }
void Ops::set_feed_rate(std::int32_t v) { push_marked(OpNode::state_command(StateCommand::set_feed_rate(v))); }
void Ops::set_rapid_rate(std::int32_t v) { push_marked(OpNode::state_command(StateCommand::set_rapid_rate(v))); }
void Ops::dwell(double ms) { push_marked(OpNode::state_command(StateCommand::dwell(ms))); }
void Ops::set_head(std::string_view uid) {
    push_marked(OpNode::state_command(StateCommand::set_head(SharedText::of(uid))));
}
void Ops::set_frequency(std::int32_t v) { push_marked(OpNode::state_command(StateCommand::set_frequency(v))); }
void Ops::set_pulse_width(double v) { push_marked(OpNode::state_command(StateCommand::set_pulse_width(v))); }
void Ops::set_spindle_rpm(std::uint32_t v) {
    push_marked(OpNode::state_command(StateCommand::set_spindle_rpm(v)));
}
void Ops::set_coolant(CoolantMode m) { push_marked(OpNode::state_command(StateCommand::set_coolant(m))); }
void Ops::set_air_assist(AirAssistMode m) { push_marked(OpNode::state_command(StateCommand::set_air_assist(m))); }
void Ops::set_head_coolant(HeadCoolantMode m) {
    push_marked(OpNode::state_command(StateCommand::set_head_coolant(m)));
}
void Ops::set_power_mode(PowerMode m) { push_marked(OpNode::state_command(StateCommand::set_power_mode(m))); }
void Ops::custom(std::string_view text) {
    push_marked(OpNode::state_command(StateCommand::custom(SharedText::of(text))));
}

void Ops::job_start() { push_marked(OpNode::marker(Marker::of(MarkerKind::JobStart))); }
void Ops::job_end() { push_marked(OpNode::marker(Marker::of(MarkerKind::JobEnd))); }
void Ops::layer_start(std::string_view uid) {
    push_marked(OpNode::marker(Marker::of(MarkerKind::LayerStart, SharedText::of(uid))));
}
void Ops::layer_end(std::string_view uid) {
    push_marked(OpNode::marker(Marker::of(MarkerKind::LayerEnd, SharedText::of(uid))));
}
void Ops::workpiece_start(std::string_view uid) {
    push_marked(OpNode::marker(Marker::of(MarkerKind::WorkpieceStart, SharedText::of(uid))));
}
void Ops::workpiece_end(std::string_view uid) {
    push_marked(OpNode::marker(Marker::of(MarkerKind::WorkpieceEnd, SharedText::of(uid))));
}

namespace {

// The refusal of a section start whose raster mode does not fit its type.
Status check_section_start(SectionType type, std::optional<RasterMode> mode) {
    // The two rules are opposite: a raster fill needs a mode, a vector outline must not have one.
    // Any other section type passes with or without a mode.
    if (type == SectionType::RASTER_FILL && !mode)
        return fail(KelvaneError::invalid_command("RasterFill section without raster_mode is invalid"));
    if (type == SectionType::VECTOR_OUTLINE && mode)
        return fail(KelvaneError::invalid_command("VectorOutline section with raster_mode=" +
                                                  std::string(debug_name(*mode)) + " is invalid"));
    return {};
}

}  // namespace

Status Ops::ops_section_start(SectionType type, std::string_view workpiece_uid, std::optional<RasterMode> mode) {
    // Exclusivity comes before the check, so even a refused call may detach this Ops from a shared
    // list; its commands stay equal and the cache is not marked.
    auto& list = commands_.make_exclusive();
    if (auto refused = check_section_start(type, mode); !refused) return refused;
    list.push_back(OpNode::marker(Marker::section_start(type, mode, SharedText::of(workpiece_uid))));
    mark_stale();
    return {};
}

Status Ops::ops_section_end(SectionType type, std::optional<RasterMode> mode) {
    auto& list = commands_.make_exclusive();
    if (type == SectionType::RASTER_FILL && !mode)
        return fail(KelvaneError::invalid_command("RasterFill section end without raster_mode is invalid"));
    if (type == SectionType::VECTOR_OUTLINE && mode)
        return fail(KelvaneError::invalid_command("VectorOutline section end with raster_mode=" +
                                                  std::string(debug_name(*mode)) + " is invalid"));
    list.push_back(OpNode::marker(Marker::section_end(type, mode)));
    mark_stale();
    return {};
}

Status Ops::ops_section_wrap(SectionType type, std::string_view workpiece_uid, std::optional<RasterMode> mode) {
    // Checked before the list is touched, so a refusal leaves it shared as it was.
    if (auto refused = check_section_start(type, mode); !refused) return refused;
    // Room for both markers at once, so the list grows at most one time. Five commands become
    // seven, with the start marker at 0 and the end marker at 6; an empty list ends up with just
    // the pair.
    auto& list = commands_.make_exclusive(2);
    list.insert_front(OpNode::marker(Marker::section_start(type, mode, SharedText::of(workpiece_uid))));
    list.push_back(OpNode::marker(Marker::section_end(type, mode)));
    mark_stale();
    return {};
}

void Ops::state_block_start(std::optional<std::string_view> name) {
    push_marked(OpNode::marker(Marker::of(MarkerKind::StateBlockStart, name ? SharedText::of(*name) : SharedText{})));
}
void Ops::state_block_end() { push_marked(OpNode::marker(Marker::of(MarkerKind::StateBlockEnd))); }

bool Ops::copy_command_from(const Ops& source, std::size_t idx) {
    if (idx >= source.size()) return false;
    if (&source != this) {
        // Another Ops keeps its list (shared or not) alive while this one grows: copy in place.
        commands_.make_exclusive().push_back(source[idx]);
        mark_stale();
        return true;
    }
    // Copied before the list is made exclusive: growing it may move the command.
    OpNode copy = source[idx];
    push_marked(std::move(copy));
    return true;
}

// `source` is const, so the command also stays where it was; this is a copy like the one above.
bool Ops::transfer_command_from(const Ops& source, std::size_t idx) { return copy_command_from(source, idx); }

// ---- whole sequences ----------------------------------------------------------------------------

void Ops::extend(const Ops& other) {
    if (other.empty()) return;
    // Held first: `other` may be this Ops, or share its list.
    const CommandList src = other.commands_;
    if (empty()) {
        // Appending to nothing gives the same commands: share them.
        commands_ = src;
    } else {
        // `src` counts as a holder, so when `other` is this Ops or shares its list, make_exclusive
        // moves to a fresh block and the appended items lie outside it, as NodeBuffer::append
        // demands. Extending three commands by themselves finds two holders, reserves six records,
        // copies three and then appends the three still held by `src`.
        commands_.make_exclusive(src.size()).append(src.view());
    }
    mark_stale();
}

void Ops::replace_with(const Ops& source) {
    // The copies share the list until either side changes it, which behaves as a copy of every command.
    commands_ = source.commands_;
    last_move_to_ = source.last_move_to_;
    mark_stale();
}

void Ops::replace_all(const Ops& source) {
    commands_ = source.commands_;
    mark_stale();
}

Ops Ops::extract_range(std::size_t start, std::size_t end) const {
    Ops out;
    if (start >= end || end > size()) return out;
    const auto items = commands().subspan(start, end - start);
    // The range is not clamped: [2, 5) of eight commands gives three, while [6, 9) was already
    // turned away above. The result keeps last_move_to at the origin.
    out.commands_.make_exclusive(items.size()).append(items);
    return out;
}

void Ops::extend_range(const Ops& source, std::size_t start, std::size_t end) {
    if (start >= end || end > source.size()) return;
    // Held first: `source` may be this Ops, or share its list.
    const CommandList src = source.commands_;
    // Without the extra holder, growing this list could free the records that the subspan points
    // at when both are the same list.
    commands_.make_exclusive(end - start).append(src.view().subspan(start, end - start));
    mark_stale();
}

Ops Ops::without_state() const {
    Ops out;
    std::size_t kept = 0;
    // Counting first lets the result be allocated once at its final size, and with nothing to keep
    // it stays a null handle.
    for (const OpNode& n : commands()) kept += n.tag() != OpTag::State;
    if (kept == 0) return out;
    auto& list = out.commands_.make_exclusive(kept);
    for (const OpNode& n : commands())
        if (n.tag() != OpTag::State) list.push_back(n);
    return out;
}

// A list held alone is emptied in place and keeps its capacity for refilling. The null handle has
// zero holders and takes the other branch, so no block is allocated for it.
void Ops::clear() {
    // Dropping a shared list gives the same result as copying it and then emptying the copy.
    if (commands_.use_count() == 1) commands_.make_exclusive().clear();
    else commands_ = CommandList{};
    mark_stale();
}

void Ops::truncate(std::size_t len) {
    // Leaves early so that a call with nothing to drop neither detaches a shared list nor marks
    // the cache.
    if (len >= size()) return;
    commands_.make_exclusive().truncate(len);
    mark_stale();
}

Ops operator+(const Ops& a, const Ops& b) {
    Ops out;
    // With one side empty the result holds the other's commands: share them.
    if (b.empty()) {
        out.commands_ = a.commands_;
        return out;
    }
    if (a.empty()) {
        out.commands_ = b.commands_;
        return out;
    }
    // `out` has a block of its own, so `a` and `b` may be the same Ops, and the single reservation
    // covers both appends.
    auto& list = out.commands_.make_exclusive(checked_sum(a.size(), b.size()));
    const auto first = a.commands(), second = b.commands();
    list.append(first);
    list.append(second);
    return out;
}

Ops operator*(const Ops& a, std::size_t n) {
    Ops out;
    if (n == 0 || a.empty()) return out;
    if (n == 1) {
        out.commands_ = a.commands_;
        return out;
    }
    const std::size_t len = a.size();
    // The division is defined because `a` is not empty here. It catches a count whose product with
    // `len` would wrap; a product that fits but is too many records is refused by the reservation.
    if (n > static_cast<std::size_t>(-1) / len) throw std::bad_alloc();
    auto& list = out.commands_.make_exclusive(len * n);
    const auto items = a.commands();
    for (std::size_t k = 0; k < n; ++k) list.append(items);
    return out;
}

// ---- power and state ----------------------------------------------------------------------------

void Ops::cap_power(double max_power) {
    // A NaN cap stays NaN through both clamps.
    double p = max_power;
    // Comparisons with NaN are false, so neither clamp replaces it.
    if (p < 0.0) p = 0.0;
    if (p > 1.0) p = 1.0;
    std::uint8_t cap = 0;
    if (!std::isnan(p)) {
        // For example, a cap of 0.5 gives 127.5 and so the byte 128.
        const double b = std::round(p * 255.0);  // halves away from zero
        cap = static_cast<std::uint8_t>(b < 0.0 ? 0.0 : b > 255.0 ? 255.0 : b);
    }
    auto& list = commands_.make_exclusive();
    for (OpNode& n : list) {
        if (auto* s = std::get_if<StateCommand>(&n.category)) {
            // The kind is tested before f64 is read, since the value is a power just for SetPower.
            // A NaN cap leaves SetPower values alone, although scan bytes are then still capped at
            // 0.
            if (s->kind != StateKind::SetPower || std::isnan(p)) continue;
            double& v = s->value.f64;
            // With p = 0.5, a power of 0.8 becomes 0.5, 0.3 stays and NaN becomes 0.5. There is no
            // lower bound: a stored negative power stays negative.
            v = std::isnan(v) ? p : (p < v ? p : v);
        } else if (auto* scan = std::get_if<ScanTo>(&n.category)) {
            // Shared bytes already at or below the cap are left shared; bytes of this command alone are
            // clamped in one pass.
            PowerValues& powers = scan->power_values;
            if (powers.use_count() != 1 && !any_above(powers.span(), cap)) continue;
            // make_unique detaches shared bytes first, so other holders keep theirs: {10, 200}
            // under a cap of 128 becomes {10, 128} here alone.
            clamp_bytes(powers.make_unique(), cap);
        }
    }
    mark_stale();
}

// Each test asks whether a value is present, so a present rate of 0 is still appended.
void Ops::apply_state(const State& s) {
    set_power(s.power);
    if (s.feed_rate) set_feed_rate(*s.feed_rate);
    if (s.rapid_rate) set_rapid_rate(*s.rapid_rate);
    if (s.spindle_rpm) set_spindle_rpm(*s.spindle_rpm);
    if (s.coolant) set_coolant(*s.coolant);
    if (s.air_assist) set_air_assist(*s.air_assist);
    if (s.head_coolant) set_head_coolant(*s.head_coolant);
    if (s.power_mode) set_power_mode(*s.power_mode);
    if (s.frequency) set_frequency(*s.frequency);
    if (s.pulse_width) set_pulse_width(*s.pulse_width);
    if (s.active_head_uid) set_head(*s.active_head_uid);
}

namespace {

// Gives every moving command of the list the state running at it, one snapshot shared by the moving
// commands between two state commands; `replaced` takes each moving command's former snapshot.
template <class List, class Apply, class Replaced>
void attach_running_states(List& list, Apply&& apply, Replaced&& replaced) {
    State running;
    Box<State> snapshot;
    BoxBatch<State> shares;
    for (OpNode& n : list) {
        if (n.is_moving()) {
            // Made at the first moving command after a change, so a run of state commands costs
            // one snapshot at most. For SetPower 0.5, LineTo, LineTo, SetPower 0.8, LineTo, the
            // first two lines share one snapshot and the last gets another. Moves ahead of any
            // state command get a default State.
            if (!snapshot) snapshot = Box<State>(running);
            replaced(std::exchange(n.state, shares.share(snapshot)));
        } else if (std::holds_alternative<StateCommand>(n.category)) {
            apply(running, n);
            // Drops the handle but not the State the earlier commands share; the next moving
            // command then captures the new `running`.
            snapshot.reset();
        }
    }
}

}  // namespace

void Ops::preload_state() {
    // The former snapshots are let go at once, as the callback does nothing with them.
    attach_running_states(commands_.make_exclusive(), apply_state_at, [](Box<State>&&) {});
}

std::vector<Box<State>> Ops::preload_state_saving() {
    auto& list = commands_.make_exclusive();
    std::vector<Box<State>> saved;
    // The list length bounds the number of moving commands, so push_back never reallocates during
    // the walk. An entry is saved for a command without a snapshot too, which keeps the positions
    // aligned for restore_moving_states.
    saved.reserve(list.size());
    attach_running_states(list, apply_state_at, [&](Box<State>&& old) { saved.push_back(std::move(old)); });
    return saved;
}

void Ops::restore_moving_states(std::vector<Box<State>>&& saved) noexcept {
    // Avoids allocating a block for a null handle inside a noexcept function. For the same reason
    // the list must not have become shared since the saving: the detach below would allocate, and
    // an exception leaving here ends the program.
    if (empty()) return;
    auto& list = commands_.make_exclusive();  // held alone since preload_state_saving: no copy
    auto it = saved.begin();
    // Snapshots are matched purely by the order of moving commands, so none may be added, removed
    // or reordered in between.
    for (OpNode& n : list)
        if (n.is_moving() && it != saved.end()) n.state = std::move(*it++);
}

void Ops::set_state_on_moving(const State& state) {
    auto& list = commands_.make_exclusive();
    // One copy of the State serves all the moving commands, which share this holder.
    const Box<State> snapshot(state);
    for (OpNode& n : list)
        if (n.is_moving()) n.set_state(snapshot);
}

bool Ops::set_state_at(std::size_t idx, const State& state) {
    // The range test precedes make_exclusive, so a false result does not detach a shared list; the
    // two share_state_at overloads keep the same order.
    if (idx >= size()) return false;
    commands_.make_exclusive()[idx].set_state(state);
    return true;
}

bool Ops::share_state_at(std::size_t idx, const Box<State>& state) {
    if (idx >= size()) return false;
    commands_.make_exclusive()[idx].set_state(state);
    return true;
}

bool Ops::share_state_at(std::size_t idx, Box<State>&& state) {
    if (idx >= size()) return false;
    commands_.make_exclusive()[idx].set_state(std::move(state));
    return true;
}

State Ops::state_at(std::size_t idx) const {
    State s;
    const auto items = commands();
    // Comparing before adding 1 keeps the largest size_t from wrapping to 0. In a list of five,
    // idx 2 applies three commands and idx 9 all five. The cost grows with idx, and the snapshots
    // stored on commands are not consulted.
    const std::size_t n = idx < items.size() ? idx + 1 : items.size();
    for (std::size_t i = 0; i < n; ++i) apply_state_at(s, items[i]);
    return s;
}

void Ops::apply_state_at(State& state, const OpNode& command) {
    if (const auto* c = std::get_if<StateCommand>(&command.category)) c->apply_to(state);
}

// No range check here or in scanline_data: `idx` must be below the length.
bool Ops::is_cutting(std::size_t idx) const {
    const OpTag t = (*this)[idx].tag();
    return t != OpTag::MoveTo && (*this)[idx].is_moving();
}

std::vector<std::uint8_t> Ops::scanline_data(std::size_t idx) const {
    if (const auto* s = std::get_if<ScanTo>(&(*this)[idx].category))
        return {s->power_values.begin(), s->power_values.end()};
    return {};
}

bool Ops::set_extra_axes(std::size_t idx, std::span<const AxisValue> extra) {
    if (idx >= size()) return false;
    // Built before the list is touched, so a throw changes nothing, and `extra` is read before a
    // detach could release the old list.
    ExtraAxes list = make_extra_axes(extra);
    commands_.make_exclusive()[idx].set_extra_axes(std::move(list));
    return true;
}

}  // namespace kelvane::ops::container
