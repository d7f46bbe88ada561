/*
 * Turns a list of ops into G-code text together with two maps: the range of output lines for each
 * command, and the command index for each line. encode builds one GcodeEncoder and calls run,
 * which passes each command to handle_command; that splits them into moves, state changes and
 * markers. State changes mostly just update remembered values such as power and feed, which the
 * next cut writes out. Moves collect variables in vars_ and render a dialect template, comparing
 * the target with pos_, so pos_ may change only after the line is built. Text goes out through
 * push_line, which keeps the line count the maps depend on.
 */
#pragma once
// The G-code encoder as first written: variables in named sets, each template scanned at every line and
// numbers through the general fixed formatter.  Kept as the oracle the encoder's output is compared
// with, byte for byte and map for map.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <variant>

#include "fstring/named.hpp"
#include "lib/float_format.hpp"
#include "ops/convert/gcode.hpp"
#include "ops/transform/linearize.hpp"

namespace gcode_reference {

using namespace kelvane::ops;
using namespace kelvane::ops::convert;
using kelvane::append_float_fixed;
using kelvane::append_float_plain;
namespace fstring = kelvane::fstring;
namespace callbacks = kelvane::ops::callbacks;
namespace transform = kelvane::ops::transform;

using fstring::NamedVars;

constexpr double k_same = 1e-12;         // two coordinates, rates or powers closer than this are equal
constexpr double k_tiny = 1e-6;          // a written coordinate below this is 0
constexpr std::size_t k_pooled = 256;    // variable buffers up to this capacity are kept for reuse
constexpr std::size_t k_poll_every = 1000;

// Appends v with `precision` decimals, then trims trailing zeros and a trailing point when the
// appended text has a point ("-0.000" gives "-0", precision 0 never trims).
inline void write_scaled(std::string& out, int precision, double v) {
    // out may already hold other words, so the search for a point starts at the appended part. A
    // whole number such as 10 must not be trimmed to 1 because of a point further left.
    const std::size_t from = out.size();
    append_float_fixed(out, v, precision, 0);
    if (out.find('.', from) == std::string::npos) return;
    while (out.back() == '0') out.pop_back();
    // The zeros stop at the point at the latest: 10.000 becomes "10." and then "10", while 1.250
    // becomes 1.25.
    if (out.back() == '.') out.pop_back();
}

// Without this a value such as -0.0000004 would be written as "-0" at three decimals. Larger
// values pass unchanged, so -0.0004 still gives "-0" there.
inline double zero_tiny(double v) { return std::fabs(v) < k_tiny ? 0.0 : v; }

// Expects exactly one axis bit; a mask with several bits set, or none, gives '?'.
inline char axis_letter(Axis a) {
    switch (a.bits) {
        case 1: return 'X';
        case 2: return 'Y';
        case 4: return 'Z';
        case 8: return 'A';
        case 16: return 'B';
        case 32: return 'C';
        case 64: return 'U';
        default: return '?';
    }
}

// Lines an item adds once its line feed is appended: one per LF, CR or CR LF inside it, plus the
// appended LF unless it completes a trailing CR.
inline std::uint64_t physical_lines(std::string_view item) {
    // "G0\nG1" counts one feed inside plus the appended one, so 2. "G0\r" counts its CR, and the
    // appended LF only completes that pair, so 1. An empty item still makes one line.
    std::uint64_t n = 0;
    const char* end = item.data() + item.size();
    for (const char* q = item.data(); q < end; ++q) {
        if (*q == '\n') ++n;
        else if (*q == '\r') {
            ++n;
            if (q + 1 < end && q[1] == '\n') ++q;
        }
    }
    if (item.empty() || item.back() != '\r') ++n;
    return n;
}

class GcodeEncoder {
public:
    // The dialect and context are held by reference and must outlive the encoder. The larger of
    // the two precisions wins, so 3 and 4 give 4 decimals.
    GcodeEncoder(const GcodeDialectSpec& d, const EncodeContext& c, std::size_t commands)
        : d_(d), c_(c), precision_(std::max<int>(d.gcode_precision, c.gcode_precision)), path_vars_(c.path_vars) {
        text_.reserve(32 * commands);
        op_map_.reserve(commands);
        line_map_.reserve(commands);
    }

