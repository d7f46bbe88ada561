/*
 * Chooses the next tool position one step length away so that the area cut per distance comes
 * close to a target. A search tries turn angles, narrowing them with an interpolation bracket, and
 * leaves its best trial in a shared candidate. The run step then grades that trial by its cut
 * area; when it is weak, it looks one step further and, if needed, tries a fixed fan of
 * directions. The public entry points check the options first, since the divisions and clamps
 * inside rely on them, and differ in how much of the outcome they return.
 */
#include "ops/cut/stepper.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "lib/float_format.hpp"
#include "prof/prof.hpp"
#include "lib/numbers.hpp"

namespace kelvane::ops::cut {

namespace {

// Passes that evaluate nothing, such as unreachable or duplicate trials, count against this limit
// too.
constexpr std::uint32_t k_max_iters = 20;
// A step's chord may leave the valid area by this share of the radius: the area's round corners are
// polygons whose edges leave their arcs by as much (the clipping layer's arc tolerance), so the tool
// comes no closer to the part than twice that.  The chord is read at k_chord_samples - 1 inner points,
// between which it leaves a round corner of radius r by less than (s / k_chord_samples)^2 / 8r more.
constexpr double k_chord_depth_share = 0.002;
constexpr int k_chord_samples = 8;

// Area of the part of a radius-r disk beyond a line at signed distance y from its centre.
double segment_beyond(double r, double y) {
    if (y >= r) return 0.0;
    if (y <= -r) return k_pi * r * r;
    // With r = 1 and y = 0.5 this is 1.047 - 0.433 = 0.614; y = 0 gives half the disk. The clamps
    // keep rounding from pushing asin or sqrt out of its domain.
    return r * r * (k_pi / 2 - std::asin(std::clamp(y / r, -1.0, 1.0))) - y * std::sqrt(std::max(r * r - y * y, 0.0));
}

Point2 along(Point2 p, double s, Point2 d) { return {p.x + s * d.x, p.y + s * d.y}; }

KelvaneError bad_length(const char* name, double v) {
    return KelvaneError::internal_error(std::string(name) + " must be positive and finite (got " + format_float_debug(v) +
                                        ")");
}

// The starting score is the largest double, so the first trial with an ordinary finite score
// replaces it.
struct Candidate {
    Point2 pos;
    Point2 dir;
    part::CutArea cut{};
    double angle = 0;
    double score = std::numeric_limits<double>::max();
};

// Holds references to the cleared area, the options and the valid area, which must outlive it. One
// object serves one step from one position and heading.
class Stepper {
public:
    Stepper(const part::ClearedArea& cleared, const StepperOptions& o, const ValidArea& valid,
            Point2 pos, double heading)
        : cleared_(cleared), o_(o), valid_(valid), pos_(pos), hx_(std::cos(heading)), hy_(std::sin(heading)),
          sign_(o.dir_sign < 0 ? -1 : o.dir_sign > 0 ? 1 : 0) {
        const double s = o.step_length, r = o.radius;
        chord_depth_ = k_chord_depth_share * r;
        // Decided once from the starting position and then applied to every trial of this step.
        guard_chords_ = valid.contains(pos);
        const double target = o.target_area_pd * s;
        // The area of a disk moved by s that its old place does not cover, which is the most one
        // step can cut. With r = 3 and s = 0.5 it is about 2.997, close to 2rs = 3. The clamps
        // make it the whole disk once s reaches 2r.
        const double crescent = k_pi * r * r - 2 * r * r * std::acos(std::clamp(s / (2 * r), -1.0, 1.0)) +
                                (s / 2) * std::sqrt(std::max(4 * r * r - s * s, 0.0));
        // For that example hi_ is about 2.85 and mid_ about 2.55; a target of 0.6 per distance
        // gives lo_ = 0.09 and half_ = 0.15.
        hi_ = 0.95 * crescent;
        mid_ = 0.85 * crescent;
        lo_ = 0.3 * target;
        half_ = 0.5 * target;
        // Per distance, unlike the four limits above, because it is compared with err and not with
        // an area.
        tol_ = 0.01 * o.target_area_pd;
    }

