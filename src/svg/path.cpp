#include "svg/path.hpp"

#include <algorithm>
#include <cmath>

#include "lib/numbers.hpp"
#include "svg/arc.hpp"
#include "svg/path_tokenizer.hpp"
#include "svg/text.hpp"

namespace kelvane::svg {

using geo::Point2;

namespace {
constexpr double k_degenerate = 1e-9;
constexpr double k_circular = 0.001;                  // relative radius difference of a native arc
constexpr double k_max_native_sweep = k_pi + 1e-9;
constexpr std::uint64_t k_least_curve_lines = 20;
// The largest radial error of the cubic of an arc piece over a unit circle, per sixth power of the
// piece's turn: 1.8142e-5 at a quarter turn, less below (asymptotically 1/55296); rounded up.
constexpr double k_arc_piece_error = 1.9e-5;
constexpr double k_half_pi = k_pi / 2;

double norm(Point2 p) { return std::hypot(p.x, p.y); }
}  // namespace

bool valid_scales(double scale_x, double scale_y) {
    return std::isfinite(scale_x) && std::isfinite(scale_y) && scale_x != 0 && scale_y != 0;
}

bool is_similarity(const geo::Matrix& transform, double scale_x, double scale_y) {
    // The images of the unit axes must be perpendicular and of equal, non-zero length.  The slack covers
    // matrices written with a few digits (rotations of 0.7071068); an arc kept native under it is off by
    // a small fraction of that slack, far below the error of the cubic pieces.
    constexpr double k_slack = 1e-6;
    const auto& m = transform.m;
    const double ax = m[0] / scale_x, ay = m[1] / scale_y;  // image of (1, 0)
    const double bx = m[3] / scale_x, by = m[4] / scale_y;  // image of (0, 1)
    const double la = ax * ax + ay * ay, lb = bx * bx + by * by;
    const double size = la + lb;
    if (!(size > 0) || !std::isfinite(size)) return false;
    return std::abs(la - lb) <= k_slack * size && std::abs(ax * bx + ay * by) <= k_slack * size;
}

Point2 PathBuildContext::map(Point2 p) const {
    const auto& m = transform_.m;
    return {(m[0] * p.x + m[3] * p.y + m[6]) / scale_x_, (m[1] * p.x + m[4] * p.y + m[7]) / scale_y_};
}

void PathBuildContext::line_to_mapped(Point2 p) {
    if (!current_) return;
    const Point2 q = map(p);
    current_->line_to(q.x, q.y, 0);
}

std::uint64_t PathBuildContext::take_pieces(double wanted, std::uint64_t least) {
    // A bound that is not finite comes from coordinates near overflow, whose shapes the walk drops.
    if (!(wanted > static_cast<double>(least)) || !std::isfinite(wanted)) return least;
    const double extra = std::ceil(wanted) - static_cast<double>(least);
    if (extra > static_cast<double>(budget_->left)) {
        over_budget_ = true;
        return least;
    }
    const auto n = static_cast<std::uint64_t>(extra);
    budget_->left -= n;
    return least + n;
}

void PathBuildContext::flatten_cubic(Point2 p1, Point2 p2, Point2 p3) {
    const Point2 p0 = current_point_;
    // A chord of a piece of parameter length h lies within h² / 8 · max|B''| of the curve, and
    // |B''| <= 6 · the larger second difference of the controls: n pieces keep 0.75 · M / n².  The
    // mapping is affine, so the mapped controls give the mapped curve's bound.
    const Point2 q0 = map(p0), q1 = map(p1), q2 = map(p2), q3 = map(p3);
    const double m = std::max(norm(q0 - q1 * 2 + q2), norm(q1 - q2 * 2 + q3));
    const std::uint64_t n = take_pieces(std::sqrt(0.75 * m / tolerance_), k_least_curve_lines);
    const double count = static_cast<double>(n);
    for (std::uint64_t i = 1; i <= n; ++i) {
        const double t = static_cast<double>(i) / count;
        const double u = 1 - t;
        const double c3 = (t * t) * t;
        const double c2 = (u * 3) * (t * t);
        const double c1 = ((u * u) * 3) * t;
        const double c0 = u * (u * u);
        line_to_mapped({p3.x * c3 + (p2.x * c2 + (p1.x * c1 + p0.x * c0)),
                        p3.y * c3 + (p2.y * c2 + (p1.y * c1 + p0.y * c0))});
    }
    current_point_ = p3;
}

void PathBuildContext::flatten_quadratic(Point2 q1, Point2 p3) {
    const Point2 p0 = current_point_;
    const Point2 p1 = p0 + (q1 - p0) * 0.6666666666666666;
    const Point2 p2 = q1 + (p3 - q1) * 0.3333333333333333;
    flatten_cubic(p1, p2, p3);
}

void PathBuildContext::handle_moveto(bool absolute, double x, double y) {
    last_cubic_control_.reset();
    last_quad_control_.reset();
    if (current_) {
        if (!current_->commands.empty()) finished_.push_back(std::move(*current_));
        current_.reset();
    }
    const Point2 p = absolute ? Point2{x, y} : current_point_ + Point2{x, y};
    current_point_ = p;
    subpath_start_ = p;
    const Point2 q = map(p);
    current_.emplace().move_to(q.x, q.y, 0);
}

void PathBuildContext::handle_lineto(bool absolute, double x, double y) {
    last_cubic_control_.reset();
    last_quad_control_.reset();
    current_point_ = absolute ? Point2{x, y} : current_point_ + Point2{x, y};
    line_to_mapped(current_point_);
}

void PathBuildContext::handle_hline_to(bool absolute, double x) {
    last_cubic_control_.reset();
    last_quad_control_.reset();
    current_point_.x = absolute ? x : current_point_.x + x;
    line_to_mapped(current_point_);
}

void PathBuildContext::handle_vline_to(bool absolute, double y) {
    last_cubic_control_.reset();
    last_quad_control_.reset();
    current_point_.y = absolute ? y : current_point_.y + y;
    line_to_mapped(current_point_);
}

void PathBuildContext::handle_cubic_to(bool absolute, double x1, double y1, double x2, double y2, double x,
                                       double y) {
    last_quad_control_.reset();
    Point2 p1{x1, y1}, p2{x2, y2}, p3{x, y};
    if (!absolute) {
        p1 = current_point_ + p1;
        p2 = current_point_ + p2;
        p3 = current_point_ + p3;
    }
    last_cubic_control_ = p2;
    flatten_cubic(p1, p2, p3);
}

void PathBuildContext::handle_smooth_cubic_to(bool absolute, double x2, double y2, double x, double y) {
    last_quad_control_.reset();
    Point2 p2{x2, y2}, p3{x, y};
    if (!absolute) {
        p2 = current_point_ + p2;
        p3 = current_point_ + p3;
    }
    const Point2 p1 = last_cubic_control_ ? current_point_ * 2 - *last_cubic_control_ : current_point_;
    last_cubic_control_ = p2;
    flatten_cubic(p1, p2, p3);
}

void PathBuildContext::handle_quadratic(bool absolute, double x1, double y1, double x, double y) {
    last_cubic_control_.reset();
    Point2 q1{x1, y1}, p3{x, y};
    if (!absolute) {
        q1 = current_point_ + q1;
        p3 = current_point_ + p3;
    }
    last_quad_control_ = q1;
    flatten_quadratic(q1, p3);
}

void PathBuildContext::handle_smooth_quadratic(bool absolute, double x, double y) {
    last_cubic_control_.reset();
    const Point2 p3 = absolute ? Point2{x, y} : current_point_ + Point2{x, y};
    const Point2 q1 = last_quad_control_ ? current_point_ * 2 - *last_quad_control_ : current_point_;
    last_quad_control_ = q1;
    flatten_quadratic(q1, p3);
}

void PathBuildContext::handle_elliptical_arc(bool absolute, double rx, double ry, double x_axis_rotation,
                                             bool large_arc, bool sweep, double x, double y) {
    last_cubic_control_.reset();
    last_quad_control_.reset();
    const Point2 s = current_point_;
    const Point2 e = absolute ? Point2{x, y} : current_point_ + Point2{x, y};
    current_point_ = e;
    if (std::abs(s.x - e.x) < k_degenerate && std::abs(s.y - e.y) < k_degenerate) return;
    if (std::abs(rx) < k_degenerate || std::abs(ry) < k_degenerate) {
        line_to_mapped(e);
        return;
    }
    if (!current_) return;
    const std::optional<ArcCenter> a = get_arc_center(large_arc, sweep, s.x, s.y, rx, ry, x_axis_rotation, e.x, e.y);
    if (!a) {
        line_to_mapped(e);
        return;
    }
    const Point2 me = map(e);
    // A native arc stays a circle only under a mapping that keeps circles; any other mapping draws the
    // arc as an ellipse, which the cubic pieces follow exactly (an affine image of a cubic is a cubic).
    if (similarity_ && std::abs(a->rx - a->ry) / std::max(a->rx, a->ry) < k_circular &&
        std::abs(a->dtheta) <= k_max_native_sweep) {
        const Point2 mc = map({a->cx, a->cy});
        const Point2 ms = map(s);
        const auto& m = transform_.m;
        // Each of a set sweep flag, a mirroring matrix and mirroring scales turns the direction once.
        const int flips = int{sweep} + int{m[0] * m[4] < m[3] * m[1]} + int{scale_x_ * scale_y_ < 0};
        current_->arc_to(me.x, me.y, mc.x - ms.x, mc.y - ms.y, /*clockwise=*/flips % 2 == 0, 0);
        return;
    }
    // Each piece's cubic strays from the ellipse by at most the largest stretch of the mapped ellipse
    // (the singular value of mapping · rotation · radii) times the unit circle's error at its turn.
    const auto& m = transform_.m;
    const double cp = std::cos(a->phi), sp = std::sin(a->phi);
    const double l00 = (m[0] * cp + m[3] * sp) * a->rx / scale_x_, l01 = (m[3] * cp - m[0] * sp) * a->ry / scale_x_;
    const double l10 = (m[1] * cp + m[4] * sp) * a->rx / scale_y_, l11 = (m[4] * cp - m[1] * sp) * a->ry / scale_y_;
    const double f = l00 * l00 + l01 * l01 + l10 * l10 + l11 * l11, det = l00 * l11 - l01 * l10;
    const double stretch = std::sqrt(0.5 * (f + std::sqrt(std::max(0.0, f * f - 4 * det * det))));
    const double turn = std::pow(tolerance_ / (k_arc_piece_error * stretch), 1.0 / 6.0);
    const double sweep_abs = std::abs(a->dtheta);
    // Quarter turns where they keep the tolerance; else equal pieces no longer than `turn` each (at
    // least as many as the quarter turns, and only as many as the budget allows).
    std::size_t equal_pieces = 0;
    if (std::isfinite(sweep_abs) && turn < k_half_pi) {
        const auto least = static_cast<std::uint64_t>(std::max(1.0, std::ceil(sweep_abs / k_half_pi)));
        equal_pieces = take_pieces(std::max(sweep_abs / turn, static_cast<double>(least)), least);
    }
    const std::vector<BezierPiece> pieces = convert_arc_to_beziers(*a, equal_pieces);
    if (pieces.empty()) {
        // A sweep lost to rounding: a line keeps the path joined from S to E.
        current_->line_to(me.x, me.y, 0);
        return;
    }
    for (const BezierPiece& p : pieces) {
        const Point2 c1 = map(p[1]), c2 = map(p[2]), end = map(p[3]);
        current_->bezier_to({c1.x, c1.y, 0}, {c2.x, c2.y, 0}, {end.x, end.y, 0});
    }
}

void PathBuildContext::handle_close_path() {
    last_cubic_control_.reset();
    last_quad_control_.reset();
    if (current_) current_->close_path();
    current_point_ = subpath_start_;
}

std::vector<geo::Geometry> PathBuildContext::finish() && {
    if (current_ && !current_->commands.empty()) finished_.push_back(std::move(*current_));
    current_.reset();
    return std::move(finished_);
}

Result<std::vector<geo::Geometry>> parse_svg_path_data(std::string_view path_data, const geo::Matrix& transform,
                                                       double scale_x, double scale_y, FlattenOptions options) {
    PathBuildContext ctx(transform, scale_x, scale_y, options);
    PathTokenizer tokens(path_data);
    PathSegment seg;
    bool handled = false, failed = false;
    for (;;) {
        const PathTokenizer::Step step = tokens.next(seg);
        if (step == PathTokenizer::Step::End) break;
        if (step == PathTokenizer::Step::Error) {
            failed = true;
            break;
        }
        const bool abs = seg.absolute;
        const auto& v = seg.args;
        switch (seg.command) {
            case 'M': ctx.handle_moveto(abs, v[0], v[1]); break;
            case 'L': ctx.handle_lineto(abs, v[0], v[1]); break;
            case 'H': ctx.handle_hline_to(abs, v[0]); break;
            case 'V': ctx.handle_vline_to(abs, v[0]); break;
            case 'C': ctx.handle_cubic_to(abs, v[0], v[1], v[2], v[3], v[4], v[5]); break;
            case 'S': ctx.handle_smooth_cubic_to(abs, v[0], v[1], v[2], v[3]); break;
            case 'Q': ctx.handle_quadratic(abs, v[0], v[1], v[2], v[3]); break;
            case 'T': ctx.handle_smooth_quadratic(abs, v[0], v[1]); break;
            case 'A': ctx.handle_elliptical_arc(abs, v[0], v[1], v[2], v[3] != 0, v[4] != 0, v[5], v[6]); break;
            default: ctx.handle_close_path(); break;
        }
        handled = true;
    }
    if (failed && !handled) return fail(KelvaneError::svg_invalid_path("no valid SVG path commands found"));
    if (ctx.over_budget()) return fail(KelvaneError::value_error(k_curve_budget_message));
    return std::move(ctx).finish();
}

std::vector<double> parse_coords(std::string_view text) {
    std::vector<double> out;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        std::size_t j = i;
        if (c == '+' || c == '-') ++j;
        bool dot = false, exp = false;
        std::size_t mantissa_digits = 0, exp_digits = 0;
        while (j < n) {
            const char d = text[j];
            if (d >= '0' && d <= '9') {
                ++(exp ? exp_digits : mantissa_digits);
                ++j;
            } else if (d == '.' && !dot && !exp) {
                dot = true;
                ++j;
            } else if ((d == 'e' || d == 'E') && !exp) {
                exp = true;
                ++j;
                if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
            } else {
                break;
            }
        }
        double v = 0;
        if (mantissa_digits > 0 && (!exp || exp_digits > 0) && decimal_to_double(text.substr(start, j - start), v))
            out.push_back(v);
        i = j;  // the character that ended the token may start the next one
    }
    return out;
}

}  // namespace kelvane::svg
