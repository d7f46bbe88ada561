/*
 * Turns a test grid specification into machine commands in a tracelet, with a matching move event
 * per motion when recording. The check, layout, label block, cell list and reservation come before
 * the first write, so a refused grid leaves the tracelet's contents as they were. Labels go out
 * first, then the cells in the burning order of the list. CellWriter puts motions and their events
 * side by side and advances the tracelet's step counter, while markers and states go straight to
 * the same command list. Cells arrive in layout space with y downward and are flipped to output
 * space here; the labels arrive already flipped.
 */
#include "ops/assembly/material_test_grid/generate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>

#include "lib/float_format.hpp"
#include "lib/numeric.hpp"
#include "ops/assembly/material_test_grid/labels.hpp"
#include "ops/assembly/trace_utils.hpp"
#include "prof/prof.hpp"
#include "trace/move_kind.hpp"
#include "lib/finite.hpp"

namespace kelvane::ops::assembly {

using trace::MetaMap;
using trace::MetaValue;

namespace {

constexpr std::string_view k_labels_uid = "material_test_grid_labels";
constexpr std::string_view k_grid_uid = "material_test_grid";
constexpr std::string_view k_labels_block = "labels";
// The commands of one cell besides its moves, at most: section and state-block markers, and a state
// with every optional field.
constexpr std::size_t k_cell_overhead_commands = 16;

Status contour_failure(std::string text) { return fail(KelvaneError::contour_error(std::move(text))); }

// Counts beyond 32 bits stick at the maximum instead of wrapping to a small number.
std::uint32_t clamp_u32(std::size_t n) { return static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX)); }

// The largest passes count of any cell (passes vary by row only).
std::uint64_t max_cell_passes(const MaterialTestGridSpec& s, const GridLayout& l) {
    // Only the two passes grids read a pass count from the row axis. Their rows are all examined
    // because max_passes may be below min_passes, which puts the largest count in row 0. Without
    // rows the result is 0.
    if (l.mode != GridMode::PowerVsPasses && l.mode != GridMode::SpeedVsPasses) return 1;
    std::uint64_t most = 0;
    for (std::uint32_t r = 0; r < s.rows; ++r) most = std::max<std::uint64_t>(most, passes_of(l.row_axis.at(r)));
    return most;
}

// Built from the grid position, not the burning index, so a cell keeps its name wherever the sort
// puts it: row 2, column 0 is "cell-r2-c0".
std::string cell_name(const GridCell& c) { return "cell-r" + std::to_string(c.row) + "-c" + std::to_string(c.col); }

// `index` is the cell's place in the burning order; col and row give its place in the grid, and
// the two usually differ.
MetaMap cell_attrs(const GridCell& c, std::uint32_t index) {
    MetaMap m;
    meta_insert_u32(m, "cell_idx", index);
    meta_insert_u32(m, "col", c.col);
    meta_insert_u32(m, "row", c.row);
    meta_insert_f64(m, "speed", c.speed);
    meta_insert_f64(m, "power", c.power);
    meta_insert_u32(m, "passes", c.passes);
    return m;
}

// Starts from the base state each time, so nothing of the previous cell carries over. The speed
// loses its fraction and saturates at the 32-bit limits; the power goes from percent to a
// fraction, 25 becoming 0.25.
State cell_state(const State& base, const GridCell& c) {
    State s = base;
    s.feed_rate = saturating_cast<std::int32_t>(c.speed);
    s.power = c.power / 100;
    return s;
}

// Writes moves and their events; the event counter is the tracelet's step counter.
class CellWriter {
public:
    // With `record` false the commands are the same, but no event is added and the step counter
    // stays where it is, since only event() advances it.
    CellWriter(Tracelet& t, bool record) : t_(t), record_(record) {}

