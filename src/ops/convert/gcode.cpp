#include "ops/convert/gcode.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <unordered_set>
#include <variant>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "fstring/named.hpp"
#include "lib/float_format.hpp"
#include "lib/memory.hpp"
#include "ops/transform/linearize.hpp"

namespace kelvane::ops::convert {
namespace {

using fstring::CompiledTemplate;

constexpr double k_same = 1e-12;         // two coordinates, rates or powers closer than this are equal
constexpr double k_tiny = 1e-6;          // a written coordinate below this is 0
constexpr std::size_t k_poll_every = 1000;
// The text's first room: a move line with feed and power takes about 32 bytes, so with room to spare
// the text seldom outgrows it (and is copied); pages of the room never written are never touched.
constexpr std::size_t k_room_per_command = 48;
// The lines and includes one macro expansion may take: past this an include graph that fans out is
// refused before anything is written.
constexpr std::uint64_t k_max_macro_lines = std::uint64_t{1} << 24;

double zero_tiny(double v) { return std::fabs(v) < k_tiny ? 0.0 : v; }

char axis_letter(Axis a) {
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
std::uint64_t physical_lines(std::string_view item) {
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

// The output text.  Its string is kept at the size of the room it holds, grown without filling, and
// cut to the written length at the end.  It may start in a region of a buffer owned elsewhere, and moves
// to a string of its own only when the region is full.
class TextOut {
public:
    explicit TextOut(std::size_t reserve) { grow(std::max<std::size_t>(reserve, 64)); }
    TextOut(char* begin, char* end) : base_(begin), cur_(begin), end_(end), in_region_(true) {}
    TextOut(TextOut&& o) noexcept : s_(std::move(o.s_)), in_region_(o.in_region_) {
        if (in_region_) {
            base_ = o.base_;
        } else {
            base_ = s_.data();
        }
        cur_ = base_ + (o.cur_ - o.base_);
        end_ = base_ + (o.end_ - o.base_);
    }
    TextOut& operator=(TextOut&&) = delete;

    // Room for n more bytes at the end; write them, then commit the end reached.
    [[gnu::always_inline]] char* room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - cur_) < n) [[unlikely]] grow(n);
        return cur_;
    }
    void commit(char* end) { cur_ = end; }
    [[gnu::always_inline]] void append(std::string_view t) {
        char* p = room(t.size());
        copy(p, t.data(), t.size());
        cur_ = p + t.size();
    }
    void append_line(std::string_view t) {
        char* p = room(t.size() + 1);
        copy(p, t.data(), t.size());
        p[t.size()] = '\n';
        cur_ = p + t.size() + 1;
    }
    void put(char c) {
        char* p = room(1);
        *p = c;
        cur_ = p + 1;
    }
    std::size_t size() const { return static_cast<std::size_t>(cur_ - base_); }
    std::string_view since(std::size_t mark) const { return {base_ + mark, size() - mark}; }
    void truncate(std::size_t n) { cur_ = base_ + n; }
    // Whether the text still lies in the region it started in (take() then gives nothing).
    bool in_region() const { return in_region_; }
    std::string take() {
        if (in_region_) return {};
        s_.resize(size());
        return std::move(s_);
    }

private:
    // Most pieces are a few bytes: copied with fixed-size moves that stay inside the source.
    [[gnu::always_inline]] static void copy(char* d, const char* s, std::size_t n) {
        if (n >= 8) {
            if (n > 16) {
                std::memcpy(d, s, n);
                return;
            }
            std::memcpy(d, s, 8);
            std::memcpy(d + n - 8, s + n - 8, 8);
        } else if (n >= 4) {
            std::memcpy(d, s, 4);
            std::memcpy(d + n - 4, s + n - 4, 4);
        } else if (n > 0) {
            d[0] = s[0];
            d[n / 2] = s[n / 2];
            d[n - 1] = s[n - 1];
        }
    }

    [[gnu::noinline, gnu::cold]] void grow(std::size_t n) {
        const std::size_t len = size();
        std::size_t want;
        if (in_region_) {
            want = std::max(len + n, 2 * static_cast<std::size_t>(end_ - base_));
            s_.resize_and_overwrite(want, [&](char* p, std::size_t m) {
                std::memcpy(p, base_, len);
                return m;
            });
            in_region_ = false;
        } else {
            s_.resize(len);
            want = std::max(len + n, 2 * s_.capacity());
            s_.resize_and_overwrite(want, [](char*, std::size_t m) { return m; });
        }
        advise_huge_pages(s_.data() + len, want - len);  // the room is written once, front to back
        base_ = s_.data();
        cur_ = base_ + len;
        end_ = base_ + s_.size();
    }
    std::string s_;
    char* base_ = nullptr;
    char* cur_ = nullptr;
    char* end_ = nullptr;
    bool in_region_ = false;
};

// The variables of move lines, by slot.  Travel lines know the first nine, cut lines also "power", arcs
// also "i" and "j", cubics all.
enum MoveSlot : int { X, Y, Z, XCmd, YCmd, ZCmd, ExtraCmd, FCommand, SCommand, Power, I, J, P, Q, k_move_slots };
const std::vector<std::string_view> k_move_names = {"x",         "y",         "z",     "x_cmd",
                                                    "y_cmd",     "z_cmd",     "extra_cmd",
                                                    "f_command", "s_command", "power",
                                                    "i",         "j",         "p",     "q"};
std::vector<std::string_view> first_names(std::size_t n) {
    return {k_move_names.begin(), k_move_names.begin() + static_cast<std::ptrdiff_t>(n)};
}

// What the commands so far leave for the next one: the machine's modal state and the writer's.  An
// encoder started from the state another reached before command k writes from k on what that one would.
struct EncoderState {
    std::optional<double> power_, feed_, rapid_, last_set_speed_, last_f_;
    std::vector<AxisValue> extra_values_;
    Point3 pos_{};
    // Whether the machine's position is known: from the first move on, until a line whose effect on it
    // the encoder cannot know (a tool change, a custom line, a macro, a work coordinate system).  Until
    // then nothing is left out of a move: a controller starts wherever the head was left.
    bool pos_known_ = false;
    std::uint8_t extra_known_ = 0;  // the same, per extra axis of a single bit (bits of Axis)
    std::optional<std::string> head_, wcs_;
    std::optional<double> max_power_;  // the current head's, once looked up
    fstring::PathVars path_vars_;
    std::uint32_t spindle_ = 0;
    bool air_ = false;
    std::uint8_t power_mode_ = 0;
    bool laser_on_ = false;
    std::uint8_t coolant_ = 255;  // not yet known: the first SET_COOLANT is always written
};

// One stretch of commands encoded on its own: its text (in the region it was given, or its own
// string), its commands' line ranges counted from its first line, and the owner of each of its lines.
struct EncodedStretch {
    std::string text;
    std::size_t size = 0;
    bool in_region = false;
    std::vector<OpLineRange> op_map;
    std::vector<std::int64_t> line_map;  // empty when owners are not made
    std::uint64_t lines = 0;
    bool ascii = false;  // set by the stretch's writer
};

class GcodeEncoder : private EncoderState {
public:
    GcodeEncoder(const GcodeDialectSpec& d, const EncodeContext& c, std::size_t commands)
        : GcodeEncoder(d, c, commands, EncoderState{.path_vars_ = c.path_vars}, true) {}