    // Good for one call per encoder: the results are moved out at the end and the machine state is
    // not reset. Cancellation is polled at commands 0, 1000, 2000 and so on, and drops the text
    // built so far.
    std::expected<EncodeResult, std::string> run(const Ops& ops, const callbacks::Callbacks& cb) {
        const auto cmds = ops.commands();
        for (std::size_t i = 0; i < cmds.size(); ++i) {
            if (i % k_poll_every == 0 && cb.is_cancelled()) return std::unexpected(std::string("cancelled"));
            const std::uint64_t before = lines_;
            handle_command(cmds[i]);
            // A command that starts with lines_ at 10 and adds two lines gets the range {10, 2},
            // and entries 10 and 11 of line_map_ hold its index. A command that writes nothing
            // gets a count of 0 and no entry in line_map_.
            const std::uint64_t added = lines_ - before;
            op_map_.push_back({static_cast<std::int32_t>(before), static_cast<std::int32_t>(added)});
            line_map_.insert(line_map_.end(), added, static_cast<std::int64_t>(i));
        }
        // One line feed of the two goes, so the text still ends in one. lines_ and both maps stay
        // as counted.
        if (text_.size() >= 2 && text_.ends_with("\n\n")) text_.pop_back();
        line_map_.resize(lines_, -1);
        return EncodeResult{std::move(text_), std::move(op_map_), std::move(line_map_)};
    }

private:
    // ---- output ----------------------------------------------------------------------------------
    void push_line(std::string_view item) {
        // Text and line count must grow together here, because run derives both maps from the
        // change in lines_.
        text_ += item;
        text_ += '\n';
        lines_ += physical_lines(item);
    }
    void push_if_any(std::string_view item) {
        if (!item.empty()) push_line(item);
    }
    // item must not be a view of line_, which is cleared before item is read.
    void push_resolved(std::string_view item) {
        line_.clear();
        fstring::resolve_path_vars_into(line_, item, path_vars_);
        push_line(line_);
    }

    // A buffer for a new variable value: the most recently pooled one, emptied.
    std::string take() {
        // Buffers are reused to save an allocation for each variable; an empty pool simply gives a
        // new string.
        if (pool_.empty()) return {};
        std::string s = std::move(pool_.back());
        pool_.pop_back();
        s.clear();
        return s;
    }
    void clear_vars(NamedVars& v) { v.clear_into(pool_, k_pooled); }
    // Values are built in a taken buffer and then moved into the set, so no reference into the set is
    // held while it grows.  Each name is set once between two clears.
    void put(NamedVars& v, std::string_view name, std::string&& value) { v.push(name, std::move(value)); }
    // Rounded to the output precision and trimmed, for coordinates and offsets. Powers, speeds and
    // dwell times take set_plain instead, which does not apply precision_.
    void set_written(NamedVars& v, std::string_view name, double value) {
        std::string s = take();
        write_scaled(s, precision_, value);
        put(v, name, std::move(s));
    }
    void set_plain(NamedVars& v, std::string_view name, double value) {
        std::string s = take();
        append_float_plain(s, value);
        put(v, name, std::move(s));
    }
    void set_uint(NamedVars& v, std::string_view name, std::uint64_t value) {
        std::string s = take();
        append_uint(s, value);
        put(v, name, std::move(s));
    }

    // Renders `tmpl` with `v` into the line buffer; the variables are cleared afterwards.
    std::string_view render(std::string_view tmpl, NamedVars& v) {
        // The returned view points into line_, so it must be pushed before the next render,
        // push_resolved or macro message. Clearing v means each template needs its variables set
        // afresh.
        line_.clear();
        fstring::render_named_into(line_, tmpl, v);
        clear_vars(v);
        return line_;
    }
    // A move line: appended even when the rendering is empty.
    void emit_line(std::string_view tmpl) { push_line(render(tmpl, vars_)); }