    // With `cut_needed`, a search whose best trial cuts nothing ends the step there (`skipped` set): the
    // look-ahead and the scan that follow change the status and the position, never the cut area.
    Result<StepOutcome> run(double predicted_angle, bool cut_needed = false, bool* skipped = nullptr);

private:
    // Turns the heading by theta, positive being counter-clockwise, with the angle-sum formulas on
    // the stored cosine and sine.
    Point2 direction(double theta) const {
        const double c = std::cos(theta), s = std::sin(theta);
        return {hx_ * c - hy_ * s, hx_ * s + hy_ * c};
    }
    // Whether the tool may step from `from` (the position or a trial) to c: c inside the valid area, by a
    // chord that leaves it by no more than the chord depth.  From a position outside the area only the end
    // is tested: the chord's depth there is the position's own.
    bool reachable(Point2 from, Point2 c) const {
        if (!valid_.contains(c)) return false;
        if (!guard_chords_) return true;
        // The ends are left out: c was tested above, and from is either the start, known to be
        // inside here, or a trial that passed this same test.
        for (int k = 1; k < k_chord_samples; ++k) {
            const double t = static_cast<double>(k) / k_chord_samples;
            const Point2 q{from.x + t * (c.x - from.x), from.y + t * (c.y - from.y)};
            if (!valid_.within(q, chord_depth_)) return false;
        }
        return true;
    }
    // The area on the side dir_sign does not want: the left part for -1, the rest for +1. A sign
    // of 0 has no wrong side, which switches off the tests built on this.
    double wrong_side(const part::CutArea& c) const { return sign_ < 0 ? c.left : sign_ > 0 ? c.total - c.left : 0.0; }
    // Both limits must be passed. With half_ = 0.15 and a wrong side of 0.2, a total of 0.3 is
    // dominant, but a total of 0.5 is not, since the other side then has 0.3.
    bool wrong_dominant(const part::CutArea& c) const {
        const double w = wrong_side(c);
        return sign_ != 0 && w > half_ && w > c.total - w;
    }
    ExitReason search(double predicted_angle, std::uint32_t& iters);
    Result<bool> scan(StepResult& out);