    // Starting from `start`; an encoder that does not `write` only follows the state (and refuses the
    // expansions the writing one would).
    GcodeEncoder(const GcodeDialectSpec& d, const EncodeContext& c, std::size_t commands, EncoderState start,
                 bool write)
        : GcodeEncoder(d, c, commands, std::move(start), write, TextOut(write ? k_room_per_command * commands : 0)) {}
    // Writing its text into [begin, end) first (into a room of its own when `begin` is null), and the
    // line ranges of its commands to `ranges` (one per command, counted from its own first line) instead
    // of its stretch's; the owners of its lines only when `owners`.
    GcodeEncoder(const GcodeDialectSpec& d, const EncodeContext& c, std::size_t commands, EncoderState start,
                 char* begin, char* end, OpLineRange* ranges, bool owners = true)
        : GcodeEncoder(d, c, commands, std::move(start), true,
                       begin ? TextOut(begin, end) : TextOut(k_room_per_command * commands)) {
        ranges_ = ranges;
        owners_ = owners;
        if (ranges) op_map_ = {};
        if (!owners) line_map_ = {};
    }

private:
    GcodeEncoder(const GcodeDialectSpec& d, const EncodeContext& c, std::size_t commands, EncoderState start,
                 bool write, TextOut out)
        : EncoderState(std::move(start)),
          d_(d),
          c_(c),
          precision_(std::max<int>(d.gcode_precision, c.gcode_precision)),
          write_(write),
          out_(std::move(out)),
          travel_(d.travel_move, first_names(SCommand + 1)),
          linear_(d.linear_move, first_names(Power + 1)),
          arc_cw_(d.arc_cw, first_names(J + 1)),
          arc_ccw_(d.arc_ccw, first_names(J + 1)),
          cubic_(d.bezier_cubic, first_names(k_move_slots)),
          laser_on_tmpl_(d.laser_on, {"power"}),
          focus_laser_on_(d.focus_laser_on, {"power"}),
          set_speed_(d.set_speed, {"speed"}),
          dwell_(d.dwell, {"seconds", "milliseconds"}),
          tool_change_(d.tool_change, {"tool_number"}),
          spindle_on_cw_(d.spindle_on_cw, {"rpm"}) {
        if (write) {
            op_map_.reserve(commands);
            line_map_.reserve(commands);
        }
    }

public:
    // The whole job; a text that stayed in the region given to the encoder is left there, its length
    // in `room`.
    Result<EncodeResult> run(const Ops& ops, const callbacks::Callbacks& cb, TextRoom* room) {
        const auto cmds = ops.commands();
        if (!encode_range(cmds, 0, cmds.size(), &cb)) return fail(stop_reason());
        EncodedStretch all = take_stretch();
        if (room) room->lines = all.lines;
        if (all.in_region) room->used = finished_size(room->data, all.size);
        else finish(all);
        return EncodeResult{std::move(all.text), std::move(all.op_map), std::move(all.line_map)};
    }