    // ---- state helpers ---------------------------------------------------------------------------
    // Whether a word of axis `a` equal to its current value may be left out: not before the first move
    // that states it, nor after a line whose effect on the position is unknown.
    bool axis_known(Axis a) const {
        // X, Y and Z share one flag and become known together; each extra axis is tracked by its
        // own bits.
        if (a == Axis::X || a == Axis::Y || a == Axis::Z) return pos_known_;
        return std::find(known_extra_.begin(), known_extra_.end(), a.bits) != known_extra_.end();
    }
    // pos_ and extra_values_ keep their last values, which still serve as the start of a curve.
    // Only the permission to leave words out is withdrawn, so the next move states its coordinates
    // in full.
    void forget_position() {
        pos_known_ = false;
        known_extra_.clear();
    }

    double current_axis(Axis a) const {
        if (a == Axis::X) return pos_.x;
        if (a == Axis::Y) return pos_.y;
        if (a == Axis::Z) return pos_.z;
        // An extra axis that was never set reads as 0. Callers test axis_known first, so that this
        // 0 is not mistaken for a stated position.
        for (const auto& e : extra_values_)
            if (e.axis == a) return e.value;
        return 0.0;
    }

    // The current head (the default one becomes current when none is) and its max_power, 0 if unknown.
    double head_max_power() {
        // The default head stays selected afterwards, so a later SetHead with the same uid returns
        // early and writes no tool change.
        if (!head_) head_ = c_.default_head_uid;
        for (const auto& h : c_.heads)
            if (h.uid == *head_) return h.max_power;
        return 0.0;
    }

    // power_ is a fraction of the head's maximum: 0.25 on a head of 1000 gives 250. The caller
    // sets laser_on_, since this also serves to restate the power while the laser is already on.
    void render_laser_on() {
        const double s = head_max_power() * power_.value_or(0.0);
        set_plain(aux_, "power", s);
        const std::string& tmpl =
            power_mode_ == 1 && !d_.focus_laser_on.empty() ? d_.focus_laser_on : d_.laser_on;
        push_if_any(render(tmpl, aux_));
    }

    // The state changes even when the template is empty and no line is written.
    void laser_off() {
        push_if_any(d_.laser_off);
        laser_on_ = false;
    }

    void emit_modal_speed(double v) {
        // The speed is compared exactly and before unit scaling, so the remembered value is the
        // unscaled one too.
        if (d_.set_speed.empty() || (last_set_speed_ && *last_set_speed_ == v)) return;
        set_plain(aux_, "speed", c_.unit_scale * v);
        push_if_any(render(d_.set_speed, aux_));
        last_set_speed_ = v;
    }

    // Fills the coordinate variables of the next move. vars_ must have been cleared, and pos_ must
    // still be the position before the move, because the omission of unchanged words rests on
    // their difference.
    void build_coord_commands(const ExtraAxes& extra, Point3 t) {
        const double us = c_.unit_scale;
        const bool omit = d_.omit_unchanged_coords;
        const bool cx = std::fabs(t.x - pos_.x) > k_same;
        const bool cy = std::fabs(t.y - pos_.y) > k_same;
        const bool cz = std::fabs(t.z - pos_.z) > k_same;
        // The bare values are set on every move, even where the matching word is left out, so a
        // template can use either form.
        std::string x = take(), y = take(), z = take();
        write_scaled(x, precision_, zero_tiny(t.x * us));
        write_scaled(y, precision_, zero_tiny(t.y * us));
        write_scaled(z, precision_, zero_tiny(t.z * us));
        // A move that changes nothing keeps its X word; one that changes only an extra axis keeps X too.
        std::string x_cmd = take(), y_cmd = take(), z_cmd = take(), extra_cmd = take();
        const bool all = !pos_known_;
        // With omission on, going from (10, 5, 0) to (10, 8, 0) leaves out X and writes " Y8". A
        // target equal to the position still gives " X10". When the position is unknown, nothing
        // is left out for being unchanged.
        if (all || !(omit && !cx && (cy || cz))) (x_cmd += " X") += x;
        if (all || !(omit && !cy)) (y_cmd += " Y") += y;
        // A machine without a Z axis gets no Z word, even when the position is unknown.
        if (c_.has_z_axis && (all || !(omit && !cz))) (z_cmd += " Z") += z;
        for (const AxisValue& av : extra) {
            // An extra axis is left out only if its value is known; after forget_position it is
            // written again even when equal. Its value is not multiplied by unit_scale, unlike x,
            // y and z.
            if (omit && axis_known(av.axis) && std::fabs(av.value - current_axis(av.axis)) < k_same) continue;
            extra_cmd += ' ';
            extra_cmd += axis_letter(av.axis);
            write_scaled(extra_cmd, precision_, zero_tiny(av.value));
        }
        put(vars_, "x", std::move(x));
        put(vars_, "y", std::move(y));
        put(vars_, "z", std::move(z));
        put(vars_, "x_cmd", std::move(x_cmd));
        put(vars_, "y_cmd", std::move(y_cmd));
        put(vars_, "z_cmd", std::move(z_cmd));
        put(vars_, "extra_cmd", std::move(extra_cmd));
    }

