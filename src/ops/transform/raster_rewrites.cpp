// Overscan of the raster lines of raster fill sections, multipass repetition and the bidirectional scan
// offset of right-to-left raster passes.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <algorithm>
#include <new>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "geo/matrix.hpp"
#include "lib/numeric.hpp"
#include "ops/transform/contour_buffer.hpp"
#include "ops/transform/contour_rewrites.hpp"

namespace kelvane::ops::transform {
namespace {

bool is_set_power(const OpNode& n) {
    const auto* s = std::get_if<StateCommand>(&n.category);
    return s && s->kind == StateKind::SetPower;
}

// n bytes with `pad` zeros at both ends, written once, straight into the new scan's array.
PowerValues padded_bytes(std::span<const std::uint8_t> bytes, std::size_t pad) {
    return PowerValues::filled(bytes.size() + 2 * pad, [&](std::span<std::uint8_t> to) {
        std::fill(to.begin(), to.begin() + static_cast<std::ptrdiff_t>(pad), std::uint8_t{0});
        std::copy(bytes.begin(), bytes.end(), to.begin() + static_cast<std::ptrdiff_t>(pad));
        std::fill(to.end() - static_cast<std::ptrdiff_t>(pad), to.end(), std::uint8_t{0});
    });
}

// Padded bytes from which the scans are written on the pool, in fixed ranges of lines.
constexpr std::size_t k_pooled_bytes = std::size_t{1} << 20;
constexpr std::size_t k_lines_per_task = 256;

struct Overscan {
    double d;
    // The padded scans are written after the walk (on the pool when long), into the placeholders the
    // walk left; else each as its line is written.
    bool deferred = true;
    mutable std::vector<std::size_t> moving_;  // the moving commands of the line, reused line to line
    struct Pending {
        std::size_t at;             // the new scan's position in the sequence built
        const PowerValues* bytes;   // the source scan's bytes
        std::size_t pad;
    };
    mutable std::vector<Pending> pending_;
    mutable std::size_t pending_bytes_ = 0;

    void operator()(ContourSink& sink, std::span<const std::size_t> line) const {
        const Ops& src = sink.src;
        Ops& out = sink.out;
        std::vector<std::size_t>& moving = moving_;
        moving.clear();
        for (const std::size_t i : line)
            if (src[i].is_moving()) moving.push_back(i);
        if (moving.size() < 2 || src[moving[0]].tag() != OpTag::MoveTo) return sink.append_unchanged(line);
        const Point3 p0 = src[moving.front()].end, pn = src[moving.back()].end;
        const double g = std::hypot(pn.x - p0.x, pn.y - p0.y);
        if ((p0.x == pn.x && p0.y == pn.y) || !(g >= 1e-9)) return sink.append_unchanged(line);
        const double ux = (pn.x - p0.x) / g, uy = (pn.y - p0.y) / g;
        const double sx = p0.x - d * ux, sy = p0.y - d * uy, ex = pn.x + d * ux, ey = pn.y + d * uy;

        if (line.size() == 2 && src[line[1]].tag() == OpTag::ScanTo) {
            const OpNode& move = src[line[0]];
            const OpNode& scan = src[line[1]];
            const PowerValues& bytes = std::get<ScanTo>(scan.category).power_values;
            const std::size_t n = bytes.size();
            const double want = std::ceil(d * static_cast<double>(n) / g);
            const auto pad = saturating_cast<std::size_t>(want > 0 ? want : 0.0);
            // n + 2·pad bytes; a count no buffer can hold fails here, before anything is built.
            const std::size_t limit = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
            if (pad > (limit - n) / 2) throw std::bad_alloc();
            // Both ends keep their command's extra axes and snapshot, so a rotary raster keeps its axis.
            out.move_to(sx, sy, p0.z, move.extra_axes);
            if (move.state) sink.share_state(move.state);
            if (deferred) {
                pending_.push_back({out.size(), &bytes, pad});
                const std::size_t size = n + 2 * pad;
                pending_bytes_ = pending_bytes_ > limit - size ? limit : pending_bytes_ + size;
                out.scan_to(ex, ey, pn.z, PowerValues{}, scan.extra_axes);
            } else {
                out.scan_to(ex, ey, pn.z, padded_bytes(bytes.span(), pad), scan.extra_axes);
            }
            if (scan.state) sink.share_state(scan.state);
            sink.power_left_zero = false;
            return;
        }

        const OpNode* first_line = nullptr;
        for (std::size_t k = 1; k < moving.size() && !first_line; ++k)
            if (src[moving[k]].tag() == OpTag::LineTo) first_line = &src[moving[k]];
        if (!first_line) return sink.append_unchanged(line);
        const double h = first_line->state ? first_line->state->power : 0.0;
        out.move_to(sx, sy, p0.z);
        out.set_power(0.0);
        out.line_to(p0.x, p0.y, p0.z);
        if (!is_set_power(src[line[1]])) out.set_power(h);
        for (std::size_t k = 1; k < line.size(); ++k) sink.copy(line[k]);
        out.set_power(0.0);
        out.line_to(ex, ey, pn.z);
        sink.power_left_zero = true;
    }