    // Encodes cmds[from, to), polling `cb` (when given) before every command whose index is a multiple of
    // k_poll_every.  False when cancelled or stopped by a refused expansion (see stop_reason).
    bool encode_range(std::span<const OpNode> cmds, std::size_t from, std::size_t to,
                      const callbacks::Callbacks* cb) {
        for (std::size_t i = from; i < to; ++i) {
            if (cb && i % k_poll_every == 0 && cb->is_cancelled()) {
                cancelled_ = true;
                return false;
            }
            at_ = i;
            current_ = &cmds[i];
            if (!write_ && i > 0 && repeats_a_cut(cmds[i - 1], cmds[i])) {
                pos_ = cmds[i].end;
                continue;
            }
            const std::uint64_t before = lines_;
            handle_command(cmds[i]);
            if (error_) return false;
            if (!write_) continue;
            const std::uint64_t added = lines_ - before;
            const OpLineRange range{static_cast<std::int32_t>(before), static_cast<std::int32_t>(added)};
            if (ranges_) ranges_[i - from] = range;
            else op_map_.push_back(range);
            if (!owners_) continue;
            if (added == 1) line_map_.push_back(static_cast<std::int64_t>(i));
            else line_map_.insert(line_map_.end(), added, static_cast<std::int64_t>(i));
        }
        return true;
    }
    // Whether `n` is a straight or circular cut without extra axes right after another cut: the cut
    // before it left laser, speed, feed and head as this one would set them, so of the state it only
    // moves the position.
    static bool repeats_a_cut(const OpNode& before, const OpNode& n) {
        const auto is_cut = [](OpTag t) { return t == OpTag::LineTo || t == OpTag::ArcTo; };
        return is_cut(n.tag()) && is_cut(before.tag()) && n.extra_axes.empty();
    }
    KelvaneError stop_reason() {
        return cancelled_ ? KelvaneError::runtime_error("cancelled") : std::move(*error_);
    }
    const EncoderState& state() const { return *this; }
    EncodedStretch take_stretch() {
        if (owners_) line_map_.resize(lines_, -1);
        const std::size_t size = out_.size();
        const bool in_region = out_.in_region();
        return {out_.take(), size, in_region, std::move(op_map_), std::move(line_map_), lines_};
    }
    // A final empty line loses its line feed.
    static std::size_t finished_size(const char* text, std::size_t size) {
        return size >= 2 && text[size - 1] == '\n' && text[size - 2] == '\n' ? size - 1 : size;
    }
    static void finish(EncodedStretch& all) { all.text.resize(finished_size(all.text.data(), all.text.size())); }

private:
    // ---- output ----------------------------------------------------------------------------------
    void push_line(std::string_view item) {
        if (!write_) return;
        out_.append_line(item);
        lines_ += physical_lines(item);
    }
    void push_if_any(std::string_view item) {
        if (!item.empty()) push_line(item);
    }
    void push_resolved(std::string_view item) {
        if (!write_) return;
        line_.clear();
        fstring::resolve_path_vars_into(line_, item, path_vars_);
        push_line(line_);
    }