    // Laser-on and set-speed lines are pushed at once, while the move is only collected in vars_,
    // so they stand before the move line in the text. They render from aux_ and leave vars_ alone.
    void build_cut_move_vars(const ExtraAxes& extra, Point3 t) {
        if (!laser_on_ && ((power_ && *power_ > 0) || d_.continuous_laser_mode)) {
            render_laser_on();
            laser_on_ = true;
        }
        emit_modal_speed(feed_.value_or(0.0));
        std::string f = take();
        // With a modal feed rate, two cuts at 1200 write F once; without it every cut with a feed
        // rate carries F. last_f_ holds the unscaled rate, so it compares directly with feed_.
        if (feed_ && (!d_.modal_feedrate || !last_f_ || std::fabs(*feed_ - *last_f_) > k_same)) {
            f += " F";
            write_scaled(f, precision_, *feed_ * c_.unit_scale);
            if (d_.modal_feedrate) last_f_ = feed_;
        }
        double s = 0.0;
        std::string sc = take();
        // Outside continuous mode a power of 0 gives no S word. In continuous mode it gives S0,
        // since the laser is not switched off there. A power never set gives no S word in either
        // mode.
        if (power_ && (*power_ > 0 || d_.continuous_laser_mode)) {
            s = *power_ * head_max_power();
            sc += " S";
            write_scaled(sc, precision_, s);
        }
        put(vars_, "f_command", std::move(f));
        put(vars_, "s_command", std::move(sc));
        set_plain(vars_, "power", s);
        build_coord_commands(extra, t);
    }

    // Runs after the line is written. An extra-axis entry for X, Y or Z overrides the end point in
    // pos_; others are kept with one entry per axis.
    void update_current_pos(const OpNode& n) {
        pos_ = n.end;
        for (const AxisValue& av : n.extra_axes) {
            if (av.axis == Axis::X) pos_.x = av.value;
            else if (av.axis == Axis::Y) pos_.y = av.value;
            else if (av.axis == Axis::Z) pos_.z = av.value;
            else {
                auto it = std::find_if(extra_values_.begin(), extra_values_.end(),
                                       [&](const AxisValue& e) { return e.axis == av.axis; });
                if (it != extra_values_.end()) it->value = av.value;
                else extra_values_.push_back(av);
                // An entry combining several axis bits never counts as known, so its word is
                // written each time. The check keeps known_extra_ free of duplicates.
                if (av.axis.is_single() && !axis_known(av.axis)) known_extra_.push_back(av.axis.bits);
            }
        }
        pos_known_ = true;
    }