    // A travel's event has the origin as its previous point, not the place the head left; at_ is
    // kept for the cut that follows.
    void move(Point3 p) {
        t_.ops_mut().set_last_move_to(p);
        t_.push_raw(OpNode::move_to(p));
        if (record_) event(p, {}, std::nullopt, trace::MoveKind::Travel);
        at_ = p;
    }
    // The event needs the start of the cut, so at_ may change only after it has been written.
    void line(Point3 p, const MetaMap& attrs) {
        t_.push_raw(OpNode::line_to(p));
        if (record_) event(p, at_, attrs, trace::MoveKind::Cut);
        at_ = p;
    }
    // A label command as it is; a motion gets an event whose prev is the previous label motion.
    void label_command(const OpNode& n) {
        t_.push_raw(n);
        // State commands and the like pass through without an event and leave label_prev_ alone,
        // so the chain of label motions has no gaps.
        if (!n.is_moving()) return;
        if (record_)
            event(n.end, label_prev_, std::nullopt,
                  n.tag() == OpTag::MoveTo ? trace::MoveKind::Travel : trace::MoveKind::Cut);
        label_prev_ = n.end;
    }

private:
    // Call it after the command is pushed: the progress then counts that command too. The step
    // number is the value before the increment.
    void event(Point3 p, Point3 prev, std::optional<MetaMap> meta, trace::MoveKind kind) {
        TraceEventData e;
        e.kind = trace::k_event_move;
        e.tool = trace::ToolSnapshot{p.x, p.y, p.z, 0.0, prev.x, prev.y, prev.z};
        e.meta = std::move(meta);
        e.progress = trace::ProgressSnapshot{t_.step_counter, clamp_u32(t_.ops().size()), 0};
        e.move_kind = static_cast<std::uint8_t>(kind);
        t_.events.push_back(std::move(e));
        ++t_.step_counter;
    }

    Tracelet& t_;
    bool record_;
    // End of the latest cell motion. Labels keep their own point below, so the two chains never
    // mix.
    Point3 at_{};
    Point3 label_prev_{};
};

// The cell's passes: the counter-clockwise outline from the lower-left corner, or the scan lines from the
// bottom edge to the top, reverse lines shifted by the cell's offset.
void write_cell_moves(CellWriter& w, const GridCell& c, double yb, bool engrave, double interval, const MetaMap& attrs) {
    // `yb` is the bottom edge in output space, already flipped by the caller; c.y itself is still
    // in layout space and is not used here.
    const double xl = c.x, xr = c.x + c.width, yt = yb + c.height;
    if (!engrave) {
        // Each pass travels to the corner first, even though the pass before ended there. One
        // travel and four cuts make the five commands reserve_grid counts per pass.
        for (std::uint32_t pass = 0; pass < c.passes; ++pass) {
            w.move({xl, yb, 0});
            w.line({xr, yb, 0}, attrs);
            w.line({xr, yt, 0}, attrs);
            w.line({xl, yt, 0}, attrs);
            w.line({xl, yb, 0}, attrs);
        }
        return;
    }
    // Written as a negation so that a NaN height is turned away too. The threshold must match
    // cell_scan_lines, or the reservation and the moves disagree.
    if (!(c.height >= 1e-6)) return;
    // The spacing is stretched so that the last line falls on the top edge: height 10 at interval
    // 0.3 gives n = 33 and dy = 0.30303, so 34 lines. With n = 0 the quotient is not finite, and
    // the branch below avoids using it.
    const std::uint32_t n = saturating_cast<std::uint32_t>(c.height / interval);
    const double dy = c.height / n;
    for (std::uint32_t pass = 0; pass < c.passes; ++pass) {
        // The interval exceeds the height, so one line runs through the middle, left to right and
        // without the offset.
        if (n == 0) {
            const double y = yb + c.height / 2;
            w.move({xl, y, 0});
            w.line({xr, y, 0}, attrs);
            continue;
        }
        // The counter is 64 bits wide because `k <= n` could never become false for a 32-bit k if
        // n were the largest 32-bit value.
        for (std::uint64_t k = 0; k <= n; ++k) {
            const double y = yb + static_cast<double>(k) * dy;
            if (k % 2 == 0) {
                w.move({xl, y, 0});
                w.line({xr, y, 0}, attrs);
            } else {
                // Both ends of a reverse line move by the same offset, so its length stays that of
                // a forward line. Every pass starts again at k = 0, going left to right.
                w.move({xr + c.offset, y, 0});
                w.line({xl + c.offset, y, 0}, attrs);
            }
        }
    }
}