    // The last guard of the output: a number that is not finite is never written.  The run stops after the
    // command that holds it, refused with ValueError "G-code: non-finite value nan in command 3 (LINE_TO)".
    [[gnu::noinline]] void refuse_non_finite(double v) {
        if (error_) return;
        std::string text = "G-code: non-finite value " + format_float_repr(v) + " in command " + std::to_string(at_);
        if (current_) text.append(" (").append(name(current_->command_type())).append(")");
        error_ = KelvaneError::value_error(std::move(text));
    }
    // v with the larger precision, trailing zeros and point dropped.
    [[gnu::always_inline]] void write_scaled(double v) {
        char* p = out_.room(k_fixed_trimmed_fast_room);
        if (char* e = write_float_fixed_trimmed_fast(p, v, precision_)) {
            out_.commit(e);
            return;
        }
        if (!std::isfinite(v)) refuse_non_finite(v);  // the fast writer takes no such number
        num_.clear();
        append_float_fixed_trimmed(num_, v, precision_);
        out_.append(num_);
    }
    // A word's number that repeats from line to line (the feed, the power) is formatted once per value.
    struct CachedNumber {
        std::uint64_t bits = 0;
        bool valid = false;
        std::string text;
    };
    [[gnu::always_inline]] void write_scaled_cached(double v, CachedNumber& c) {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        if (!c.valid || c.bits != bits) {
            if (!std::isfinite(v)) refuse_non_finite(v);
            c.text.clear();
            append_float_fixed_trimmed(c.text, v, precision_);
            c.bits = bits;
            c.valid = true;
        }
        out_.append(c.text);
    }
    void write_plain(double v) {
        if (!std::isfinite(v)) refuse_non_finite(v);
        num_.clear();
        append_float_plain(num_, v);
        out_.append(num_);
    }
    void write_uint(std::uint64_t v) {
        char buf[24];
        char* e = buf + sizeof buf;
        char* p = e;
        do {
            *--p = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        out_.append({p, static_cast<std::size_t>(e - p)});
    }

    // Writes the template's pieces, `value(slot)` writing each variable's text.  A placeholder with a
    // spec formats the text its variable writes.
    template <class Value>
    void render(const CompiledTemplate& t, Value&& value) {
        for (const CompiledTemplate::Piece& pc : t.pieces()) {
            if (pc.slot < 0) {
                out_.append(pc.text);
            } else if (!pc.has_spec) {
                value(pc.slot);
            } else {
                const std::size_t mark = out_.size();
                value(pc.slot);
                val_.assign(out_.since(mark));
                out_.truncate(mark);
                fmt_.clear();
                fstring::append_formatted_value(fmt_, val_, pc.spec);
                out_.append(fmt_);
            }
        }
    }
    // The rendering as one item, kept even when empty if `always` (move lines).  Variable texts hold
    // no line break, so a template without one makes exactly one line.
    template <class Value>
    void emit(const CompiledTemplate& t, bool always, Value&& value) {
        if (!write_) return;
        const std::size_t mark = out_.size();
        render(t, value);
        if (out_.size() == mark && !always) return;
        lines_ += t.has_line_break() ? physical_lines(out_.since(mark)) : 1;
        out_.put('\n');
    }

    // The words of the next move line, formatted only where its template uses them.
    struct MoveWords {
        double x = 0, y = 0, z = 0;  // the written coordinates
        bool x_word = false, y_word = false, z_word = false;
        bool f_word = false;
        double f = 0;
        enum : std::uint8_t { NoS, SValue, SZero } s_word = NoS;
        double s = 0;
        double i = 0, j = 0, p = 0, q = 0;
    };

    [[gnu::always_inline]] void move_value(int slot) {
        const MoveWords& w = words_;
        switch (slot) {
            case X: return write_scaled(w.x);
            case Y: return write_scaled(w.y);
            case Z: return write_scaled(w.z);
            case XCmd:
                if (w.x_word) {
                    out_.append(" X");
                    write_scaled(w.x);
                }
                return;
            case YCmd:
                if (w.y_word) {
                    out_.append(" Y");
                    write_scaled(w.y);
                }
                return;
            case ZCmd:
                if (w.z_word) {
                    out_.append(" Z");
                    write_scaled(w.z);
                }
                return;
            case ExtraCmd: return out_.append(extra_cmd_);
            case FCommand:
                if (w.f_word) {
                    out_.append(" F");
                    write_scaled_cached(w.f, f_text_);
                }
                return;
            case SCommand:
                if (w.s_word == MoveWords::SValue) {
                    out_.append(" S");
                    write_scaled_cached(w.s, s_text_);
                } else if (w.s_word == MoveWords::SZero) {
                    out_.append(" S0");
                }
                return;
            case Power: return write_plain(w.s);
            case I: return write_scaled(w.i);
            case J: return write_scaled(w.j);
            case P: return write_scaled(w.p);
            case Q: return write_scaled(w.q);
            default: return;
        }
    }
    void emit_move(const CompiledTemplate& t) {
        emit(t, true, [this](int slot) __attribute__((always_inline)) { move_value(slot); });
    }
    void emit_with_plain(const CompiledTemplate& t, double v) {
        emit(t, false, [&](int) { write_plain(v); });
    }

    // ---- state helpers ---------------------------------------------------------------------------
    // Whether a word of axis `a` equal to the current value may be left out.
    bool axis_known(Axis a) const {
        if (a == Axis::X || a == Axis::Y || a == Axis::Z) return pos_known_;
        return a.is_single() && (extra_known_ & a.bits) != 0;  // a word of no single axis is always written
    }
    void forget_position() {
        pos_known_ = false;
        extra_known_ = 0;
    }

    double current_axis(Axis a) const {
        if (a == Axis::X) return pos_.x;
        if (a == Axis::Y) return pos_.y;
        if (a == Axis::Z) return pos_.z;
        for (const auto& e : extra_values_)
            if (e.axis == a) return e.value;
        return 0.0;
    }

    // The current head (the default one becomes current when none is) and its max_power, 0 if unknown.
    double head_max_power() {
        if (!head_) set_head(c_.default_head_uid);
        if (!max_power_) {
            max_power_ = 0.0;
            for (const auto& h : c_.heads)
                if (h.uid == *head_) {
                    max_power_ = h.max_power;
                    break;
                }
        }
        return *max_power_;
    }
    void set_head(std::string_view uid) {
        head_ = std::string(uid);
        max_power_.reset();
    }

    void render_laser_on() {
        const double s = head_max_power() * power_.value_or(0.0);
        emit_with_plain(power_mode_ == 1 && !focus_laser_on_.empty() ? focus_laser_on_ : laser_on_tmpl_, s);
    }

    void laser_off() {
        push_if_any(d_.laser_off);
        laser_on_ = false;
    }

    void emit_modal_speed(double v) {
        if (set_speed_.empty() || (last_set_speed_ && *last_set_speed_ == v)) return;
        emit_with_plain(set_speed_, c_.unit_scale * v);
        last_set_speed_ = v;
    }

    void build_coord_words(const ExtraAxes& extra, Point3 t) {
        if (!write_) return;  // the words are only written
        const double us = c_.unit_scale;
        const bool omit = d_.omit_unchanged_coords;
        // A coordinate that is not a number counts as changed, so that its word is written (and refused).
        const bool cx = !(std::fabs(t.x - pos_.x) <= k_same);
        const bool cy = !(std::fabs(t.y - pos_.y) <= k_same);
        const bool cz = !(std::fabs(t.z - pos_.z) <= k_same);
        words_.x = zero_tiny(t.x * us);
        words_.y = zero_tiny(t.y * us);
        words_.z = zero_tiny(t.z * us);
        // A move that changes nothing keeps its X word; one that changes only an extra axis keeps X too.
        // Where the position is not known every word is written.
        const bool known = pos_known_;
        words_.x_word = !(omit && known && !cx && (cy || cz));
        words_.y_word = !(omit && known && !cy);
        words_.z_word = c_.has_z_axis && !(omit && known && !cz);
        extra_cmd_.clear();
        for (const AxisValue& av : extra) {
            if (omit && axis_known(av.axis) && std::fabs(av.value - current_axis(av.axis)) < k_same) continue;
            extra_cmd_ += ' ';
            extra_cmd_ += axis_letter(av.axis);
            if (!std::isfinite(av.value)) refuse_non_finite(av.value);
            append_float_fixed_trimmed(extra_cmd_, zero_tiny(av.value), precision_);
        }
    }

    void build_cut_move_words(const ExtraAxes& extra, Point3 t) {
        if (!laser_on_ && ((power_ && *power_ > 0) || d_.continuous_laser_mode)) {
            render_laser_on();
            laser_on_ = true;
        }
        emit_modal_speed(feed_.value_or(0.0));
        words_.f_word = false;
        if (feed_ && (!d_.modal_feedrate || !last_f_ || std::fabs(*feed_ - *last_f_) > k_same)) {
            words_.f_word = true;
            words_.f = *feed_ * c_.unit_scale;
            if (d_.modal_feedrate) last_f_ = feed_;
        }
        words_.s = 0.0;
        words_.s_word = MoveWords::NoS;
        if (power_ && (*power_ > 0 || d_.continuous_laser_mode)) {
            words_.s = *power_ * head_max_power();
            words_.s_word = MoveWords::SValue;
        }
        build_coord_words(extra, t);
    }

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
                if (av.axis.is_single()) extra_known_ |= av.axis.bits;
            }
        }
        pos_known_ = true;
    }

    // ---- commands --------------------------------------------------------------------------------
    void travel(const OpNode& n) {
        if (laser_on_ && !d_.continuous_laser_mode) laser_off();
        const Point3 t = n.end;
        if (pos_known_ && std::fabs(t.x - pos_.x) <= k_same && std::fabs(t.y - pos_.y) <= k_same &&
            std::fabs(t.z - pos_.z) <= k_same &&
            std::all_of(n.extra_axes.begin(), n.extra_axes.end(), [&](const AxisValue& av) {
                return axis_known(av.axis) && std::fabs(av.value - current_axis(av.axis)) <= k_same;
            })) {
            update_current_pos(n);
            return;
        }
        build_coord_words(n.extra_axes, t);
        pos_known_ = true;
        words_.f_word = false;
        if (d_.can_g0_with_speed) {
            // The set-speed line comes first; the move's words stay as built.
            emit_modal_speed(rapid_.value_or(0.0));
            if (rapid_) {
                words_.f_word = true;
                words_.f = *rapid_ * c_.unit_scale;
            }
            last_f_.reset();
        }
        words_.s_word = laser_on_ && d_.continuous_laser_mode ? MoveWords::SZero : MoveWords::NoS;
        emit_move(travel_);
        update_current_pos(n);
    }

    void cut_line(const ExtraAxes& extra, Point3 end) {
        build_cut_move_words(extra, end);
        emit_move(linear_);
    }

    // Lines of `scratch_` (the linearised curve) one by one, the position following each.
    void cut_scratch_lines() {
        for (const OpNode& m : scratch_.commands()) {
            if (m.tag() != OpTag::LineTo) continue;
            cut_line(m.extra_axes, m.end);
            update_current_pos(m);
        }
    }

    void cubic_line(const ExtraAxes& extra, Point3 c1, Point3 c2, Point3 end) {
        build_cut_move_words(extra, end);
        const double us = c_.unit_scale;
        words_.i = zero_tiny((c1.x - pos_.x) * us);
        words_.j = zero_tiny((c1.y - pos_.y) * us);
        words_.p = zero_tiny((c2.x - end.x) * us);
        words_.q = zero_tiny((c2.y - end.y) * us);
        emit_move(cubic_);
    }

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
                build_cut_move_words(n.extra_axes, n.end);
                words_.i = zero_tiny(a.i * c_.unit_scale);
                words_.j = zero_tiny(a.j * c_.unit_scale);
                emit_move(a.clockwise ? arc_cw_ : arc_ccw_);
                break;
            }
            case OpTag::BezierTo:
                if (!d_.bezier_cubic.empty()) {
                    const BezierData& b = *std::get<BezierTo>(n.category).data;
                    cubic_line(n.extra_axes, b.control1, b.control2, n.end);
                } else {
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
                if (c_.power_cap) p = std::min(p, *c_.power_cap);
                if (power_ && std::fabs(*power_ - p) < k_same) return;
                power_ = p;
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
            case StateKind::Dwell: {
                if (d_.dwell.empty()) return;
                const double ms = s.value.f64;
                emit(dwell_, false, [&](int slot) { write_plain(slot == 0 ? ms / 1000.0 : ms); });
                return;
            }
            case StateKind::SetHead: {
                const std::string_view uid = s.text.view();
                if (head_ && *head_ == uid) return;
                for (const auto& h : c_.heads)
                    if (h.uid == uid) {
                        const std::uint64_t tool = h.tool_number;
                        emit(tool_change_, false, [&](int) { write_uint(tool); });
                        if (!tool_change_.empty()) forget_position();
                        set_head(uid);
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
                if (spindle_ != 0 && spindle_ != rpm) push_if_any(d_.spindle_off);
                emit(spindle_on_cw_, false, [&](int) { write_uint(rpm); });
                spindle_ = rpm;
                return;
            }
            case StateKind::SetCoolant: {
                const std::uint8_t m = s.value.mode;
                if (m == coolant_) return;
                if (m == 0) push_if_any(d_.coolant_off);
                else if (m == 1) push_if_any(d_.coolant_flood);
                else if (m == 2) push_if_any(d_.coolant_mist);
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
                if (laser_on_ && !d_.continuous_laser_mode && power_ && *power_ > 0) render_laser_on();
                return;
            case StateKind::Custom:
                push_resolved(s.text.view());
                if (!s.text.view().empty()) forget_position();
                return;
            default:
                return;
        }
    }

    void merge_path_vars(const std::unordered_map<std::string, TextMap>& table, const SharedText& label) {
        if (!label) return;
        const auto it = table.find(std::string(label.view()));
        if (it == table.end()) return;
        for (const auto& [k, v] : it->second) path_vars_.insert_or_assign(k, v);
    }

    // The work of one expansion (the lines it writes plus the includes it follows), walked as the
    // expansion walks, cycles cut where it cuts them, without writing; nothing past the cap.  The work
    // of a macro whose expansion met no cut is the same wherever it is included (a macro that reached
    // an including one would have met that one again), so it is counted once.  Includes nest through
    // an explicit stack: a deep chain costs heap, not native stack.
    std::optional<std::uint64_t> expansion_work(const Macro& root) const {
        struct Frame {
            const Macro* macro;
            std::size_t next;
            std::uint64_t work_before;
            bool cut;
        };
        std::unordered_map<std::string_view, std::uint64_t> known;
        std::vector<Frame> stack{{&root, 0, 0, false}};
        std::unordered_set<std::string_view> active{root.name};
        std::uint64_t work = 0;
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next == f.macro->code.size()) {
                const Frame done = f;
                active.erase(done.macro->name);
                stack.pop_back();
                if (!done.cut) known.emplace(done.macro->name, work - done.work_before);
                if (!stack.empty()) stack.back().cut |= done.cut;
                continue;
            }
            const std::string& code = f.macro->code[f.next++];
            ++work;  // the line, or the include
            const auto inc = fstring::parse_include_directive(code);
            const Macro* sub = inc ? enabled_macro(*inc) : nullptr;
            if (sub && active.contains(sub->name)) {
                f.cut = true;  // the cycle's error line
            } else if (sub) {
                if (const auto it = known.find(sub->name); it != known.end()) {
                    work += it->second;
                } else {
                    active.insert(sub->name);
                    stack.push_back({sub, 0, work, false});  // `f` is not used after this
                }
            }
            if (work > k_max_macro_lines) return std::nullopt;
        }
        return work;
    }

    const Macro* enabled_macro(std::string_view name) const {
        const auto it = c_.macros.all_macros.find(std::string(name));
        return it != c_.macros.all_macros.end() && it->second.enabled ? &it->second : nullptr;
    }

    void expand_macro(const Macro& root) {
        if (!expansion_work(root)) {
            error_ = KelvaneError::runtime_error("macro '" + root.name + "' expands to more than " +
                                                 std::to_string(k_max_macro_lines) + " lines and includes");
            return;
        }
        if (!write_) return;
        struct Frame {
            const Macro* macro;
            std::size_t next;
        };
        std::vector<Frame> stack{{&root, 0}};
        std::unordered_set<std::string_view> active{root.name};
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next == f.macro->code.size()) {
                active.erase(f.macro->name);
                stack.pop_back();
                continue;
            }
            const std::string& code = f.macro->code[f.next++];
            const auto inc = fstring::parse_include_directive(code);
            if (!inc) {
                push_resolved(code);
                continue;
            }
            const Macro* sub = enabled_macro(*inc);
            if (!sub) {
                line_.assign("; WARNING: Macro '");
                line_ += *inc;
                line_ += "' not found or disabled.";
                push_line(line_);
            } else if (active.contains(sub->name)) {
                line_.assign("; ERROR: Circular dependency detected. Macro '");
                line_ += sub->name;
                line_ += "' was included again.";
                push_line(line_);
            } else {
                active.insert(sub->name);
                stack.push_back({sub, 0});  // `f` is not used after this
            }
        }
    }

    void emit_macros(const std::optional<Macro>& m) {
        if (!m || !m->enabled) return;
        expand_macro(*m);
        if (!m->code.empty()) forget_position();
    }

    void handle_marker(const Marker& mk) {
        switch (mk.kind) {
            case MarkerKind::JobStart:
                for (const std::string& l : d_.preamble) push_resolved(l);
                if (!d_.preamble.empty()) forget_position();
                if (d_.inject_wcs_after_preamble && !c_.active_wcs.empty()) {
                    push_line(c_.active_wcs);
                    wcs_ = c_.active_wcs;
                    forget_position();
                }
                return;
            case MarkerKind::JobEnd:
                if (laser_on_ && !d_.continuous_laser_mode) laser_off();
                if (air_) {
                    push_if_any(d_.air_assist_off);
                    air_ = false;
                }
                if (spindle_ != 0) {
                    push_if_any(d_.spindle_off);
                    spindle_ = 0;
                }
                if (coolant_ >= 1 && coolant_ <= 254) {
                    push_if_any(d_.coolant_off);
                    coolant_ = 0;
                }
                for (const std::string& l : d_.postscript) push_resolved(l);
                if (!d_.postscript.empty()) forget_position();
                return;
            case MarkerKind::LayerStart:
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

    void handle_command(const OpNode& n) {
        if (n.is_moving()) handle_moving(n);
        else if (const auto* s = std::get_if<StateCommand>(&n.category)) handle_state(*s);
        else handle_marker(std::get<Marker>(n.category));
    }

    const GcodeDialectSpec& d_;
    const EncodeContext& c_;
    const int precision_;
    const bool write_;

    TextOut out_;
    std::uint64_t lines_ = 0;
    std::vector<OpLineRange> op_map_;
    OpLineRange* ranges_ = nullptr;  // where the line ranges go instead, when set
    bool owners_ = true;             // whether line_map_ is made
    std::vector<std::int64_t> line_map_;

    // The dialect's templates, split once.
    const CompiledTemplate travel_, linear_, arc_cw_, arc_ccw_, cubic_;
    const CompiledTemplate laser_on_tmpl_, focus_laser_on_, set_speed_, dwell_, tool_change_, spindle_on_cw_;

    MoveWords words_;
    CachedNumber f_text_, s_text_;
    std::string extra_cmd_;  // the extra-axis words of the next move line
    std::string line_;       // a text line being assembled (path variables resolved, macro messages)
    // Set by a refused macro expansion or a non-finite number to write; the run stops there.
    std::optional<KelvaneError> error_;
    std::size_t at_ = 0;                // the index of the command being encoded
    const OpNode* current_ = nullptr;   // and the command
    bool cancelled_ = false;
    std::string num_;        // a number in the general formatters' text
    std::string val_, fmt_;  // a variable's text and its formatting under a spec
    Ops scratch_;  // scan lines and template-less curves as straight moves, reused
};

void put_i32(std::uint8_t* out, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    out[0] = static_cast<std::uint8_t>(u);
    out[1] = static_cast<std::uint8_t>(u >> 8);
    out[2] = static_cast<std::uint8_t>(u >> 16);
    out[3] = static_cast<std::uint8_t>(u >> 24);
}

// A piece of text to move down within a buffer: from `from` (in the buffer at offset `from_at`, or
// elsewhere when `from_at` is npos) to offset `to`, `size` bytes.
struct PieceMove {
    const char* from;
    std::size_t from_at, to, size;
};

// Moves the pieces to their places as moving them one by one in order would.  Their places follow one
// another, and each ends at or below the next piece's own bytes, so a move never overwrites a later
// piece; it may overwrite earlier ones still to move.  So a piece waits only for the earlier ones whose
// bytes its place covers: the moves run over the pool in waves, each piece in the wave after the last
// of those (found in one sweep, both sequences rising).  A wave moves its pieces last to first (any
// order is right within a wave; this one makes a wrong wave show on one thread too).  Many pieces,
// or as many waves, are moved one by one on this thread.
void move_pieces_down(char* base, std::span<const PieceMove> moves) {
    constexpr std::size_t k_pooled_pieces = 1024, npos = static_cast<std::size_t>(-1);
    const std::size_t count = moves.size();
    std::vector<std::size_t> wave(count, npos);  // npos: nothing to move
    std::size_t waves = 0;
    if (count <= k_pooled_pieces) {
        std::size_t lo = 0;  // the first piece whose bytes may still reach past this place's start
        for (std::size_t m = 0; m < count; ++m) {
            const PieceMove& mv = moves[m];
            if (mv.size == 0 || mv.from_at == mv.to) continue;
            const std::size_t begin = mv.to, end = mv.to + mv.size;
            while (lo < m && (moves[lo].from_at == npos || moves[lo].from_at + moves[lo].size <= begin)) ++lo;
            std::size_t w = 0;
            for (std::size_t j = lo; j < m; ++j) {
                const PieceMove& o = moves[j];
                if (o.from_at == npos) continue;
                if (o.from_at >= end) break;
                if (wave[j] != npos && o.from_at + o.size > begin) w = std::max(w, wave[j] + 1);
            }
            wave[m] = w;
            waves = std::max(waves, w + 1);
        }
    }
    if (count > k_pooled_pieces || waves > k_pooled_pieces / 4) {
        for (const PieceMove& mv : moves)
            if (mv.size != 0 && mv.from_at != mv.to) std::memmove(base + mv.to, mv.from, mv.size);
        return;
    }
    // The pieces of each wave, last to first.
    std::vector<std::size_t> first(waves + 1, 0), order(count);
    for (std::size_t m = 0; m < count; ++m)
        if (wave[m] != npos) ++first[wave[m] + 1];
    for (std::size_t w = 0; w < waves; ++w) first[w + 1] += first[w];
    std::vector<std::size_t> next(first.begin(), first.end() - 1);
    for (std::size_t m = count; m-- > 0;)
        if (wave[m] != npos) order[next[wave[m]]++] = m;
    tbb::this_task_arena::isolate([&] {
        for (std::size_t w = 0; w < waves; ++w)
            tbb::parallel_for(first[w], first[w + 1], [&](std::size_t i) {
                const PieceMove& mv = moves[order[i]];
                std::memmove(base + mv.to, mv.from, mv.size);
            });
    });
}

}  // namespace

