#include "svg/filter.hpp"

#include <algorithm>
#include <unordered_set>

#include "svg/shape.hpp"
#include "svg/traverse.hpp"

namespace kelvane::svg::traverse {

namespace {

bool skipped_container(xml::Element e) { return shape::is_skipped_container(e.local_name()); }

bool shape_has_key(xml::Element e, color::ColorAttr attr, std::string_view key) {
    if (shape::shape_kind(e.local_name()) == shape::ShapeKind::None) return false;
    for (const std::string& k : bucket_keys_for(e, attr))
        if (k == key) return true;
    return false;
}

}  // namespace

// The recursion through nested `use` elements with an expansion set answers exactly whether a matching
// shape is reachable along a path that repeats no reference; cutting the cycles out of any path gives
// such a path, so plain reachability with each element visited once is the same answer in linear work.
bool subtree_matches_color(const xml::Document& document, xml::Element e, color::ColorAttr color_attr,
                           std::string_view color_key) {
    std::unordered_set<const void*> seen;
    std::vector<xml::Element> stack{e};
    while (!stack.empty()) {
        const xml::Element n = stack.back();
        stack.pop_back();
        if (!n || !seen.insert(n.raw()).second) continue;
        if (shape::is_hidden(n) || shape::is_never_drawn(n.local_name())) continue;
        if (n.local_name() == "use") {
            if (const auto ref = resolve_use_href(n)) stack.push_back(find_element_by_id(document, *ref));
            continue;
        }
        if (shape_has_key(n, color_attr, color_key)) return true;
        for (xml::Element c = n.last_child(); c; c = c.previous_sibling())
            if (!skipped_container(c)) stack.push_back(c);
    }
    return false;
}

void collect_color_remove_ranges_impl(const xml::Document& document, xml::Element e, color::ColorAttr color_attr,
                                      std::string_view color_key, std::vector<xml::Element>& removed) {
    std::vector<xml::Element> stack{e};
    while (!stack.empty()) {
        const xml::Element n = stack.back();
        stack.pop_back();
        if (shape::is_hidden(n)) continue;
        if (n.local_name() == "use") {
            // Only this use's own reference is being expanded, so its target's cycles back to it are moot.
            const auto ref = resolve_use_href(n);
            if (!ref) continue;
            const xml::Element target = find_element_by_id(document, *ref);
            if (target && !subtree_matches_color(document, target, color_attr, color_key)) removed.push_back(n);
            continue;
        }
        if (shape::shape_kind(n.local_name()) != shape::ShapeKind::None && !shape_has_key(n, color_attr, color_key))
            removed.push_back(n);
        for (xml::Element c = n.last_child(); c; c = c.previous_sibling())
            if (!skipped_container(c)) stack.push_back(c);
    }
}

}  // namespace kelvane::svg::traverse

namespace kelvane::svg {

Result<std::string> filter_svg_by_color(std::string_view svg_str, color::ColorAttr color_attr,
                                        std::string_view color_key) {
    auto document = xml::Document::parse(svg_str);
    if (!document) return std::unexpected(std::move(document.error()));
    // Slices come from the parsed text: with entities expanded, shapes they brought can be cut too.
    svg_str = document->text();
    std::vector<xml::Element> removed;
    traverse::collect_color_remove_ranges_impl(*document, document->root(), color_attr, color_key, removed);
    const std::vector<xml::Span> spans = xml::element_spans(svg_str);
    std::vector<xml::Span> cuts;
    cuts.reserve(removed.size());
    for (const xml::Element e : removed) {
        const std::size_t start = e.offset();
        const auto it = std::lower_bound(spans.begin(), spans.end(), start,
                                         [](const xml::Span& s, std::size_t v) { return s.start < v; });
        if (it != spans.end() && it->start == start) cuts.push_back(*it);
    }
    std::stable_sort(cuts.begin(), cuts.end(), [](const xml::Span& a, const xml::Span& b) { return a.start < b.start; });
    std::string out;
    out.reserve(svg_str.size());
    std::size_t cursor = 0;
    for (const xml::Span& s : cuts) {
        if (s.start < cursor) continue;  // inside a span already cut
        out.append(svg_str.substr(cursor, s.start - cursor));
        cursor = s.end;
    }
    out.append(svg_str.substr(cursor));
    return out;
}

}  // namespace kelvane::svg