    // ---- commands --------------------------------------------------------------------------------
    void travel(const OpNode& n) {
        // Comes before the test for an empty move, so a travel that goes nowhere still switches
        // the laser off.
        if (laser_on_ && !d_.continuous_laser_mode) laser_off();
        const Point3 t = n.end;
        // A travel that moves no axis writes no line, but only when the position and each stated
        // extra axis are known. The target is still taken over, including differences within
        // k_same.
        if (pos_known_ && std::fabs(t.x - pos_.x) <= k_same && std::fabs(t.y - pos_.y) <= k_same &&
            std::fabs(t.z - pos_.z) <= k_same &&
            std::all_of(n.extra_axes.begin(), n.extra_axes.end(), [&](const AxisValue& av) {
                return axis_known(av.axis) && std::fabs(av.value - current_axis(av.axis)) <= k_same;
            })) {
            update_current_pos(n);
            return;
        }
        clear_vars(vars_);
        build_coord_commands(n.extra_axes, t);
        pos_known_ = true;
        std::string f = take();
        if (d_.can_g0_with_speed) {
            // The set-speed line renders with its own variables; the move's stay in place.
            emit_modal_speed(rapid_.value_or(0.0));
            if (rapid_) {
                f += " F";
                write_scaled(f, precision_, *rapid_ * c_.unit_scale);
            }
            // The travel may have written its own F, so the next cut that has a feed rate must
            // state it again even if it equals the last one.
            last_f_.reset();
        }
        std::string s = take();
        // In continuous mode the laser stays on during travel, and S0 takes its power down
        // instead.
        if (laser_on_ && d_.continuous_laser_mode) s += " S0";
        put(vars_, "f_command", std::move(f));
        put(vars_, "s_command", std::move(s));
        emit_line(d_.travel_move);
        update_current_pos(n);
    }

    // Leaves pos_ alone; the caller must update it afterwards, or the next line would be compared
    // with the wrong start.
    void cut_line(const ExtraAxes& extra, Point3 end) {
        clear_vars(vars_);
        build_cut_move_vars(extra, end);
        emit_line(d_.linear_move);
    }

    // Lines of `scratch_` (the linearised curve) one by one, the position following each.
    void cut_scratch_lines() {
        for (const OpNode& m : scratch_.commands()) {
            if (m.tag() != OpTag::LineTo) continue;
            cut_line(m.extra_axes, m.end);
            update_current_pos(m);
        }
    }

    // The first control point is written relative to the start and the second relative to the end.
    // From (0, 0) to (10, 0) with controls (1, 2) and (9, 2), this gives i 1, j 2, p -1, q 2. pos_
    // must therefore still be the start.
    void cubic_line(const ExtraAxes& extra, Point3 c1, Point3 c2, Point3 end) {
        clear_vars(vars_);
        build_cut_move_vars(extra, end);
        const double us = c_.unit_scale;
        set_written(vars_, "i", zero_tiny((c1.x - pos_.x) * us));
        set_written(vars_, "j", zero_tiny((c1.y - pos_.y) * us));
        set_written(vars_, "p", zero_tiny((c2.x - end.x) * us));
        set_written(vars_, "q", zero_tiny((c2.y - end.y) * us));
        emit_line(d_.bezier_cubic);
    }

