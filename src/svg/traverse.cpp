/*
 * Walks an element tree in document order with an explicit stack, multiplying transforms on the
 * way down, following `use` references in place and handing the shapes it meets to a visitor. One
 * visitor gathers geometries into a single list, the other into buckets by colour key; both get
 * their geometry from parse_shape. WalkContext is the shared state: it holds the references being
 * expanded, the work counter and a failure that a visitor sets and walk tests after the visit.
 * walk returns false when it was cut short.
 */
#include "svg/traverse.hpp"

#include <cmath>

#include "svg/path.hpp"
#include "svg/text.hpp"
#include "svg/transform.hpp"

namespace kelvane::svg::traverse {

namespace {

// One level of the explicit walk stack: the next element to visit at that level and the transform its
// parent hands down.  A single frame visits one element (the root, a `use` target) and no siblings; a
// `use` frame removes its reference from the expansion set when it ends.
struct Frame {
    xml::Element next;
    geo::Matrix parent;
    bool single;
    std::optional<std::string_view> expansion;
};

// Whether every coefficient of point -> (m · point) / scales is finite.  A transform that overflows (or
// holds no number) maps nothing anywhere: its element draws nothing, as for a transform left unread.
bool maps_finitely(const geo::Matrix& m, double scale_x, double scale_y) {
    // Coefficients 0, 3 and 6 make x, and 1, 4 and 7 make y. A zero scale fails here too, since
    // the division gives infinity or NaN.
    for (int i : {0, 3, 6})
        if (!std::isfinite(m.m[i] / scale_x)) return false;
    for (int i : {1, 4, 7})
        if (!std::isfinite(m.m[i] / scale_y)) return false;
    return true;
}

// A finite mapping can still overflow on large path coordinates; such a shape draws nothing either.
bool all_finite(const std::vector<geo::Geometry>& parts) {
    for (const geo::Geometry& g : parts)
        for (const geo::Command& c : g.commands)
            for (const geo::Point3& p : {c.end, c.p1, c.p2})
                if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    return true;
}

xml::Element walked_sibling(xml::Element e) {
    for (; e; e = e.next_sibling())
        if (!shape::is_skipped_container(e.local_name())) return e;
    return {};
}

// The shape's geometries; nothing for path data that fails or maps outside the doubles.  The curve
// budget's error is kept in the context, which ends the walk.
std::optional<std::vector<geo::Geometry>> parse_shape(WalkContext& ctx, std::string_view data,
                                                      const geo::Matrix& current) {
    auto parsed = parse_svg_path_data(data, current, ctx.scale_x, ctx.scale_y, ctx.flatten());
    if (!parsed) {
        // Errors of other kinds cost only this shape; the walk goes on.
        if (parsed.error().kind() == ErrorKind::ValueError) ctx.failure = std::move(parsed.error());
        return std::nullopt;
    }
    if (!all_finite(*parsed)) return std::nullopt;
    return std::move(*parsed);
}

class CollectGeometries final : public ShapeVisitor {
public:
    CollectGeometries(WalkContext& ctx, std::vector<geo::Geometry>& out) : ctx_(ctx), out_(out) {}
    void shape(xml::Element e, shape::ShapeKind kind, const geo::Matrix& current) override {
        const auto data = shape::shape_path_data(e, kind, buffer_);
        if (!data) return;
        auto parsed = parse_shape(ctx_, *data, current);
        if (!parsed) return;  // a shape whose path data fails contributes nothing
        if (out_.empty()) {
            out_ = std::move(*parsed);
            return;
        }
        out_.insert(out_.end(), std::make_move_iterator(parsed->begin()), std::make_move_iterator(parsed->end()));
    }

private:
    WalkContext& ctx_;
    std::vector<geo::Geometry>& out_;
    std::string buffer_;
};

class CollectByColor final : public ShapeVisitor {
public:
    CollectByColor(WalkContext& ctx, color::ColorAttr attr, BucketMap& buckets)
        : ctx_(ctx), attr_(attr), buckets_(buckets) {}
    void shape(xml::Element e, shape::ShapeKind kind, const geo::Matrix& current) override {
        for (std::string& key : bucket_keys_for(e, attr_)) {
            // The bucket is made before the shape is read, so a colour gets its entry even when
            // the shape draws nothing. Path data is parsed anew for each key because the parts are
            // moved into the bucket.
            auto it = buckets_.try_emplace(std::move(key)).first;
            const auto data = shape::shape_path_data(e, kind, buffer_);
            if (!data) continue;
            auto parsed = parse_shape(ctx_, *data, current);
            if (!parsed) {
                if (ctx_.failure) return;
                continue;
            }
            it->second.insert(it->second.end(), std::make_move_iterator(parsed->begin()),
                              std::make_move_iterator(parsed->end()));
        }
    }

private:
    WalkContext& ctx_;
    color::ColorAttr attr_;
    BucketMap& buckets_;
    std::string buffer_;
};

}  // namespace

bool traverse_by_color_impl(WalkContext& ctx, xml::Element e, const geo::Matrix& parent, color::ColorAttr color_attr,
                            BucketMap& buckets) {
    CollectByColor collect(ctx, color_attr, buckets);
    return walk(ctx, e, parent, collect);
}

// The result is a view of the attribute text. "#a" and "a" both give a, while "b.svg#a" stays
// whole and is looked up as an id.
std::optional<std::string_view> resolve_use_href(xml::Element use) {
    auto href = use.attribute_value("href");
    if (!href) return std::nullopt;
    std::string_view ref = *href;
    while (!ref.empty() && ref.front() == '#') ref.remove_prefix(1);
    return ref;
}

xml::Element find_element_by_id(const xml::Document& document, std::string_view id) {
    return document.find_by_id(id);
}

double use_offset(xml::Element use, std::string_view name) {
    if (auto v = use.attribute_value(name))
        if (auto n = whole_text_to_double(*v)) return *n;
    return 0.0;
}

// False means that the work cap or ctx.failure stopped the walk; what the visitor gathered before
// that stays.
bool walk(WalkContext& ctx, xml::Element root, const geo::Matrix& parent, ShapeVisitor& visitor, bool show_root) {
    std::vector<Frame> stack;
    // The root goes in without the container filter, so a `defs` passed as root has its children
    // walked.
    stack.push_back({root, parent, true, std::nullopt});
    bool within_cap = true;
    while (!stack.empty()) {
        Frame& top = stack.back();
        // Stopping early still pops every frame, so that the references added by this walk leave
        // ctx.expanding again.
        if (!top.next || !within_cap) {
            if (top.expansion) ctx.expanding.erase(*top.expansion);
            stack.pop_back();
            continue;
        }
        const xml::Element e = top.next;
        // The successor is stored before e is visited. A single frame stays on the stack, empty,
        // until the subtree above it is done, which keeps its reference in ctx.expanding for that
        // long.
        top.next = top.single ? xml::Element{} : walked_sibling(e.next_sibling());
        const geo::Matrix p = top.parent;  // `top` may move when the stack grows

        // Counts elements only inside an expansion. The cycle test cannot bound references that
        // fan out: 30 levels of groups, each holding two `use` elements for the next, would visit
        // over a billion.
        if (!ctx.expanding.empty() && ++ctx.expansion_work > k_max_use_expansions) {
            within_cap = false;
            continue;
        }
        // Skips the whole subtree, as no children are pushed.
        if (shape::is_hidden(e) && !(show_root && e == root)) continue;
        const geo::Matrix current = geo::mul(p, parse_svg_transform(e.attribute_value("transform").value_or("")));
        if (!maps_finitely(current, ctx.scale_x, ctx.scale_y)) continue;
        const std::string_view name = e.local_name();
        if (name == "use") {
            const auto ref = resolve_use_href(e);
            // A reference already under expansion is a cycle, as when group a holds a `use` of
            // "#a". Only that `use` is dropped; without the test the cycle would run into the cap
            // and end the walk.
            if (!ref || ctx.expanding.contains(*ref)) continue;
            const xml::Element target = find_element_by_id(ctx.document, *ref);
            if (!target || shape::is_never_drawn(target.local_name())) continue;
            if (++ctx.expansion_work > k_max_use_expansions) {
                within_cap = false;
                continue;
            }
            // The offset is the inner factor, so it acts before the `use` element's own transform:
            // with scale(2) and x = 5 the target moves by 10.
            const geo::Matrix m = geo::mul(current, geo::translation(use_offset(e, "x"), use_offset(e, "y")));
            ctx.expanding.insert(*ref);
            stack.push_back({target, m, true, *ref});
            continue;
        }
        if (const auto kind = shape::shape_kind(name); kind != shape::ShapeKind::None) {
            visitor.shape(e, kind, current);
            if (ctx.failure) {
                within_cap = false;
                continue;
            }
        }
        if (const xml::Element child = walked_sibling(e.first_child())) stack.push_back({child, current, false, std::nullopt});
    }
    return within_cap;
}

bool traverse_element(WalkContext& ctx, xml::Element e, const geo::Matrix& parent, std::vector<geo::Geometry>& out,
                      bool show_root) {
    CollectGeometries collect(ctx, out);
    return walk(ctx, e, parent, collect, show_root);
}

std::vector<std::string> bucket_keys_for(xml::Element element, color::ColorAttr color_attr) {
    std::vector<std::string> keys;
    if (color_attr == color::ColorAttr::Any) {
        const auto fill = color::resolve_paint(element, "fill");
        const auto stroke = color::resolve_paint(element, "stroke");
        if (fill && fill->color) keys.push_back(color::color_key(*fill->color));
        if (stroke && stroke->color) {
            std::string k = color::color_key(*stroke->color);
            // Equal fill and stroke give one key, or the shape would land twice in the same
            // bucket.
            if (keys.empty() || keys.front() != k) keys.push_back(std::move(k));
        }
    } else if (const auto p = color::resolve_bucket_paint(element, color_attr); p && p->color) {
        keys.push_back(color::color_key(*p->color));
    }
    // The result is never empty, so CollectByColor has a bucket for each shape it is given.
    if (keys.empty()) keys.emplace_back(color::k_no_color_key);
    return keys;
}

}  // namespace kelvane::svg::traverse