// Room for every command and event the grid writes, taken before the first is written: an impossible
// count throws std::bad_alloc with the tracelet untouched.
void reserve_grid(Tracelet& t, const std::vector<GridCell>& cells, const Ops& labels, bool engrave, double interval,
                  bool record) {
    // Summed in doubles, so that a huge product grows large instead of wrapping to a small
    // integer. Four outlined cells of three passes give 4 * 3 * 5 = 60.
    double moves = 0;
    for (const GridCell& c : cells) {
        // A scan line is a travel and a cut, hence the factor 2; an outline is a travel and four
        // cuts.
        const double per_pass = engrave ? 2.0 * static_cast<double>(cell_scan_lines(c.height, interval)) : 5.0;
        moves += per_pass * c.passes;
    }
    std::size_t label_motions = 0;
    for (const OpNode& n : labels.commands()) label_motions += n.is_moving() ? 1 : 0;
    // The final 4 covers the markers outside the cells: the start and end of a section and of the
    // label state block.
    const double commands = moves + static_cast<double>(labels.size()) +
                            static_cast<double>(cells.size() * k_cell_overhead_commands) + 4;
    // The extra 2 are the init and exit events.
    const double events = moves + static_cast<double>(label_motions) + 2;
    constexpr double limit = static_cast<double>(std::numeric_limits<std::size_t>::max() / 1024);
    // The bound keeps the conversion to size_t below within range; the negation also catches a
    // NaN.
    if (!(commands < limit)) throw std::bad_alloc();
    t.ops_mut().reserve(static_cast<std::size_t>(commands));
    if (record) {
        // A vector's reserve takes the total capacity, so the events already present are added.
        const auto n = t.events.size() + static_cast<std::size_t>(events);
        // Beyond max_size, reserve would throw std::length_error; throwing here keeps
        // std::bad_alloc the one exception for an impossible count.
        if (n > t.events.max_size()) throw std::bad_alloc();
        t.events.reserve(n);
    }
}

}  // namespace

// Must stay in step with write_cell_moves, which draws these lines. Height 5 at interval 2 gives n
// = 2 and lines at 0, 2.5 and 5, so 3. The sum is 64-bit because n may be the largest 32-bit
// value.
std::uint64_t cell_scan_lines(double height, double line_interval_mm) {
    if (!(height >= 1e-6)) return 0;
    const std::uint32_t n = saturating_cast<std::uint32_t>(height / line_interval_mm);
    return n == 0 ? 1 : std::uint64_t{n} + 1;
}