    // Cases that break have their end point recorded after the switch; travel records its own, and
    // an unhandled tag leaves the position as it was.
    void handle_moving(const OpNode& n) {
        switch (n.tag()) {
            case OpTag::MoveTo:
                travel(n);
                return;
            case OpTag::LineTo:
                cut_line(n.extra_axes, n.end);
                break;
            case OpTag::ArcTo: {
                const ArcData& a = *std::get<ArcTo>(n.category).data;
                clear_vars(vars_);
                build_cut_move_vars(n.extra_axes, n.end);
                set_written(vars_, "i", zero_tiny(a.i * c_.unit_scale));
                set_written(vars_, "j", zero_tiny(a.j * c_.unit_scale));
                emit_line(a.clockwise ? d_.arc_cw : d_.arc_ccw);
                break;
            }
            case OpTag::BezierTo:
                if (!d_.bezier_cubic.empty()) {
                    const BezierData& b = *std::get<BezierTo>(n.category).data;
                    cubic_line(n.extra_axes, b.control1, b.control2, n.end);
                } else {
                    // The curve is split starting from pos_, so pos_ must be the true start even
                    // when it is not marked as known.
                    scratch_.clear();
                    transform::linearize_node_into(scratch_, n, pos_);
                    cut_scratch_lines();
                }
                break;
            case OpTag::QuadraticBezierTo:
                if (!d_.bezier_cubic.empty()) {
                    // Raised to the cubic with the same curve.
                    const Point3 c = std::get<QuadraticBezierTo>(n.category).control;
                    const Point3 s = pos_, e = n.end;
                    // Each cubic control point lies two thirds of the way from an end point to the
                    // quadratic one. With x going from 0 to 6 and the control at 3, they fall at 2
                    // and 4.
                    constexpr double t = 2.0 / 3.0;
                    const Point3 c1{s.x + t * (c.x - s.x), s.y + t * (c.y - s.y), s.z + t * (c.z - s.z)};
                    const Point3 c2{e.x + t * (c.x - e.x), e.y + t * (c.y - e.y), e.z + t * (c.z - e.z)};
                    cubic_line(n.extra_axes, c1, c2, e);
                } else {
                    scratch_.clear();
                    transform::linearize_node_into(scratch_, n, pos_);
                    cut_scratch_lines();
                }
                break;
            case OpTag::ScanTo:
                // handle_command runs while scratch_ is being walked, so no node in it may refill
                // scratch_: neither another scan nor a curve when bezier_cubic is empty.
                scratch_.clear();
                transform::linearize_node_into(scratch_, n, pos_);
                // Power changes and lines, each encoded as if it stood in the job.
                for (const OpNode& m : scratch_.commands()) handle_command(m);
                break;
            default:
                return;
        }
        update_current_pos(n);
    }

    void handle_state(const StateCommand& s) {
        switch (s.kind) {
            case StateKind::SetPower: {
                double p = s.value.f64;
                // The cap applies before the comparison: with a cap of 0.8, setting 1.0 and then
                // 0.9 gives 0.8 twice, and the second writes nothing.
                if (c_.power_cap) p = std::min(p, *c_.power_cap);
                if (power_ && std::fabs(*power_ - p) < k_same) return;
                power_ = p;
                // Only a laser already on needs a line now. Otherwise the new power waits for the
                // next cut, and in continuous mode the S word of that cut carries it.
                if (laser_on_ && !d_.continuous_laser_mode) {
                    if (p > 0) render_laser_on();
                    else laser_off();
                }
                return;
            }
            case StateKind::SetFeedRate:
                feed_ = static_cast<double>(s.value.i32);
                return;
            case StateKind::SetRapidRate: {
                // A max_travel_speed of 0 means no limit.
                double r = static_cast<double>(s.value.i32);
                if (c_.max_travel_speed > 0) r = std::min(r, c_.max_travel_speed);
                rapid_ = r;
                return;
            }
            case StateKind::Dwell:
                if (d_.dwell.empty()) return;
                // The value is in milliseconds and both forms are offered to the template: 500
                // gives seconds 0.5.
                set_plain(aux_, "seconds", s.value.f64 / 1000.0);
                set_plain(aux_, "milliseconds", s.value.f64);
                push_if_any(render(d_.dwell, aux_));
                return;
            case StateKind::SetHead: {
                const std::string_view uid = s.text.view();
                if (head_ && *head_ == uid) return;
                // A uid not among the heads is ignored, and the current head stays.
                for (const auto& h : c_.heads)
                    if (h.uid == uid) {
                        set_uint(aux_, "tool_number", h.tool_number);
                        push_if_any(render(d_.tool_change, aux_));
                        // Tool-change lines may move the machine, so the next move must state its
                        // coordinates in full.
                        if (!d_.tool_change.empty()) forget_position();
                        head_ = std::string(uid);
                        return;
                    }
                return;
            }
            case StateKind::SetSpindleRpm: {
                const std::uint32_t rpm = s.value.u32;
                if (rpm == 0) {
                    if (spindle_ != 0) push_if_any(d_.spindle_off);
                    spindle_ = 0;
                    return;
                }
                // Going from 1000 to 2000 writes the off line before the new on line. Repeating
                // 1000 writes the on line again without an off line.
                if (spindle_ != 0 && spindle_ != rpm) push_if_any(d_.spindle_off);
                set_uint(aux_, "rpm", rpm);
                push_if_any(render(d_.spindle_on_cw, aux_));
                spindle_ = rpm;
                return;
            }
            case StateKind::SetCoolant: {
                const std::uint8_t m = s.value.mode;
                if (m == coolant_) return;
                if (m == 0) push_if_any(d_.coolant_off);
                else if (m == 1) push_if_any(d_.coolant_flood);
                else if (m == 2) push_if_any(d_.coolant_mist);
                // Modes other than 0, 1 and 2 write no line but are still remembered.
                coolant_ = m;
                return;
            }
            case StateKind::SetAirAssist: {
                const bool on = s.value.mode != 0;
                if (on == air_) return;
                air_ = on;
                push_if_any(on ? d_.air_assist_on : d_.air_assist_off);
                return;
            }
            case StateKind::SetPowerMode:
                if (s.value.mode == power_mode_) return;
                power_mode_ = s.value.mode;
                // The mode chooses between the two laser-on templates, so a lit laser is restated
                // at once; otherwise the next laser-on picks it up.
                if (laser_on_ && !d_.continuous_laser_mode && power_ && *power_ > 0) render_laser_on();
                return;
            case StateKind::Custom:
                // Empty text still writes a blank line, but it cannot move anything, so the
                // position stays known.
                push_resolved(s.text.view());
                if (!s.text.view().empty()) forget_position();
                return;
            default:
                return;
        }
    }