    const part::ClearedArea& cleared_;
    const StepperOptions& o_;
    const ValidArea& valid_;
    Point2 pos_;
    double hx_, hy_;
    int sign_;
    double chord_depth_ = 0;
    bool guard_chords_ = false;
    double hi_ = 0, mid_ = 0, lo_ = 0, half_ = 0, tol_ = 0;
    // Written by search and read by run; it stays at the current position with no cut if no trial
    // is accepted.
    Candidate best_;
};

// Tries the predicted angle, then angle_min, then angle_max unless the bracket already spans zero
// error, and interpolates from there on. The trial left in best_ is the one with the lowest score,
// which need not be the last one or the one that ended the search.
ExitReason Stepper::search(double predicted_angle, std::uint32_t& iters) {
    const double s = o_.step_length, tau = o_.target_area_pd, md = o_.max_deflection;
    Interpolation bracket(o_.angle_min, o_.angle_max);
    bool engaged = false, one_sided = false, evaluated = false;
    int duplicates = 0;
    std::optional<double> last_interpolated;
    for (std::uint32_t k = 0; k < k_max_iters; ++k) {
        iters = k + 1;
        // Counts repeats since the last evaluated trial; unreachable trials neither add to the
        // count nor reset it.
        if (duplicates >= 4) return ExitReason::SkipLimit;
        double trial = 0;
        bool interpolated = false;
        if (k == 0) {
            trial = predicted_angle;
        } else if (k == 1) {
            trial = o_.angle_min;
        } else if (k == 2 && !bracket.joint_is_valid()) {
            trial = o_.angle_max;
        } else {
            // Trials that cut nothing end the search; trials that stood nowhere do not.
            if (k >= 3 && evaluated && !engaged) return ExitReason::LostEngagement;
            // Errors of -0.1 at angle 0 and 0.3 at angle 0.4 give t = 0.25 and so a proposal of
            // 0.1.
            trial = bracket.interpolate();
            interpolated = true;
        }
        // A NaN proposal (equal errors in the bracket) stands nowhere: the trial is invalid.
        const double theta = std::clamp(trial, -md, md);
        // std::clamp hands a NaN through, as both of its comparisons are false. A NaN prediction
        // therefore costs only the first pass.
        if (std::isnan(theta)) continue;
        const Point2 d = direction(theta);
        const Point2 c = along(pos_, s, d);
        if (!reachable(pos_, c)) continue;
        if (bracket.has_pos(c)) {
            ++duplicates;
            continue;
        }
        const part::CutArea cut = cleared_.cut_area_split_trial(pos_, c, o_.radius);
        evaluated = true;
        const double a = cut.total;
        const double err = a / s - tau;
        const double w = wrong_side(cut);
        // Set once some trial cuts mainly on the wanted side; as long as it is false, the search
        // can end with WrongSideOnly.
        if (a > 1e-9 && sign_ != 0 && w < 0.5 * a) one_sided = true;
        // Counts wrong-side area twice, so the score prefers trials that cut on the wanted side.
        // The bracket gets the plain error, so its root stays at the target engagement.
        const double err_eff = err + w / s;
        if (a > 1e-12) engaged = true;
        bracket.add(err, theta, c);
        // The angle term is a slight bias: with tau = 0.6 and theta = 0.5 it adds 0.0015. Among
        // trials with equal, non-negative err_eff the straighter one wins.
        const double score = std::fabs(std::fabs(theta) * 0.005 * tau + err_eff);
        if (score < best_.score) best_ = {c, d, cut, theta, score};
        // The stall stop: the interpolation proposes (almost) the angle of its previous evaluated proposal.
        if (interpolated) {
            // Compares proposals before clamping to the deflection limit, and only with one that
            // was reachable and evaluated.
            if (k >= 3 && last_interpolated && std::fabs(trial - *last_interpolated) < 1e-9)
                return ExitReason::InterpStuck;
            last_interpolated = trial;
        }
        if (k >= 2 && sign_ != 0 && engaged && !one_sided) return ExitReason::WrongSideOnly;
        if (std::fabs(err) < tol_ && !wrong_dominant(cut)) return ExitReason::Converged;
        duplicates = 0;
    }
    iters = k_max_iters;
    return ExitReason::MaxIters;
}

// The fan of directions tried when engagement is weak; true when it supplied the step.
Result<bool> Stepper::scan(StepResult& out) {
    const double md = o_.max_deflection, s = o_.step_length, r = o_.radius;
    // std::clamp below requires ordered bounds. The negated test also refuses NaN, and since
    // search does not check the bounds, the error appears only when the fan is needed.
    if (!(o_.angle_min <= o_.angle_max))
        return fail(KelvaneError::internal_error("steering bounds out of order: angle_min " +
                                                 format_float_debug(o_.angle_min) + ", angle_max " +
                                                 format_float_debug(o_.angle_max)));
    struct Winner {
        double angle;
        Point2 dir, first;
        double area, score;
    };
    std::optional<Winner> winner;
    // Straight ahead comes first, and a later direction must score strictly more to replace it, so
    // ties go to the straighter start.
    for (const double raw : {0.0, 0.5 * md, -0.5 * md, md, -md}) {
        // With md = 1 and bounds -0.5 and 0.8 the fan becomes 0, 0.5, -0.5, 0.8, -0.5. The repeat
        // cannot win because its score is equal.
        const double phi = std::clamp(std::clamp(raw, -md, md), o_.angle_min, o_.angle_max);
        const Point2 e = direction(phi);
        const Point2 first = along(pos_, s, e);
        if (!reachable(pos_, first)) continue;
        if (sign_ != 0 && wrong_dominant(cleared_.cut_area_split(pos_, first, r))) continue;
        std::optional<part::CutArea> accepted;
        Point2 at = first;
        // Follows the direction for up to five more steps and accepts the first whose area lies
        // within the limits. With s = 0.5 that covers 0.5 to 3.0 ahead of the position.
        for (int j = 1; j <= 5; ++j) {
            const Point2 ahead = along(at, s, e);
            if (!valid_.contains(ahead)) break;
            const part::CutArea cut = cleared_.cut_area_split(at, ahead, r);
            if (lo_ <= cut.total && cut.total <= hi_) {
                accepted = cut;
                break;
            }
            at = ahead;
        }
        if (!accepted) continue;
        // What remains is the area on the wanted side, or the whole area when no side is set.
        const double score = accepted->total - wrong_side(*accepted);
        if (!winner || score > winner->score) winner = Winner{phi, e, first, accepted->total, score};
    }
    // Stricter than the loop above at the lower end: an area of exactly lo_ is accepted there but
    // refused here.
    if (!winner || !(lo_ < winner->area && winner->area <= hi_)) return false;
    out.status = StepStatus::Ok;
    // Only the first step is taken, even if the engagement lies several steps ahead. cut_area is
    // left as the search set it.
    out.next = winner->first;
    out.heading = std::atan2(winner->dir.y, winner->dir.x);
    out.iteration_angle = winner->angle;
    return true;
}

// Areas below lo_ go on to the look-ahead, those up to mid_ pass unless the wrong side dominates,
// those up to hi_ must also have converged, and anything above is close to a full slot and counts
// as lost engagement.
Result<StepOutcome> Stepper::run(double predicted_angle, bool cut_needed, bool* skipped) {
    KELVANE_PROFILE("kelvane::ops::cut::stepper::step_inner");
    // If no trial can be reached, the result is the current position and heading with zero cut
    // area.
    best_ = Candidate{pos_, {hx_, hy_}};
    StepOutcome out;
    out.exit = search(predicted_angle, out.result.iters);

    const part::CutArea& best = best_.cut;
    StepResult& res = out.result;
    res.next = best_.pos;
    res.heading = std::atan2(best_.dir.y, best_.dir.x);
    res.cut_area = best.total;
    res.iteration_angle = best_.angle;
    if (best.total >= lo_) {
        if (best.total > hi_) res.status = StepStatus::LostEngagement;
        else if (best.total > mid_)
            res.status = out.exit == ExitReason::Converged && !wrong_dominant(best) ? StepStatus::Ok
                                                                                    : StepStatus::LostEngagement;
        else res.status = wrong_dominant(best) ? StepStatus::LostEngagement : StepStatus::Ok;
        return out;
    }
    // A caller that sets cut_needed must also pass a non-null skipped.
    if (cut_needed && !(best.total > 0)) {
        *skipped = true;
        return out;
    }
    // Weak engagement: one step further along the best direction, then the fan.
    const Point2 ahead = along(best_.pos, o_.step_length, best_.dir);
    // The fan is left out only if the look-ahead finds a good area and the turn is at most a
    // quarter circle. If the fan finds nothing, the status set here and the best trial stand.
    bool scan_needed = true;
    res.status = StepStatus::LostEngagement;
    if (reachable(best_.pos, ahead)) {
        const double a2 = cleared_.cut_area_split(best_.pos, ahead, o_.radius).total;
        if (lo_ <= a2 && a2 <= hi_) res.status = StepStatus::Ok;
        scan_needed = !(res.status == StepStatus::Ok && std::fabs(best_.angle) <= k_pi / 2);
    }
    if (scan_needed) {
        auto scanned = scan(res);
        if (!scanned) return fail(std::move(scanned.error()));
    }
    return out;
}

}  // namespace

// A radius of 3 gives 0.0003, a radius of 0.5 the floor of 0.0001; an unusable radius also gets
// the floor.
double least_step_length(double radius) {
    constexpr double k_floor = 1e-4, k_radii = 1e4;  // the least step: 1 / k_radii of the radius
    return std::isfinite(radius) && radius > 0 ? std::max(k_floor, radius / k_radii) : k_floor;
}

// Returns the message, or nothing when the step is acceptable. check_options below tests only that
// the step is positive and finite, not this least length.
std::optional<std::string> refused_step_length(double step_length, double radius) {
    if (!(step_length > 0) || !std::isfinite(step_length))
        return "step_length must be positive and finite (got " + format_float_repr(step_length) + ")";
    const double least = least_step_length(radius);
    if (step_length < least)
        return "step_length must be at least " + format_float_repr(least) + " for a tool of radius " +
               format_float_repr(radius) + " (got " + format_float_repr(step_length) + ")";
    return std::nullopt;
}

// Area cut per distance on a straight pass along a wall at distance r - a from the path. Up to
// height q the old and new disks overlap and the fresh strip is s wide; beyond q they do not, and
// the disk's full chord counts. Radius 3, advance 0.5 and step 0.5 give about 0.497, and the
// result nears the advance as the step shrinks.
double target_area_per_distance(double radius, double advance, double step_length) {
    const double r = radius, a = advance, s = step_length;
    if (r <= 0 || s <= 0) return std::max(a, 0.0);
    // A negative advance gives zero area, and one beyond the diameter counts as the full width.
    const double l = std::clamp(r - a, -r, r);
    const double q = std::sqrt(std::max(r * r - s * s / 4, 0.0));
    double p = 0;
    if (l >= q) p = segment_beyond(r, l);
    else if (l >= -q) p = (q - l) * s + segment_beyond(r, q);
    else p = segment_beyond(r, l) - segment_beyond(r, -q) + 2 * q * s + segment_beyond(r, q);
    return p / s;
}

std::string_view step_status_name(StepStatus s) {
    switch (s) {
        case StepStatus::Ok: return "Ok";
        case StepStatus::BoundaryHit: return "BoundaryHit";
        case StepStatus::LostEngagement: return "LostEngagement";
        case StepStatus::NoConvergence: return "NoConvergence";
    }
    // Reached for a value with no case above.
    return "Ok";
}

std::string_view exit_reason_label(ExitReason r) {
    switch (r) {
        case ExitReason::Converged: return "converged";
        case ExitReason::MaxIters: return "max_iters";
        case ExitReason::LostEngagement: return "lost_engagement";
        case ExitReason::InterpStuck: return "interp_stuck";
        case ExitReason::WrongSideOnly: return "wrong_side_only";
        case ExitReason::SkipLimit: return "skip_limit";
    }
    return "max_iters";
}

namespace {

// The deflection test keeps the clamp bounds in search and scan ordered, and the other two keep
// the divisions by step length and radius defined. The angle bounds are left to scan.
Status check_options(const StepperOptions& opts) {
    if (auto e = check_deflection(opts.max_deflection)) return fail(std::move(*e));
    if (!(opts.step_length > 0) || !std::isfinite(opts.step_length)) return fail(bad_length("step_length", opts.step_length));
    if (!(opts.radius > 0) || !std::isfinite(opts.radius)) return fail(bad_length("radius", opts.radius));
    return {};
}

}  // namespace

// The variant that keeps the exit reason along with the result.
Result<StepOutcome> step_traced(const part::ClearedArea& cleared, const StepperOptions& opts,
                                const ValidArea& valid, Point2 pos, double heading,
                                double predicted_angle) {
    if (auto checked = check_options(opts); !checked) return fail(std::move(checked.error()));
    return Stepper(cleared, opts, valid, pos, heading).run(predicted_angle);
}

Result<std::optional<StepResult>> step_that_cuts(const part::ClearedArea& cleared, const StepperOptions& opts,
                                                 const ValidArea& valid, Point2 pos, double heading,
                                                 double predicted_angle) {
    KELVANE_PROFILE("kelvane::ops::cut::stepper::step");
    if (auto checked = check_options(opts); !checked) return fail(std::move(checked.error()));
    bool skipped = false;
    auto out = Stepper(cleared, opts, valid, pos, heading).run(predicted_angle, true, &skipped);
    if (!out) return fail(std::move(out.error()));
    // An empty optional is a success that found no cut, distinct from the error returned above.
    if (skipped) return std::optional<StepResult>{};
    return std::optional<StepResult>{out->result};
}

Result<StepResult> step(const part::ClearedArea& cleared, const StepperOptions& opts,
                        const ValidArea& valid, Point2 pos, double heading, double predicted_angle) {
    KELVANE_PROFILE("kelvane::ops::cut::stepper::step");
    auto out = step_traced(cleared, opts, valid, pos, heading, predicted_angle);
    if (!out) return fail(std::move(out.error()));
    return out->result;
}

// Builds the valid area anew on each call, so a caller taking many steps in one area can prepare
// it once and use the overload above.
Result<StepResult> step(const part::ClearedArea& cleared, const StepperOptions& opts, Point2 pos, double heading,
                        double predicted_angle) {
    KELVANE_PROFILE("kelvane::ops::cut::stepper::step");
    const ValidArea valid(opts.valid_area);
    auto out = step_traced(cleared, opts, valid, pos, heading, predicted_angle);
    if (!out) return fail(std::move(out.error()));
    return out->result;
}

}  // namespace kelvane::ops::cut