    // The padded scans written into their placeholders, before the sequence replaces the source (whose
    // bytes they read).  Each scan is written alone, so the pooled result is the one-thread result.
    void finish(ContourSink& sink) const {
        if (pending_.empty()) return;
        const std::span<OpNode> nodes = sink.out.edit_commands();
        auto fill = [&](std::size_t first, std::size_t last) {
            for (std::size_t k = first; k < last; ++k) {
                const Pending& p = pending_[k];
                std::get<ScanTo>(nodes[p.at].category).power_values = padded_bytes(p.bytes->span(), p.pad);
            }
        };
        if (pending_bytes_ < k_pooled_bytes || pending_.size() <= k_lines_per_task) return fill(0, pending_.size());
        const std::size_t tasks = (pending_.size() + k_lines_per_task - 1) / k_lines_per_task;
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(std::size_t{0}, tasks, [&](std::size_t t) {
                fill(t * k_lines_per_task, std::min((t + 1) * k_lines_per_task, pending_.size()));
            });
        });
    }
};

}  // namespace

void apply_overscan(Ops& ops, const OverscanSpec& spec) {
    const double distance_mm = spec.distance_mm;
    if (!(distance_mm > 0) || ops.empty()) return;
    rewrite_contours(ops, SectionType::RASTER_FILL, Overscan{distance_mm});
}

namespace detail {

void apply_overscan_line_by_line(Ops& ops, const OverscanSpec& spec) {
    const double distance_mm = spec.distance_mm;
    if (!(distance_mm > 0) || ops.empty()) return;
    rewrite_contours(ops, SectionType::RASTER_FILL, Overscan{distance_mm, false});
}

}  // namespace detail

void apply_multipass(Ops& ops, const MultiPassSpec& spec) {
    const std::uint32_t passes = spec.passes;
    const double z_step_down = spec.z_step_down;
    if (passes <= 1 || ops.empty()) return;
    const auto total = checked_mul(ops.size(), passes);
    if (!total || *total > container::NodeBuffer::max_size()) throw std::bad_alloc();
    const Ops base = ops.copy();
    Ops out = ops.copy();
    out.reserve(*total - ops.size());
    for (std::uint32_t j = 1; j < passes; ++j) {
        if (z_step_down == 0) {
            out.extend(base);
            continue;
        }
        // The pass appended, then lowered where it lies: one copy of the commands, not two.
        const std::size_t first = out.size();
        out.extend(base);
        out.translate_from(first, 0.0, 0.0, -std::fabs(static_cast<double>(j) * z_step_down));
    }
    ops.replace_all(out);
}

void apply_bidir_scan_offset(Ops& ops, const BidirScanOffsetSpec& spec) {
    const double offset_mm = spec.offset_mm;
    if (offset_mm == 0 || ops.empty()) return;
    const Ops src = ops.copy();
    Ops out;
    const auto cmds = src.commands();
    std::optional<Point3> shifted_move;
    std::size_t i = 0;
    while (i < cmds.size()) {
        const OpNode& n = cmds[i];
        if (n.tag() != OpTag::MoveTo) {
            (void)out.copy_command_from(src, i++);
            continue;
        }
        std::size_t k = i + 1;
        while (k < cmds.size() && cmds[k].tag() == OpTag::State) ++k;
        if (k < cmds.size() && cmds[k].tag() == OpTag::ScanTo) {
            const Point3 p = n.end, q = cmds[k].end;
            if (p.x > q.x) {
                out.move_to(p.x + offset_mm, p.y, p.z, n.extra_axes);
                shifted_move = Point3{p.x + offset_mm, p.y, p.z};
                for (std::size_t s = i + 1; s < k; ++s) (void)out.copy_command_from(src, s);
                out.scan_to(q.x + offset_mm, q.y, q.z, std::get<ScanTo>(cmds[k].category).power_values,
                            cmds[k].extra_axes);
            } else {
                for (std::size_t s = i; s <= k; ++s) (void)out.copy_command_from(src, s);
            }
            i = k + 1;
            continue;
        }
        (void)out.copy_command_from(src, i++);
    }
    ops.replace_all(out);
    if (shifted_move) ops.set_last_move_to(*shifted_move);
}

void OverscanSpec::apply(TransformContext& context) const { apply_overscan(context.ops, *this); }
void MultiPassSpec::apply(TransformContext& context) const { apply_multipass(context.ops, *this); }
void BidirScanOffsetSpec::apply(TransformContext& context) const { apply_bidir_scan_offset(context.ops, *this); }

}  // namespace kelvane::ops::transform