    static void append_uint(std::string& out, std::uint64_t v) {
        // Digits are filled in from the end of the buffer. The largest 64-bit value has 20, so 24
        // bytes suffice, and the do loop runs once for 0 to give "0".
        char buf[24];
        char* e = buf + sizeof buf;
        char* p = e;
        do {
            *--p = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        out.append(p, e);
    }

    // Merged values replace those of the same name and stay in force after the layer or workpiece
    // ends, until another merge overwrites them.
    void merge_path_vars(const std::unordered_map<std::string, TextMap>& table, const SharedText& label) {
        if (!label) return;
        const auto it = table.find(std::string(label.view()));
        if (it == table.end()) return;
        for (const auto& [k, v] : it->second) path_vars_.insert_or_assign(k, v);
    }

    // active holds the macros now being expanded, not all those seen, so including one twice in a
    // row is fine. If A includes B and B includes A, the inner A writes the error line and the
    // rest of B and A still follows. The set views the names in place, so the macros must stay put
    // meanwhile.
    void expand_macro(const Macro& m, std::unordered_set<std::string_view>& active) {
        if (active.contains(m.name)) {
            line_.assign("; ERROR: Circular dependency detected. Macro '");
            line_ += m.name;
            line_ += "' was included again.";
            push_line(line_);
            return;
        }
        active.insert(m.name);
        for (const std::string& code : m.code) {
            if (auto inc = fstring::parse_include_directive(code)) {
                const auto it = c_.macros.all_macros.find(*inc);
                if (it != c_.macros.all_macros.end() && it->second.enabled) {
                    expand_macro(it->second, active);
                } else {
                    line_.assign("; WARNING: Macro '");
                    line_ += *inc;
                    line_ += "' not found or disabled.";
                    push_line(line_);
                }
            } else {
                push_resolved(code);
            }
        }
        active.erase(m.name);
    }

    void emit_macros(const std::optional<Macro>& m) {
        if (!m || !m->enabled) return;
        std::unordered_set<std::string_view> active;
        expand_macro(*m, active);
        if (!m->code.empty()) forget_position();
    }

    void handle_marker(const Marker& mk) {
        switch (mk.kind) {
            case MarkerKind::JobStart:
                for (const std::string& l : d_.preamble) push_resolved(l);
                if (!d_.preamble.empty()) forget_position();
                // Recording the coordinate system here keeps a first layer that uses the same one
                // from writing it again.
                if (d_.inject_wcs_after_preamble && !c_.active_wcs.empty()) {
                    push_line(c_.active_wcs);
                    wcs_ = c_.active_wcs;
                    forget_position();
                }
                return;
            case MarkerKind::JobEnd:
                // What is still running is switched off before the postscript, and each state is
                // reset so that a second JobEnd does not repeat the lines.
                if (laser_on_ && !d_.continuous_laser_mode) laser_off();
                if (air_) {
                    push_if_any(d_.air_assist_off);
                    air_ = false;
                }
                if (spindle_ != 0) {
                    push_if_any(d_.spindle_off);
                    spindle_ = 0;
                }
                // 0 means already off and 255 not yet known, so neither needs an off line.
                if (coolant_ >= 1 && coolant_ <= 254) {
                    push_if_any(d_.coolant_off);
                    coolant_ = 0;
                }
                for (const std::string& l : d_.postscript) push_resolved(l);
                if (!d_.postscript.empty()) forget_position();
                return;
            case MarkerKind::LayerStart:
                // Variables are merged before the layer macros run, so those macros see the values
                // of this layer.
                merge_path_vars(c_.layer_path_vars, mk.text);
                if (mk.text && d_.inject_wcs_after_preamble) {
                    const auto it = c_.layer_wcs.find(std::string(mk.text.view()));
                    if (it != c_.layer_wcs.end() && (!wcs_ || *wcs_ != it->second)) {
                        push_if_any(it->second);
                        wcs_ = it->second;
                        if (!it->second.empty()) forget_position();
                    }
                }
                emit_macros(c_.macros.layer_start);
                return;
            case MarkerKind::LayerEnd:
                emit_macros(c_.macros.layer_end);
                return;
            case MarkerKind::WorkpieceStart:
                merge_path_vars(c_.workpiece_path_vars, mk.text);
                emit_macros(c_.macros.workpiece_start);
                return;
            case MarkerKind::WorkpieceEnd:
                emit_macros(c_.macros.workpiece_end);
                return;
            default:
                return;
        }
    }

    // The order of the tests matters: what is neither a move nor a state change must be a marker,
    // or std::get throws.
    void handle_command(const OpNode& n) {
        if (n.is_moving()) handle_moving(n);
        else if (const auto* s = std::get_if<StateCommand>(&n.category)) handle_state(*s);
        else handle_marker(std::get<Marker>(n.category));
    }

    const GcodeDialectSpec& d_;
    const EncodeContext& c_;
    const int precision_;

    // Empty means not yet stated, which differs from 0: an unset feed_ writes no F word, while a
    // feed of 0 does. All are kept before unit scaling.
    std::optional<double> power_, feed_, rapid_, last_set_speed_, last_f_;
    std::vector<AxisValue> extra_values_;
    Point3 pos_{};
    bool pos_known_ = false;
    std::vector<std::uint8_t> known_extra_;  // the extra axes whose value is known
    std::optional<std::string> head_, wcs_;
    fstring::PathVars path_vars_;
    std::uint32_t spindle_ = 0;
    bool air_ = false;
    std::uint8_t power_mode_ = 0;
    bool laser_on_ = false;
    std::uint8_t coolant_ = 255;  // not yet known: the first SET_COOLANT is always written

    std::string text_;
    std::uint64_t lines_ = 0;
    std::vector<OpLineRange> op_map_;
    std::vector<std::int64_t> line_map_;

    NamedVars vars_;  // the variables of the next move line
    NamedVars aux_;   // the variables of a side template (laser on, set speed, dwell, spindle, tool change)
    // Shared by rendering, path variable resolution and macro messages, so its content lasts only
    // until the next of these.
    std::string line_;
    std::vector<std::string> pool_;
    Ops scratch_;  // scan lines and template-less curves as straight moves, reused
};

// run reports an error only on cancellation, so taking the result unchecked relies on NoCallbacks
// not asking for one.
inline EncodeResult encode(const Ops& ops, const GcodeDialectSpec& dialect, const EncodeContext& context) {
    GcodeEncoder enc(dialect, context, ops.size());
    return *enc.run(ops, callbacks::NoCallbacks{});
}

}  // namespace gcode_reference