Status check_material_test_grid(const MaterialTestGridSpec& s) {
    const std::pair<const char*, double> finite[] = {{"shape_size", s.shape_size},
                                                     {"min_speed", s.min_speed},
                                                     {"max_speed", s.max_speed},
                                                     {"min_power", s.min_power},
                                                     {"max_power", s.max_power},
                                                     {"spacing", s.spacing},
                                                     {"size_mm", s.size_mm.x},
                                                     {"size_mm", s.size_mm.y}};
    for (const auto& [name, value] : finite)
        if (auto refused = not_finite(name, value)) return contour_failure(*refused);
    // Widened before multiplying: 65536 by 65536 would be 0 in 32 bits and pass the limit.
    const std::uint64_t cells = std::uint64_t{s.cols} * s.rows;
    if (cells > k_max_test_grid_cells)
        return contour_failure("material test grid of " + std::to_string(cells) + " cells exceeds " +
                               std::to_string(k_max_test_grid_cells));
    // Finite numbers can still scale the grid past the doubles: every cell corner must be a number.
    {
        const GridLayout l = grid_layout(s);
        // The far point is the last cell's right edge plus one gap, and likewise downward. An
        // overflow in the scales or pitches shows up here as infinity or NaN.
        const double far_x = l.mx + static_cast<double>(s.cols) * l.px, far_y = l.my + static_cast<double>(s.rows) * l.py;
        if (!std::isfinite(far_x) || !std::isfinite(far_y) || !std::isfinite(l.cw) || !std::isfinite(l.ch))
            return contour_failure("shape_size and spacing give a grid beyond the floating-point range");
    }
    // fixed_text would cap the precision at the same limit, so a larger one is refused here rather
    // than quietly shortened.
    if (s.speed_label_precision > static_cast<std::uint32_t>(k_max_fixed_precision))
        return contour_failure("speed_label_precision must be at most 65535");
    // Outlines and empty grids never use the line interval, so any value of it is accepted for
    // them.
    if (!is_engrave_mode(s.mode) || cells == 0) return {};
    if (!(s.line_interval_mm > 0) || !std::isfinite(s.line_interval_mm))
        return contour_failure("line_interval_mm must be a positive finite number");
    const GridLayout layout = grid_layout(s);
    // All cells have the same height, so one cell with the most passes stands for the worst case:
    // 34 lines over 3 passes are 102. The product fits, being at most 2^32 times 2^32 - 1.
    const std::uint64_t lines = cell_scan_lines(layout.ch, s.line_interval_mm) * max_cell_passes(s, layout);
    if (lines > k_max_cell_scan_lines)
        return contour_failure("cell needs " + std::to_string(lines) + " scan lines (limit " +
                               std::to_string(k_max_cell_scan_lines) + ")");
    return {};
}

MetaMap build_attrs(const MaterialTestGridSpec& s) {
    MetaMap m;
    meta_insert_u32(m, "cols", s.cols);
    meta_insert_u32(m, "rows", s.rows);
    meta_insert_f64(m, "min_speed", s.min_speed);
    meta_insert_f64(m, "max_speed", s.max_speed);
    meta_insert_f64(m, "min_power", s.min_power);
    meta_insert_f64(m, "max_power", s.max_power);
    meta_insert_u32(m, "min_passes", s.min_passes);
    meta_insert_u32(m, "max_passes", s.max_passes);
    meta_insert_f64(m, "min_offset", s.min_offset);
    meta_insert_f64(m, "max_offset", s.max_offset);
    meta_insert_f64(m, "shape_size", s.shape_size);
    meta_insert_f64(m, "spacing", s.spacing);
    meta_insert_f64(m, "line_interval_mm", s.line_interval_mm);
    // The texts are stored as given, so an unrecognised grid_mode remains readable although it is
    // laid out as power against speed.
    m.insert("mode", MetaValue::str(s.mode));
    m.insert("grid_mode", MetaValue::str(s.grid_mode));
    meta_insert_bool(m, "include_labels", s.include_labels);
    meta_insert_f64(m, "label_power", s.label_power);
    meta_insert_i64(m, "label_speed", s.label_speed);
    return m;
}

