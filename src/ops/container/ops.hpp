#pragma once
// The toolpath value: an ordered sequence of commands (OpNode) that assemblers build command by
// command, transformers rewrite and encoders read.
//
// Copies share one command list (an atomic reference count, so copies may live on different threads);
// every operation that changes the list first makes it exclusive to its Ops, copying it only when
// another Ops still holds it.  The only lock is the mutex of the time cache; a change of the command
// list sets the cache's stale mark (an atomic flag, read by the time queries under the lock).
//
// The container stores what callers pass: no clamping or validation of powers, rates or coordinates.
// The one check is the pairing of section type and raster mode on section markers.
//
// Non-const members need exclusive access to the Ops; const members may run on several threads at once.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error.hpp"
#include "ops/container/node_buffer.hpp"
#include "ops/types.hpp"

namespace kelvane::image::scan {
enum class ScanMode : std::uint8_t;
}

namespace kelvane::geo {
struct Geometry;
struct Matrix4;
}  // namespace kelvane::geo

namespace kelvane::ops::convert {
struct VertexArrays;
struct SceneSpec;
struct CompiledSceneData;
}  // namespace kelvane::ops::convert

namespace kelvane::ops::container {

// The three parameters of a time estimate: default feed and rapid rates (mm/min) and the acceleration
// (mm/s²).  Equal only when each value compares equal, so a NaN never matches.
struct TimeParams {
    double default_feed_rate = 0;
    double default_rapid_rate = 0;
    double acceleration = 0;
    bool operator==(const TimeParams& o) const {
        return default_feed_rate == o.default_feed_rate && default_rapid_rate == o.default_rapid_rate &&
               acceleration == o.acceleration;
    }
};

// The cached cumulative time index of an Ops (entry i: seconds elapsed once command i has run), the
// total at its last rebuild and the parameters it was built with.  `dirty` says the command list may
// have changed since.  The index is an immutable shared array, so copying a cache costs O(1).
struct TimeCache {
    std::atomic<bool> dirty{true};
    double cached_time = 0.0;
    SharedArray<double> index;
    std::optional<TimeParams> params;

