#pragma once
// One command of an Ops sequence: the record OpNode, its variant OpCategory with the payload of each
// variant, the kinds of state and marker commands, and the tool pose.
//
// The record is small and of fixed size (72 bytes): the arc and cubic Bézier payloads live in records
// of their own, scan-line powers and all texts are shared immutable buffers, and the extra-axis list
// is shared.  Copying a command shares all of these (one reference-count increment each); the arc and
// curve records and the state snapshot are copied on the first write through a command sharing them.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "geo/types.hpp"
#include "ops/axis.hpp"
#include "ops/enums.hpp"
#include "ops/shared_array.hpp"
#include "ops/state.hpp"

namespace kelvane::ops {

using geo::Point3;

// A value behind a pointer, shared between copies of its holder and copied on the first write through
// a holder that shares it (null means none).  The reference count is atomic, so copies sharing one
// value may be made and destroyed on different threads.  The handle is one pointer wide and holds no
// pointer into itself, so a holder may be relocated bitwise.
template <class T>
class BoxBatch;

template <class T>
class Box {
public:
    Box() = default;
    explicit Box(T v) : p_(new Node{1, std::move(v)}) {}
    Box(const Box& o) noexcept : p_(o.p_) {
        if (p_) p_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    Box(Box&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Box& operator=(const Box& o) noexcept {
        Box(o).swap(*this);
        return *this;
    }
    Box& operator=(Box&& o) noexcept {
        Box(std::move(o)).swap(*this);
        return *this;
    }
    ~Box() { release(); }

    explicit operator bool() const { return p_ != nullptr; }
    const T& operator*() const { return p_->value; }
    const T* operator->() const { return &p_->value; }
    const T* get() const { return p_ ? &p_->value : nullptr; }
    // Writable access: the value is copied first when another holder still shares it.  The reference
    // stays this holder's own only until the holder is next copied.
    T& operator*() { return *make_unique(); }
    T* operator->() { return make_unique(); }
    T* make_unique() {
        if (p_ && p_->refs.load(std::memory_order_acquire) != 1) Box(p_->value).swap(*this);
        return p_ ? &p_->value : nullptr;
    }
    void reset() { Box().swap(*this); }
    void swap(Box& o) noexcept { std::swap(p_, o.p_); }

    // Holders of this value (0 for none); whether two holders share one value.
    std::size_t use_count() const { return p_ ? p_->refs.load(std::memory_order_acquire) : 0; }
    bool shares_with(const Box& o) const { return p_ == o.p_; }

    // Equal values (none equals only none).  Shared values are compared too, so a value unequal to
    // itself (a NaN field) stays unequal.
    bool operator==(const Box& o) const { return p_ && o.p_ ? p_->value == o.p_->value : p_ == o.p_; }

private:
    friend class BoxBatch<T>;
    struct Node {
        std::atomic<std::size_t> refs;
        T value;
    };
    void release() noexcept {
        if (p_ && p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p_;
    }

    Node* p_ = nullptr;
};

// Holders of Box values made and dropped in runs, for loops over many commands sharing one value: the
// count of a value changes once per run (references taken ahead in growing steps, and those not handed
// out or dropped into the batch given back when the run ends) instead of by one locked operation per
// holder.  A locked operation waits for every store still in flight, and holders freed on several
// threads at once contend for the one count.  The values held stay alive until settle() or the
// batch's end; the counts are exact again from then on.  One thread's.
template <class T>
class BoxBatch {
public:
    BoxBatch() = default;
    BoxBatch(const BoxBatch&) = delete;
    BoxBatch& operator=(const BoxBatch&) = delete;
    ~BoxBatch() { settle(); }

    // Another holder of b's value (none for none).
    Box<T> share(const Box<T>& b) {
        Box<T> out;
        if (!b.p_) return out;
        if (b.p_ != p_) begin(b.p_);
        if (held_ == 0) {
            step_ = step_ < k_max_step ? 2 * step_ : k_max_step;
            p_->refs.fetch_add(step_, std::memory_order_relaxed);
            held_ = step_;
        }
        --held_;
        out.p_ = p_;
        return out;
    }
    // Empties `b`, its reference kept by the batch until the run ends.
    void drop(Box<T>& b) noexcept {
        if (!b.p_) return;
        if (b.p_ != p_) begin(b.p_);
        ++held_;
        b.p_ = nullptr;
    }
    // Gives back the references held; the value is freed when they were the last.
    void settle() noexcept {
        if (p_ && held_ && p_->refs.fetch_sub(held_, std::memory_order_acq_rel) == held_) delete p_;
        p_ = nullptr;
        held_ = 0;
        step_ = 1;
    }

private:
    static constexpr std::size_t k_max_step = std::size_t{1} << 12;
    void begin(typename Box<T>::Node* p) noexcept {
        settle();
        p_ = p;
    }

    typename Box<T>::Node* p_ = nullptr;
    std::size_t held_ = 0;  // references to *p_ the batch owns, not attached to a holder
    std::size_t step_ = 1;
};

// ---- moving commands --------------------------------------------------------------------------

struct MoveTo {
    bool operator==(const MoveTo&) const = default;
};
struct LineTo {
    bool operator==(const LineTo&) const = default;
};

// Offset from the arc's start point (the previous moving command's end) to its centre.
struct ArcData {
    double i = 0, j = 0;
    bool clockwise = false;
    bool operator==(const ArcData&) const = default;
};
struct ArcTo {
    Box<ArcData> data;
    bool operator==(const ArcTo&) const = default;
};

struct BezierData {
    Point3 control1, control2;
    bool operator==(const BezierData&) const = default;
};
struct BezierTo {
    Box<BezierData> data;
    bool operator==(const BezierTo&) const = default;
};

struct QuadraticBezierTo {
    Point3 control;
    bool operator==(const QuadraticBezierTo&) const = default;
};

// One power value per step along the scan line: 0 off, 255 full power.
using PowerValues = SharedArray<std::uint8_t>;
struct ScanTo {
    PowerValues power_values;
    bool operator==(const ScanTo&) const = default;
};

// ---- state commands ---------------------------------------------------------------------------

enum class StateKind : std::uint8_t {
    SetPower = 0,       // f64, power fraction
    SetFeedRate = 1,    // i32, mm/min
    SetRapidRate = 2,   // i32, mm/min
    Dwell = 3,          // f64, milliseconds
    SetHead = 4,        // text, head UID
    SetFrequency = 5,   // i32, Hz
    SetPulseWidth = 6,  // f64, microseconds
    SetSpindleRpm = 7,  // u32
    SetCoolant = 8,     // CoolantMode
    SetAirAssist = 9,   // AirAssistMode
    SetHeadCoolant = 10,  // HeadCoolantMode
    SetPowerMode = 11,  // PowerMode
    Custom = 12,        // text, one raw machine-code line
};
inline constexpr int k_state_kinds = 13;

// The code of a state command of each kind.
CommandType command_type(StateKind k);

struct StateCommand {
    StateKind kind = StateKind::SetPower;
    union Value {
        double f64;
        std::int32_t i32;
        std::uint32_t u32;
        std::uint8_t mode;
    } value{.f64 = 0.0};
    SharedText text;  // SetHead and Custom only

    static StateCommand set_power(double v) { return number(StateKind::SetPower, v); }
    static StateCommand set_feed_rate(std::int32_t v) { return integer(StateKind::SetFeedRate, v); }
    static StateCommand set_rapid_rate(std::int32_t v) { return integer(StateKind::SetRapidRate, v); }
    static StateCommand dwell(double ms) { return number(StateKind::Dwell, ms); }
    static StateCommand set_head(SharedText uid) { return with_text(StateKind::SetHead, std::move(uid)); }
    static StateCommand set_frequency(std::int32_t v) { return integer(StateKind::SetFrequency, v); }
    static StateCommand set_pulse_width(double v) { return number(StateKind::SetPulseWidth, v); }
    static StateCommand set_spindle_rpm(std::uint32_t v) {
        StateCommand c{StateKind::SetSpindleRpm};
        c.value.u32 = v;
        return c;
    }
    static StateCommand set_coolant(CoolantMode m) { return with_mode(StateKind::SetCoolant, static_cast<std::uint8_t>(m)); }
    static StateCommand set_air_assist(AirAssistMode m) { return with_mode(StateKind::SetAirAssist, static_cast<std::uint8_t>(m)); }
    static StateCommand set_head_coolant(HeadCoolantMode m) {
        return with_mode(StateKind::SetHeadCoolant, static_cast<std::uint8_t>(m));
    }
    static StateCommand set_power_mode(PowerMode m) { return with_mode(StateKind::SetPowerMode, static_cast<std::uint8_t>(m)); }
    static StateCommand custom(SharedText line) { return with_text(StateKind::Custom, std::move(line)); }

    // Stores the value into the one field of `s` this kind sets (Custom sets none).
    void apply_to(State& s) const;

    bool operator==(const StateCommand& o) const;

private:
    static StateCommand number(StateKind k, double v) {
        StateCommand c{k};
        c.value.f64 = v;
        return c;
    }
    static StateCommand integer(StateKind k, std::int32_t v) {
        StateCommand c{k};
        c.value.i32 = v;
        return c;
    }
    static StateCommand with_mode(StateKind k, std::uint8_t m) {
        StateCommand c{k};
        c.value.mode = m;
        return c;
    }
    static StateCommand with_text(StateKind k, SharedText t) {
        StateCommand c{k};
        c.text = std::move(t);
        return c;
    }
};

// ---- marker commands --------------------------------------------------------------------------

enum class MarkerKind : std::uint8_t {
    JobStart = 0,
    JobEnd = 1,
    LayerStart = 2,       // text, layer UID
    LayerEnd = 3,         // text, layer UID
    WorkpieceStart = 4,   // text, workpiece UID
    WorkpieceEnd = 5,     // text, workpiece UID
    OpsSectionStart = 6,  // section type, raster mode, workpiece UID (optional text)
    OpsSectionEnd = 7,    // section type, raster mode; no text
    StateBlockStart = 8,  // optional text, the block's name
    StateBlockEnd = 9,
};
inline constexpr int k_marker_kinds = 10;

// The code of a marker command: 100 + kind.
constexpr CommandType command_type(MarkerKind k) { return static_cast<CommandType>(100 + static_cast<int>(k)); }

struct Marker {
    MarkerKind kind = MarkerKind::JobStart;
    SectionType section_type = SectionType::VECTOR_OUTLINE;  // section markers only
    std::uint8_t raster_mode = 0;                            // section markers only; 0 = none
    SharedText text;                                         // null = none

    static Marker of(MarkerKind k, SharedText text = {}) { return {k, SectionType::VECTOR_OUTLINE, 0, std::move(text)}; }
    static Marker section_start(SectionType t, std::optional<RasterMode> m, SharedText workpiece_uid) {
        return {MarkerKind::OpsSectionStart, t, raster_byte(m), std::move(workpiece_uid)};
    }
    static Marker section_end(SectionType t, std::optional<RasterMode> m) {
        return {MarkerKind::OpsSectionEnd, t, raster_byte(m), {}};
    }
    std::optional<RasterMode> raster() const { return raster_mode_from_byte(raster_mode); }

    bool operator==(const Marker&) const = default;

private:
    static std::uint8_t raster_byte(std::optional<RasterMode> m) { return m ? static_cast<std::uint8_t>(*m) : 0; }
};

// ---- the command ------------------------------------------------------------------------------

// The variant of a command; its index is the tag (MoveTo 0 … Marker 7).
using OpCategory = std::variant<MoveTo, LineTo, ArcTo, BezierTo, QuadraticBezierTo, ScanTo, StateCommand, Marker>;

enum class OpTag : std::uint8_t {
    MoveTo = 0,
    LineTo = 1,
    ArcTo = 2,
    BezierTo = 3,
    QuadraticBezierTo = 4,
    ScanTo = 5,
    State = 6,
    Marker = 7,
};

// Position of one extra machine axis at the end of a command.
struct AxisValue {
    Axis axis;
    double value = 0;
    bool operator==(const AxisValue&) const = default;
};
// Shared between copies of a command and replaced whole, never changed in place; null means none
// (distinct from an empty list).
using ExtraAxes = SharedArray<AxisValue>;

inline ExtraAxes make_extra_axes(std::span<const AxisValue> values) { return ExtraAxes::copy_of(values); }

struct OpNode {
    OpCategory category;
    // End point of a moving command; the origin for state and marker commands.
    Point3 end;
    // Snapshot of the machine state in effect at this command; shared with copies of the command.
    Box<State> state;
    ExtraAxes extra_axes;

    // The factories are defined beside the record's other members: a body here would have every unit
    // that includes this header build the variant's constructors for each of them.
    static OpNode move_to(Point3 end, ExtraAxes extra = {});
    static OpNode line_to(Point3 end, ExtraAxes extra = {});
    static OpNode arc_to(Point3 end, double i, double j, bool clockwise, ExtraAxes extra = {});
    static OpNode bezier_to(Point3 control1, Point3 control2, Point3 end, ExtraAxes extra = {});
    static OpNode quadratic_bezier_to(Point3 control, Point3 end, ExtraAxes extra = {});
    // Takes over `power_values` as the command's shared powers.
    static OpNode scan_to(Point3 end, PowerValues power_values, ExtraAxes extra = {});
    static OpNode scan_to(Point3 end, std::span<const std::uint8_t> power_values, ExtraAxes extra = {});
    static OpNode state_command(StateCommand c);
    static OpNode marker(Marker m);

    // Replaces the snapshot by a copy of `s`.
    void set_state(const State& s) { state = Box<State>(s); }
    // Replaces the snapshot by `s`, shared with its other holders.
    void set_state(Box<State> s) { state = std::move(s); }
    void clear_state() { state.reset(); }
    // Replaces the extra-axis list; other commands sharing the old one keep it.
    void set_extra_axes(ExtraAxes extra) { extra_axes = std::move(extra); }

    OpTag tag() const { return static_cast<OpTag>(category.index()); }
    CommandType command_type() const;
    // MOVING for tags 0 to 5, STATE for 6, MARKER for 7; agrees with category(command_type()).
    CommandCategory command_category() const {
        const auto t = category.index();
        return t <= 5 ? CommandCategory::MOVING : t == 6 ? CommandCategory::STATE : CommandCategory::MARKER;
    }
    bool is_moving() const { return category.index() <= 5; }

    bool operator==(const OpNode&) const = default;
};

// The pose of a tool: position and heading, the direction of travel in the XY plane in radians
// (atan2 of its y and x components).
struct ToolPose {
    Point3 pos;
    double heading = 0;
    bool operator==(const ToolPose&) const = default;
};

}  // namespace kelvane::ops