Result<Poses> generate_material_test_grid(const MaterialTestGridSpec& s, Tracelet& t, const State& state,
                                          GridEvents events) {
    KELVANE_PROFILE("kelvane::ops::assembly::material_test_grid::generate_material_test_grid");
    if (Status ok = check_material_test_grid(s); !ok) return std::unexpected(ok.error());
    const bool record = events == GridEvents::Record;
    const GridLayout layout = grid_layout(s);
    const bool engrave = is_engrave_mode(s.mode);
    // Built before the reservation because their motions have to be counted; without labels an
    // empty list stands in.
    const Ops labels = s.include_labels ? build_label_ops(s, layout, state) : Ops{};
    const std::vector<GridCell> cells = grid_cells(s, layout);
    reserve_grid(t, cells, labels, engrave, s.line_interval_mm, record);

    // Replaces whatever metadata the tracelet had, whereas commands and events are added after the
    // existing ones.
    t.meta = build_attrs(s);
    Ops& ops = t.ops_mut();
    CellWriter w(t, record);
    auto write_labels = [&] {
        ops.state_block_start(k_labels_block);
        for (const OpNode& n : labels.commands()) w.label_command(n);
        ops.state_block_end();
    };
    // The section kinds and raster modes below are valid pairs; the markers cannot fail.
    if (engrave) {
        // When engraving, the labels get an outline section of their own, closed before the first
        // raster section opens. When cutting, labels and cells share one section that stays open
        // until after the cell loop.
        if (s.include_labels) {
            (void)ops.ops_section_start(SectionType::VECTOR_OUTLINE, k_labels_uid, std::nullopt);
            write_labels();
            (void)ops.ops_section_end(SectionType::VECTOR_OUTLINE, std::nullopt);
        }
    } else {
        (void)ops.ops_section_start(SectionType::VECTOR_OUTLINE, k_grid_uid, std::nullopt);
        if (s.include_labels) write_labels();
    }

    const double height = s.size_mm.y;
    // Flips y: with a height of 100, a cell at y = 20 that is 10 high has its bottom edge at 70.
    auto lower_left = [&](const GridCell& c) { return Point3{c.x, height - c.y - c.height, 0}; };
    // The upper-right corner as the moves reach it: the bottom edge plus the height.
    auto upper_right = [&](const GridCell& c) { return Point3{c.x + c.width, (height - c.y - c.height) + c.height, 0}; };
    // The list is in burning order, so this is the first cell burnt, not necessarily row 0, column
    // 0.
    const Point3 first = cells.empty() ? Point3{} : lower_left(cells.front());
    if (record) {
        // Written after the label events, so its command count already includes the labels. It
        // does not go through the writer and takes no step number.
        TraceEventData init;
        init.kind = trace::k_event_init;
        init.tool = trace::ToolSnapshot{first.x, first.y, first.z, 0.0, first.x, first.y, first.z};
        MetaMap total;
        meta_insert_u32(total, "total_cells", clamp_u32(cells.size()));
        init.meta = std::move(total);
        init.progress = trace::ProgressSnapshot{0, clamp_u32(ops.size()), 0};
        t.events.push_back(std::move(init));
    }

    for (std::size_t i = 0; i < cells.size(); ++i) {
        const GridCell& c = cells[i];
        const std::string name = cell_name(c);
        // The raster section encloses the state block, so the two are closed in reverse order
        // below.
        if (engrave) (void)ops.ops_section_start(SectionType::RASTER_FILL, name, RasterMode::CONSTANT_POWER);
        ops.state_block_start(name);
        ops.apply_state(cell_state(state, c));
        const MetaMap attrs = cell_attrs(c, static_cast<std::uint32_t>(i));
        write_cell_moves(w, c, lower_left(c).y, engrave, s.line_interval_mm, attrs);
        ops.state_block_end();
        if (engrave) (void)ops.ops_section_end(SectionType::RASTER_FILL, RasterMode::CONSTANT_POWER);
    }
    if (!engrave) (void)ops.ops_section_end(SectionType::VECTOR_OUTLINE, std::nullopt);

    // This is a corner of the last cell, not always the place where the head stops: an outline
    // ends at its lower-left corner.
    const Point3 last = cells.empty() ? Point3{} : upper_right(cells.back());
    if (record) {
        TraceEventData exit;
        exit.kind = trace::k_event_exit;
        exit.tool = trace::ToolSnapshot{last.x, last.y, last.z, 0.0, first.x, first.y, first.z};
        t.events.push_back(std::move(exit));
    }
    return Poses{{first, 0.0}, {last, 0.0}};
}

// Move events are always recorded on this path, by the default argument. end_assembly runs only
// after success; a refusal returns the error's message before it.
AssembleResult assemble_spec(const MaterialTestGridSpec& spec, AssembleCtx& ctx) {
    if (auto started = begin_assembly(MaterialTestGridSpec::k_name, ctx.callbacks); !started)
        return std::unexpected(started.error());
    Result<Poses> poses = generate_material_test_grid(spec, ctx.tracelet, ctx.state);
    if (!poses) return std::unexpected(poses.error().message());
    end_assembly(MaterialTestGridSpec::k_name, ctx.callbacks);
    return *poses;
}

}  // namespace kelvane::ops::assembly