    TimeCache() = default;
    TimeCache(const TimeCache& o)
        : dirty(o.dirty.load(std::memory_order_acquire)), cached_time(o.cached_time), index(o.index), params(o.params) {}
    TimeCache& operator=(const TimeCache& o) {
        dirty.store(o.dirty.load(std::memory_order_acquire), std::memory_order_release);
        cached_time = o.cached_time;
        index = o.index;
        params = o.params;
        return *this;
    }
};

// The time cache of one Ops with its mutex held; released when this goes out of scope.
class LockedTimeCache {
public:
    LockedTimeCache(std::mutex& m, const TimeCache& c) : lock_(m), cache_(&c) {}
    const TimeCache& operator*() const { return *cache_; }
    const TimeCache* operator->() const { return cache_; }

private:
    std::unique_lock<std::mutex> lock_;
    const TimeCache* cache_;
};

// The reference-counted command list behind an Ops.  A null handle is the empty list.
class CommandList {
public:
    CommandList() = default;
    CommandList(const CommandList& o) noexcept : b_(o.b_) {
        if (b_) b_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    CommandList(CommandList&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
    CommandList& operator=(CommandList o) noexcept {
        std::swap(b_, o.b_);
        return *this;
    }
    ~CommandList() { release(); }

    std::span<const OpNode> view() const {
        if (!b_) return {};
        return {b_->items.data(), b_->items.size()};
    }
    std::size_t size() const { return b_ ? b_->items.size() : 0; }
    // Holders of the list (0 for the empty handle).
    std::size_t use_count() const { return b_ ? b_->refs.load(std::memory_order_acquire) : 0; }
    bool shares_with(const CommandList& o) const { return b_ && b_ == o.b_; }

    // The commands, writable and held by this handle alone: a list another handle still holds is copied
    // first (the others keep the old one).  When `extra` is not 0 the result has room for that many more
    // commands, grown at most once (geometrically).  Out of memory throws std::bad_alloc.
    NodeBuffer& make_exclusive(std::size_t extra = 0);

private:
    struct Block {
        std::atomic<std::size_t> refs{1};
        NodeBuffer items;
    };
    void release() noexcept {
        if (b_ && b_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b_;
        b_ = nullptr;
    }
    Block* b_ = nullptr;
};

class Ops;
Ops operator+(const Ops& a, const Ops& b);
Ops operator*(const Ops& a, std::size_t n);

class Ops {
public:
    // Empty, last_move_to at the origin, a stale time cache.
    Ops() = default;
    // Shares the command list, copies last_move_to and the time cache (under the source's lock).
    Ops(const Ops& o);
    Ops(Ops&& o) noexcept;
    Ops& operator=(const Ops& o);
    Ops& operator=(Ops&& o) noexcept;
    ~Ops() = default;

    // A new Ops sharing the command list and last_move_to of `o`, with a fresh time cache of its own.
    static Ops sharing(const Ops& o);

    // ---- reading ----------------------------------------------------------------------------------
    std::span<const OpNode> commands() const { return commands_.view(); }
    const OpNode& operator[](std::size_t i) const { return commands_.view()[i]; }
    std::size_t size() const { return commands_.size(); }
    bool empty() const { return commands_.size() == 0; }
    const Point3& last_move_to() const { return last_move_to_; }
    // Never marks the time cache.
    void set_last_move_to(Point3 p) { last_move_to_ = p; }
    // The commands, writable and held by this Ops alone (a list another Ops still holds is copied first).
    // Valid until the next change of the list.  Marks nothing: a caller that changes them marks the time
    // cache stale (invalidate_time_cache).
    std::span<OpNode> edit_commands() {
        if (empty()) return {};
        NodeBuffer& list = commands_.make_exclusive();
        return {list.data(), list.size()};
    }
    // Whether this Ops holds the same command list as `o` (a copy not yet changed).
    bool shares_commands_with(const Ops& o) const { return commands_.shares_with(o.commands_); }
    // Commands × the size of a command record, plus every scan-line power byte (shared buffers counted in
    // full, spare capacity not at all).
    std::size_t heap_size() const;

    // ---- moving commands (an empty `extra` handle: no extra-axis list) --------------------------------
    // Sets last_move_to to the end point, then appends the MoveTo.
    void move_to(double x, double y, double z, ExtraAxes extra = {});
    void line_to(double x, double y, double z, ExtraAxes extra = {});
    // move_to the first point (when move_first, else line_to) and line_to each further one, as one run.
    void append_polyline(std::span<const Point3> points, bool move_first);
    // (i, j): the centre's offset from the start point (the previous moving command's end).
    void arc_to(double x, double y, double i, double j, bool clockwise, double z, ExtraAxes extra = {});
    void bezier_to(Point3 control1, Point3 control2, Point3 end, ExtraAxes extra = {});
    void quadratic_bezier_to(Point3 control, Point3 end, ExtraAxes extra = {});
    // Takes over the power bytes.
    void scan_to(double x, double y, double z, PowerValues power_values, ExtraAxes extra = {});

    // ---- state commands ---------------------------------------------------------------------------
    // Does not mark the time cache: a SetPower takes no time, and a cache whose index length differs
    // from the command count is rebuilt anyway.
    void set_power(double power);
    void set_feed_rate(std::int32_t mm_per_min);
    void set_rapid_rate(std::int32_t mm_per_min);
    void dwell(double duration_ms);
    void set_head(std::string_view head_uid);
    void set_frequency(std::int32_t hz);
    void set_pulse_width(double microseconds);
    void set_spindle_rpm(std::uint32_t rpm);
    void set_coolant(CoolantMode m);
    void set_air_assist(AirAssistMode m);
    void set_head_coolant(HeadCoolantMode m);
    void set_power_mode(PowerMode m);
    // One raw machine-code line.
    void custom(std::string_view text);

    // ---- markers ----------------------------------------------------------------------------------
    void job_start();
    void job_end();
    void layer_start(std::string_view layer_uid);
    void layer_end(std::string_view layer_uid);
    void workpiece_start(std::string_view workpiece_uid);
    void workpiece_end(std::string_view workpiece_uid);
    // InvalidCommand for a RASTER_FILL section without a raster mode or a VECTOR_OUTLINE section with one;
    // then nothing is appended.  The workpiece UID is always stored (possibly empty).
    Status ops_section_start(SectionType type, std::string_view workpiece_uid, std::optional<RasterMode> mode);
    Status ops_section_end(SectionType type, std::optional<RasterMode> mode);
    // The commands between a section start and its end, in place: the list gains the two markers without
    // being copied (unless another Ops shares it).  Refused as ops_section_start refuses, nothing changed.
    Status ops_section_wrap(SectionType type, std::string_view workpiece_uid, std::optional<RasterMode> mode);
    void state_block_start(std::optional<std::string_view> name);
    void state_block_end();

    // ---- single commands from another sequence ----------------------------------------------------
    // Append a copy of source's command `idx` (snapshot copied; powers, texts and extra axes shared);
    // last_move_to is unchanged.  False, with nothing touched, when idx is not below source's length.
    [[nodiscard]] bool copy_command_from(const Ops& source, std::size_t idx);
    [[nodiscard]] bool transfer_command_from(const Ops& source, std::size_t idx);

    // ---- whole sequences --------------------------------------------------------------------------
    // Appends a copy of every command of `other`; an empty `other` returns at once (nothing marked).
    void extend(const Ops& other);
    // Room for `extra` more commands, so appending them does not grow the list again.  A count that
    // cannot be held throws std::bad_alloc with the commands unchanged.
    void reserve(std::size_t extra) {
        if (extra) commands_.make_exclusive(extra);
    }
    // Appends `n` commands made in place by make(to), which constructs the n raw records from `to` on
    // (on any thread) or throws with none of them left constructed; then nothing is appended.
    // last_move_to is unchanged.
    template <class Make>
    void append_made(std::size_t n, Make&& make) {
        if (n == 0) return;
        commands_.make_exclusive(n).append_made(n, make);
        mark_stale();
    }
    // The commands of `source`, and its last_move_to.
    void replace_with(const Ops& source);
    // The commands of `source`; last_move_to is kept.
    void replace_all(const Ops& source);
    // Commands [start, end) as a new Ops; empty when start >= end or end exceeds the length.
    Ops extract_range(std::size_t start, std::size_t end) const;
    // Appends copies of source's commands [start, end) (source may be this Ops); nothing when
    // start >= end or end exceeds source's length.  last_move_to is unchanged.
    void extend_range(const Ops& source, std::size_t start, std::size_t end);
    // ---- edits by visitor (container/visit.cpp) ------------------------------------------------------
    // visit(node) on each moving command in order, the list held by this Ops alone.  However the walk
    // ends (an exception from `visit` passes, the commands visited so far changed), the time cache is
    // marked stale.
    void edit_moving(const std::function<void(OpNode& node)>& visit);
    // Each layer (a LAYER_START up to its LAYER_END, or the end) handed to replace(uid, layer), whose
    // result takes its place.  However the walk ends (an exception from `replace` passes), the layers
    // replaced so far stay replaced, the rest is unchanged and the time cache is marked stale.
    // last_move_to is kept.
    void replace_layers(const std::function<Ops(std::string_view uid, Ops layer)>& replace);
    // Every command that is not a state command, as a new Ops.
    Ops without_state() const;
    // The same as the copy constructor.
    Ops copy() const { return *this; }
    // Removes every command; last_move_to is kept.
    void clear();
    // Appends one command as it is (a MoveTo does not change last_move_to).
    void push_command(OpNode node) { push_marked(std::move(node)); }
    // Keeps the first `len` commands; nothing when len >= size().  last_move_to is kept.
    void truncate(std::size_t len);

    // ---- power and state --------------------------------------------------------------------------
    // SetPower values capped at max_power clamped into [0, 1] (a NaN on either side yields the other);
    // scan bytes capped at round(p × 255) (0 for a NaN cap).  Snapshots are untouched; scan bytes shared
    // with other commands or sequences are copied before they change.
    void cap_power(double max_power);
    // Appends SetPower (always, without marking the cache), then feed rate, rapid rate, spindle rpm,
    // coolant, air assist, head coolant, power mode, frequency, pulse width and head, each when present.
    // dwell_ms is never emitted.
    void apply_state(const State& state);
    // Every moving command gets a snapshot of the running state at it (state commands applied in order);
    // markers keep whatever snapshot they carry.  Does not mark the cache.
    void preload_state();
    // preload_state, returning the snapshots it replaced, one per moving command in order, for
    // restore_moving_states.
    [[nodiscard]] std::vector<Box<State>> preload_state_saving();
    // Puts back the snapshots preload_state_saving returned (on the list it left, unchanged since).
    void restore_moving_states(std::vector<Box<State>>&& saved) noexcept;
    // Every moving command gets a copy of `state`.  Does not mark the cache.
    void set_state_on_moving(const State& state);
    // Replaces the snapshot of command `idx`; false, with nothing touched, when idx is not below the length.
    [[nodiscard]] bool set_state_at(std::size_t idx, const State& state);
    // The same with the snapshot `state` shared (it is copied on write), not copied.
    [[nodiscard]] bool share_state_at(std::size_t idx, const Box<State>& state);
    // The same, taking over the holder `state`.
    [[nodiscard]] bool share_state_at(std::size_t idx, Box<State>&& state);
    // The running state after commands 0 … idx (inclusive; walks at most the whole list).
    State state_at(std::size_t idx) const;
    // Applies one command to a running state: only state commands change it (Custom does not).
    static void apply_state_at(State& state, const OpNode& command);

    // ---- per-index queries (idx below the length) --------------------------------------------------
    CommandType command_type(std::size_t idx) const { return (*this)[idx].command_type(); }
    CommandCategory category(std::size_t idx) const { return (*this)[idx].command_category(); }
    // LineTo, ArcTo, BezierTo, QuadraticBezierTo and ScanTo.
    bool is_cutting(std::size_t idx) const;
    // A copy of a ScanTo's power bytes; empty for any other command.
    std::vector<std::uint8_t> scanline_data(std::size_t idx) const;
    // Replaces the command's extra-axis list by a new one holding `extra`; does not mark the cache.
    // False, with nothing touched, when idx is not below the length.
    [[nodiscard]] bool set_extra_axes(std::size_t idx, std::span<const AxisValue> extra);

    // ---- extents (extents.cpp; XY only, z never enters) --------------------------------------------
    // Extends (x_min, y_min, x_max, y_max) by one command from `start` to `end`: both points, curve
    // control points, and for an arc its circle's box when it returns to its start, else its arc bounds.
    static void update_cut_extremes(double& x_min, double& y_min, double& x_max, double& y_max, const OpNode& command,
                                    geo::Point2 start, geo::Point2 end);
    // The path's rectangle: cutting moves from the origin, or with travel every move from last_move_to.
    std::optional<geo::Rect> rect(bool include_travel) const;
    // The rectangle of what receives power: cutting moves after a positive SetPower, and scan lines from
    // the start of their first powered byte to the end of their last.
    std::optional<geo::Rect> powered_rect() const;
    // (min_x, min_y, width, height) of the scan lines at their visual end points; NaNs are ignored.
    std::optional<geo::Rect> scanline_bbox() const;
    // A copy whose moving commands take the first of the A, B, C, U, Y extra values as their Y.
    Ops bake_visual_positions() const;
    // The visual end point of a command (see bake_visual_positions).
    static Point3 visual_end(const OpNode& command);

    // ---- time (time.cpp; seconds, lengths in the XY plane) -----------------------------------------
    // Total time; 0.0 when empty.  Uses no cache and takes no lock.
    double estimate_time(double default_feed_rate, double default_rapid_rate, double acceleration) const;
    // One duration per command.  Uses no cache and takes no lock.
    std::vector<double> estimate_command_times(double default_feed_rate, double default_rapid_rate,
                                               double acceleration) const;
    // The cache, locked, with an index valid for these parameters (rebuilt unless it is clean, was built
    // with equal parameters and has one entry per command).
    LockedTimeCache ensure_time_index(double default_feed_rate, double default_rapid_rate,
                                      double acceleration) const;
    // The cache, locked, as it is.
    LockedTimeCache lock_time_cache() const { return {time_mutex_, time_cache_}; }
    // A copy of the cumulative index (rebuilt when needed).
    std::vector<double> build_cumulative_time_index(double default_feed_rate, double default_rapid_rate,
                                                    double acceleration) const;
    // Entry idx of the index; the total at or beyond its end; 0.0 when empty.
    double get_cumulative_time_at(std::size_t idx, double default_feed_rate, double default_rapid_rate,
                                  double acceleration) const;
    // The largest i with index[i] <= t, clamped to the last index; 0 when empty, before the first
    // completion or for a NaN t.
    std::size_t find_index_at_time(double t, double default_feed_rate, double default_rapid_rate,
                                   double acceleration) const;
    // Marks the cache stale (under its lock); the index and parameters stay until the next rebuild.
    void invalidate_time_cache() const;

    // ---- other forms (convert/geometry.cpp, convert/dump.cpp) ---------------------------------------
    // Moves, lines, arcs and cubics as Geometry commands, an arc about (i, j, 0) with normal (0, 0, ∓1)
    // (clearing uniform_scalable); last_move_to the end of the last MoveTo, else the origin.  Scan lines,
    // quadratic curves, state and marker commands are left out.
    geo::Geometry to_geometry() const;
    // One moving command per Geometry command through the builders: an arc keeps its offset's x and y
    // and is clockwise when its normal's z is negative.  last_move_to is the geometry's.
    static Ops from_geometry(const geo::Geometry& geometry);
    // The state's commands (apply_state) when given, then a MoveTo to the first point and LineTo to the
    // rest, or with move_first false a LineTo to every point.
    static Ops from_polyline(std::span<const Point3> points, bool move_first, const State* state);
    // ---- raster toolpaths from images (convert/image.cpp) -----------------------------------------------
    // Row-major byte images (row 0 at the top, non-zero = set) as parallel scan lines on the global line
    // grid: output y is up from the image's lower-left corner (y_out = rows / py − y_image), and a line
    // of odd grid index runs backwards.  Per run of set pixels (SEGMENTED) or per line from its first to
    // its last set pixel (FULL_SWEEP) a MoveTo and a cut that covers the end pixels' whole footprint.
    // from_mask_scan cuts ScanTo at z 0 with one byte round(step_power × 255) per set pixel (zeros in
    // the gaps), each powered stretch shortened at both ends by the dot width; from_mask_lines cuts LineTo
    // at z, or in FULL_SWEEP a ScanTo with bytes 255 and 0.  Empty for an empty mask, a mask shorter
    // than rows × cols, or an interval or density that is not positive and finite, or an angle or offset
    // that is not finite.
    static Ops from_mask_scan(std::span<const std::uint8_t> mask, std::size_t rows, std::size_t cols,
                              image::scan::ScanMode scan_mode, geo::Point2 pixels_per_mm, double offset_x_mm,
                              double offset_y_mm, double line_interval_mm, double step_power, double angle,
                              double dot_width_correction_mm);
    static Ops from_mask_lines(std::span<const std::uint8_t> mask, std::size_t rows, std::size_t cols,
                               image::scan::ScanMode scan_mode, geo::Point2 pixels_per_mm, double offset_x_mm,
                               double offset_y_mm, double line_interval_mm, double z, double angle);
    // Power-modulated scans of a grayscale image over the pixels of non-zero alpha (same size as gray):
    // per pixel the power byte of image::scan::compute_power_values, per run (SEGMENTED) or per line from
    // first to last powered pixel (FULL_SWEEP) a MoveTo and a ScanTo at z 0, trimmed by the dot width and
    // resampled at sample_interval_mm when that is coarser than 1.5 pixel steps.  A one-pixel run is a
    // one-byte scan over its footprint.
    static Ops from_power_modulated_image(std::span<const std::uint8_t> gray, std::span<const std::uint8_t> alpha,
                                          std::size_t rows, std::size_t cols, geo::Point2 pixels_per_mm,
                                          double offset_x_mm, double offset_y_mm, double line_interval_mm,
                                          double sample_interval_mm, double min_power, double max_power,
                                          double step_power, std::size_t num_power_levels, double angle,
                                          image::scan::ScanMode scan_mode, double dot_width_correction_mm);
    // Depth passes of a grayscale image: pixel depth level d = ceil((255 − gray) / 255 × N); pass k (1..N)
    // is from_mask_lines of the pixels with d ≥ k at z = −z_step_down × (k − 1), turned by
    // angle_increment × (k − 1).  Passes without a pixel are left out; in level order.
    static std::vector<Ops> multi_pass_ops(std::span<const std::uint8_t> gray, std::size_t rows, std::size_t cols,
                                           std::size_t num_depth_levels, geo::Point2 pixels_per_mm,
                                           double offset_x_mm, double offset_y_mm, double line_interval_mm,
                                           double z_step_down, double angle, double angle_increment,
                                           image::scan::ScanMode scan_mode);
    // The passes of multi_pass_ops one after another.
    static Ops from_multi_pass_image(std::span<const std::uint8_t> gray, std::size_t rows, std::size_t cols,
                                     std::size_t num_depth_levels, geo::Point2 pixels_per_mm, double offset_x_mm,
                                     double offset_y_mm, double line_interval_mm, double z_step_down, double angle,
                                     double angle_increment, image::scan::ScanMode scan_mode);
    // "Ops { len: n }" and one line per command: "  [i] TYPE_NAME", for moving commands
    // " end=(x,y,z)", for arcs " arc=(i=..,j=..,cw=true|false)", for cubics
    // " bezier=(control1=(x,y),control2=(x,y))"; every line ends with a line feed.  Numbers have three
    // decimals, rounded half to even on the exact binary value; non-finite ones are inf, -inf and NaN.
    std::string format_dump() const;
    // The power texture (convert/texture.cpp): width_px × height_px bytes, row 0 at the top, each the
    // largest ScanTo power byte painted on it; origin_mm is the image's lower-left corner.  The pen follows
    // the end of every moving command, so a ScanTo starts where the previous moving command ends.  A
    // negative radius counts as 0.  Errors: "texture size must not be negative: {W}x{H}" and, for 2^31
    // pixels or more, "texture too large: {W}x{H}".
    Result<std::vector<std::uint8_t>> to_texture(std::int32_t width_px, std::int32_t height_px,
                                                 std::int32_t radius_px, geo::Point2 px_per_mm,
                                                 geo::Point2 origin_mm) const;
    // The vertex arrays (convert/vertex_arrays.cpp): MoveTo after the first gives a travel segment; lines,
    // arcs (0.1 mm), cubics and quadratics (as their equivalent cubic, squared flatness 1e-4) give cut
    // segments, powered while the last SetPower is above zero; a ScanTo gives its zero-power runs.  Every
    // moving command moves the current point to its end; before any it is the origin.
    ::kelvane::ops::convert::VertexArrays to_vertex_arrays() const;
    // The 3D preview scene (convert/scene.cpp): the flat and rotary render groups with per-command
    // playback offsets, and one record per closed layer.  Never fails; out of memory throws std::bad_alloc.
    convert::CompiledSceneData compile_scene_3d(const convert::SceneSpec& spec) const;

    // ---- whole-sequence edits (transform/edit_affine.cpp, edit_linearize.cpp, edit_split.cpp) ---------
    // Every point and last_move_to through `m` (extra axes never); arcs kept under a uniform matrix (equal
    // XY column lengths, perpendicular columns; the flag flipped when mirrored), else replaced by LineTo
    // commands at 0.1 mm, each with the arc's snapshot and extra axes.  Other Ops sharing the list keep
    // the old points; a longer result is reserved whole first (an impossible count throws std::bad_alloc
    // with this Ops unchanged).  Scan powers stay shared; marks the cache.
    void transform(const geo::Matrix4& m);
    void translate(double dx, double dy, double dz);
    // translate of the commands from index `first` on, in place, with the same arithmetic; last_move_to
    // untouched.
    void translate_from(std::size_t first, double dx, double dy, double dz);
    // Counter-clockwise by angle_deg about (cx, cy); z untouched.
    void rotate(double angle_deg, double cx, double cy);
    // The points of each command minus the offset of the layer it lies in: the first entry of
    // `layer_offsets` whose uid equals the LayerStart's text, else `default_offset` (also outside layers).
    // In place; last_move_to untouched; marks the cache.
    void translate_layers(Point3 default_offset, std::span<const std::pair<std::string, Point3>> layer_offsets);
    // The rectangle about the cut extremes at z 0 (after an optional SetPower and SetFeedRate, the rate
    // truncated and saturated into 32 bits, NaN 0); empty when nothing cuts.
    Ops get_frame(std::optional<double> power, std::optional<double> feed_rate) const;

    // Moving commands as straight moves through linearize_node_into; last_move_to untouched.  Produced
    // commands carry the source's extra axes and no snapshot; the rest are copied whole.
    // linearize_all: every moving command, from the end of the first MoveTo anywhere (else the origin).
    void linearize_all();
    // Only arcs, from the origin.
    void linearize_arcs();
    // Only cubic and quadratic Béziers, from the origin.
    void linearize_curves();
    // Command idx started at `start` as straight moves; nullopt when idx is not below the length.
    std::optional<Ops> linearize(std::size_t idx, Point3 start) const;
    // Smooths every sub-path of a MoveTo and LineTo commands with the corner-keeping Gaussian filter
    // (amount 0 to 100, wider above; corners sharper than the threshold in degrees stay), after
    // replacing arcs by lines; every other command is moved over unchanged.  The rebuilt paths carry no
    // snapshot and no extra axes.  Amount 0 changes nothing.
    void smooth(std::uint32_t amount, double corner_angle_threshold);

    // Copies of the commands at `indices`, in order (repeats copied again); nullopt, with nothing built,
    // when an index is not below the length.
    std::optional<Ops> sub_ops(std::span<const std::size_t> indices) const;
    // One Ops per sub-path (every MoveTo but the first starts one).
    std::vector<Ops> split_into_subpaths() const;
    // Pieces cut at each start marker of `start_type` and closed after the first matching end marker;
    // their concatenation is this Ops.  InvalidCommand "split_at: {} is not a paired start marker" for a
    // type other than JOB_START, LAYER_START, WORKPIECE_START, OPS_SECTION_START.
    Result<std::vector<Ops>> split_at(CommandType start_type) const;
    // The moving commands traversed backwards (state and markers dropped); a copy when none moves.
    Ops flip_ops() const;
    // Moving command `cur` of a reversed path, taken backwards to `target` (the end of the moving command
    // before it), with cur's extra axes and snapshot: what flip_ops writes for it.
    static OpNode reversed_command(const OpNode& cur, Point3 target);
    // Runs of commands whose snapshots agree on coolant, air assist and head coolant; each marker alone;
    // a command without a snapshot alone.
    std::vector<Ops> group_by_auxiliary_state() const;

    // ---- clipping by position (transform/clip.cpp) ---------------------------------------------------
    // A point is inside the regions when it lies in or on at least one polygon (no winding: a polygon
    // meant as a hole adds to the inside).  Curves are cut as the straight moves of linearize_node;
    // moves are created only where kept pieces do not meet; state and marker commands are kept;
    // last_move_to becomes the end of the new list's last MoveTo (kept when there is none).
    // Keeps what lies inside; polygons of fewer than 3 points are dropped first.  `tolerance` has no
    // effect (the cuts follow linearize_node's fixed tolerances).
    void clip_to_regions(std::span<const geo::Polygon> regions, double tolerance);
    // Removes what lies inside; the polygons are used as given.
    void subtract_regions(std::span<const geo::Polygon> regions);
    // What lies inside the rectangle (boundary included), as a new Ops; this one is unchanged.
    Ops clip_rect(const geo::Rect& rect) const;
    // Cuts a gap of `width` centred on the point of the path nearest (x, y) into the contour holding it,
    // which comes out as straight moves.  False, with nothing changed, when width <= 1e-6, a value is not
    // finite, no line, arc or cubic lies within 2 × width, or the contour has no two vertices.
    bool clip_at(double x, double y, double width);
    // The crop: as clip_to_regions, but an arc or cubic wholly inside passes whole (snapshot and extra
    // axes kept) and the kept parts of one crossing a boundary are refitted with lines and arcs within
    // `tolerance`, each carrying the curve's snapshot.  Quadratic curves become lines.
    void clip_ops_to_regions(std::span<const geo::Polygon> regions, double tolerance);

private:
    friend Ops operator+(const Ops& a, const Ops& b);
    friend Ops operator*(const Ops& a, std::size_t n);

    // The walk of the linearisers (transform/edit_linearize.cpp): `decompose` selects the commands
    // replaced; `start` is the position before the first moving command.
    template <class Select>
    void linearize_walk(Select decompose, Point3 start);

    void mark_stale() { time_cache_.dirty.store(true, std::memory_order_release); }
    void push(OpNode&& node) { commands_.make_exclusive().push_back(std::move(node)); }
    void push_marked(OpNode&& node) {
        push(std::move(node));
        mark_stale();
    }

    CommandList commands_;
    Point3 last_move_to_;
    mutable std::mutex time_mutex_;
    mutable TimeCache time_cache_;
};

// New sequences: a's commands then b's; a's commands repeated n times (empty for n = 0).  Both start
// with last_move_to at the origin and a stale time cache.  A repetition whose length overflows or cannot
// be reserved throws std::bad_alloc before anything is copied.
Ops operator+(const Ops& a, const Ops& b);
Ops operator*(const Ops& a, std::size_t n);

// Appends n's Geometry command as to_geometry writes it (moves, lines, arcs and cubics); nothing for
// the other kinds.
void append_to_geometry(geo::Geometry& g, const OpNode& n);

}  // namespace kelvane::ops::container

namespace kelvane::ops {
using container::Ops;
}  // namespace kelvane::ops