// Whether the n bytes at p are all ASCII: eight at a time, four words per step.
bool is_ascii(const char* p, std::size_t n) {
    std::uint64_t any = 0;
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        std::uint64_t w[4];
        std::memcpy(w, p + i, sizeof w);
        any |= (w[0] | w[1]) | (w[2] | w[3]);
    }
    for (; i < n; ++i) any |= static_cast<unsigned char>(p[i]);
    return (any & 0x8080808080808080u) == 0;
}

std::size_t gcode_text_room(std::size_t commands) { return k_room_per_command * commands; }

Result<EncodeResult> encode_gcode(const Ops& ops, const GcodeDialectSpec& dialect,
                                  const EncodeContext& context,
                                  const callbacks::Callbacks& callbacks, TextRoom* room) {
    // Stretches of at least 2^14 commands, at most 256 of them.  The walk that gives their states reads
    // every command once more, so with fewer than four threads one pass is as fast.
    constexpr std::size_t k_min_stretch = std::size_t{1} << 14, k_max_stretches = 256;
    const std::size_t n = ops.size();
    const std::size_t stretch = tbb::this_task_arena::max_concurrency() < 4
                                    ? 0
                                    : std::max(k_min_stretch, (n + k_max_stretches - 1) / k_max_stretches);
    return encode_gcode_in_stretches(ops, dialect, context, callbacks, stretch, room);
}

Result<EncodeResult> encode_gcode_in_stretches(const Ops& ops, const GcodeDialectSpec& dialect,
                                               const EncodeContext& context,
                                               const callbacks::Callbacks& callbacks, std::size_t stretch,
                                               TextRoom* room) {
    const std::span<const OpNode> cmds = ops.commands();
    const std::size_t n = cmds.size();
    if (room) {
        room->used.reset();
        room->lines = 0;
        room->ascii = false;
    }
    const bool owners = !room || !room->ranges;
    if (stretch == 0 || n <= stretch) {
        if (room) {
            GcodeEncoder enc(dialect, context, n, EncoderState{.path_vars_ = context.path_vars}, room->data,
                             room->data + room->size, room->ranges, owners);
            return enc.run(ops, callbacks, room);
        }
        GcodeEncoder enc(dialect, context, n);
        return enc.run(ops, callbacks, nullptr);
    }
    // The state before each stretch comes from a walk on this thread that writes nothing; it polls and
    // stops exactly where the one-pass encoder would.  Each stretch is written on the pool as soon as
    // the walk has passed its start, into its region of one buffer (the room the one-pass encoder
    // starts with, shared out by command): the caller's when it is large enough.
    const std::size_t count = (n + stretch - 1) / stretch;
    const bool into_room = room && room->data && room->size >= k_room_per_command * n;
    std::string text;
    if (!into_room) {
        text.resize_and_overwrite(k_room_per_command * n, [](char*, std::size_t m) { return m; });
        advise_huge_pages(text.data(), text.size());
    }
    char* const shares = into_room ? room->data : text.data();
    std::vector<OpLineRange> own_ranges(owners ? n : 0);
    OpLineRange* const ranges = owners ? own_ranges.data() : room->ranges;
    std::vector<EncoderState> starts(count);
    std::vector<EncodedStretch> parts(count);
    std::vector<std::optional<KelvaneError>> errors(count);
    std::optional<KelvaneError> stopped;
    tbb::this_task_arena::isolate([&] {
        tbb::task_group writers;
        try {
            GcodeEncoder walker(dialect, context, 0, EncoderState{.path_vars_ = context.path_vars}, false);
            for (std::size_t k = 0; k < count && !stopped; ++k) {
                const std::size_t from = k * stretch, to = std::min(n, from + stretch);
                starts[k] = walker.state();
                writers.run([&, k, from, to] {
                    GcodeEncoder enc(dialect, context, to - from, std::move(starts[k]), shares + k_room_per_command * from,
                                     shares + k_room_per_command * to, ranges + from, owners);
                    if (!enc.encode_range(cmds, from, to, nullptr)) errors[k] = enc.stop_reason();
                    else {
                        parts[k] = enc.take_stretch();
                        EncodedStretch& part = parts[k];
                        part.ascii = is_ascii(part.in_region ? shares + k_room_per_command * from : part.text.data(),
                                              part.size);
                    }
                });
                if (!walker.encode_range(cmds, from, to, &callbacks)) stopped = walker.stop_reason();
            }
        } catch (...) {
            writers.cancel();
            writers.wait();
            throw;
        }
        if (stopped) writers.cancel();
        writers.wait();
    });
    if (stopped) return fail(std::move(*stopped));
    for (auto& e : errors)
        if (e) return fail(std::move(*e));

    // Joined in order.  When no stretch's text ends past the next one's region (so none overtook it), the
    // texts are moved down in place, in order; otherwise copied into a new buffer.  Each stretch's line
    // starts are moved by the lines before it (modulo 2^32, as the one-pass encoder's casts give them).
    std::vector<std::size_t> text_at(count + 1, 0), lines_at(count + 1, 0);
    bool in_place = true;
    for (std::size_t k = 0; k < count; ++k) {
        text_at[k + 1] = text_at[k] + parts[k].size;
        lines_at[k + 1] = lines_at[k] + parts[k].lines;
        in_place = in_place && text_at[k + 1] <= k_room_per_command * std::min(n, (k + 1) * stretch);
    }
    const auto text_of = [&](std::size_t k) {
        return parts[k].in_region ? shares + k_room_per_command * k * stretch : parts[k].text.data();
    };
    EncodedStretch all;
    if (in_place) {
        std::vector<PieceMove> moves(count);
        for (std::size_t k = 0; k < count; ++k)
            moves[k] = {text_of(k), parts[k].in_region ? k_room_per_command * k * stretch : static_cast<std::size_t>(-1),
                        text_at[k], parts[k].size};
        move_pieces_down(shares, moves);
        if (into_room) {
            room->used = GcodeEncoder::finished_size(shares, text_at[count]);
            room->ascii = std::all_of(parts.begin(), parts.end(), [](const EncodedStretch& p) { return p.ascii; });
        } else {
            text.resize(text_at[count]);
            all.text = std::move(text);
        }
    } else {
        all.text.resize_and_overwrite(text_at[count], [](char*, std::size_t m) { return m; });
        advise_huge_pages(all.text.data(), all.text.size());
    }
    all.op_map = std::move(own_ranges);
    if (owners) all.line_map.resize(lines_at[count]);
    else room->lines = lines_at[count];
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(std::size_t{0}, count, [&](std::size_t k) {
            EncodedStretch& part = parts[k];
            if (!in_place) std::memcpy(all.text.data() + text_at[k], text_of(k), part.size);
            const auto shift = static_cast<std::uint32_t>(lines_at[k]);
            for (std::size_t i = k * stretch, end = std::min(n, i + stretch); i < end; ++i)
                ranges[i].start = static_cast<std::int32_t>(static_cast<std::uint32_t>(ranges[i].start) + shift);
            if (owners) std::copy(part.line_map.begin(), part.line_map.end(), all.line_map.begin() + lines_at[k]);
            part = EncodedStretch{};
        });
    });
    GcodeEncoder::finish(all);
    return EncodeResult{std::move(all.text), std::move(all.op_map), std::move(all.line_map)};
}

Result<EncodeResult> GcodeSpec::encode(const Ops& ops, const callbacks::Callbacks& callbacks) const {
    callbacks.report_progress(0.0, "gcode: parse context");
    auto context = parse_encode_context(context_json);
    if (!context) return fail(std::move(context.error()));
    callbacks.report_progress(0.5, "gcode: encode");
    auto result = encode_gcode(ops, dialect, *context, callbacks);
    if (!result) return result;
    callbacks.report_progress(1.0, "gcode: done");
    return result;
}

void pack_op_to_machine_code(const std::vector<OpLineRange>& ranges, std::uint8_t* out) {
    pack_op_to_machine_code(ranges, 0, ranges.size(), out);
}

void pack_machine_code_to_op(const std::vector<std::int64_t>& owners, std::uint8_t* out) {
    pack_machine_code_to_op(owners, 0, owners.size(), out);
}

void pack_op_to_machine_code(std::span<const OpLineRange> ranges, std::size_t from, std::size_t to,
                             std::uint8_t* out) {
    out += 8 * from;
    for (std::size_t k = from; k < to; ++k, out += 8) {
        put_i32(out, ranges[k].start);
        put_i32(out + 4, ranges[k].count);
    }
}

void pack_owners_of_ranges(std::span<const OpLineRange> ranges, std::size_t from, std::size_t to,
                           std::size_t lines, std::uint8_t* out) {
    for (std::size_t k = from; k < to; ++k) {
        const auto first = static_cast<std::size_t>(static_cast<std::uint32_t>(ranges[k].start));
        const std::size_t end = std::min(lines, first + static_cast<std::uint32_t>(ranges[k].count));
        for (std::size_t line = first; line < end; ++line) put_i32(out + 4 * line, static_cast<std::int32_t>(k));
    }
}

void pack_machine_code_to_op(std::span<const std::int64_t> owners, std::size_t from, std::size_t to,
                             std::uint8_t* out) {
    out += 4 * from;
    for (std::size_t k = from; k < to; ++k, out += 4) {
        const std::int64_t o = owners[k];
        put_i32(out, o < 0 ? -1 : static_cast<std::int32_t>(o));
    }
}

}  // namespace kelvane::ops::convert
