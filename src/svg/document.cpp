/*
 * Turns SVG text into geometry in three groupings: one flat list, buckets by colour, or layers
 * taken from top-level groups. Each list function parses the text, builds a walk context on the
 * parsed document and lets the traversal append to an output container, starting from the identity
 * transform. A failed walk only returns false; the error itself is fetched from the context. The
 * single-geometry variants call their list counterpart and merge its lists, so the parsing and
 * walking rules live in the list functions alone.
 */
#include "svg/document.hpp"

namespace kelvane::svg {

ImportResult<std::vector<geo::Geometry>> svg_string_to_geometries(std::string_view svg_str, double scale_x,
                                                                   double scale_y, double tolerance) {
    std::vector<geo::Geometry> out;
    // Returning before the parser runs makes blank text an empty success; the colour and layer
    // imports have no such shortcut and hand blank text to the parser.
    if (xml::is_blank(svg_str)) return out;
    auto document = xml::Document::parse(svg_str);
    if (!document) return std::unexpected(ImportError{std::move(document.error())});
    traverse::WalkContext ctx{*document, scale_x, scale_y, tolerance};
    // Geometries gathered before a failure are dropped with `out`; a caller gets the whole import
    // or an error.
    if (!traverse::traverse_element(ctx, document->root(), geo::identity(), out))
        return std::unexpected(ctx.import_error());
    return out;
}

ImportResult<geo::Geometry> svg_string_to_geometry(std::string_view svg_str, double scale_x, double scale_y,
                                                   double tolerance) {
    auto parts = svg_string_to_geometries(svg_str, scale_x, scale_y, tolerance);
    if (!parts) return std::unexpected(std::move(parts.error()));
    return merge_geometries(std::move(*parts));
}

geo::Geometry merge_geometries(std::vector<geo::Geometry>&& parts) {
    geo::Geometry merged;
    std::size_t total = 0;
    // Counting first lets one reserve cover the inserts below: parts of 3, 0 and 5 commands
    // reserve 8.
    for (const geo::Geometry& g : parts) total += g.commands.size();
    merged.commands.reserve(total);
    for (geo::Geometry& g : parts) {
        merged.commands.insert(merged.commands.end(), std::make_move_iterator(g.commands.begin()),
                               std::make_move_iterator(g.commands.end()));
        // A single part with the flag off turns it off for the whole result, and later parts
        // cannot turn it on again.
        merged.uniform_scalable = merged.uniform_scalable && g.uniform_scalable;
    }
    return merged;
}

namespace {

Keyed<geo::Geometry> merge_each(Keyed<std::vector<geo::Geometry>>&& lists) {
    Keyed<geo::Geometry> out;
    out.reserve(lists.size());
    // The binding is a non-const reference, so key and parts are really moved out of `lists`;
    // order and keys carry over unchanged.
    for (auto& [key, parts] : lists) out.emplace_back(std::move(key), merge_geometries(std::move(parts)));
    return out;
}

Layers<geo::Geometry> merge_each(Layers<std::vector<geo::Geometry>>&& lists) {
    Layers<geo::Geometry> out;
    out.reserve(lists.size());
    for (auto& layer : lists)
        out.push_back({std::move(layer.id), merge_geometries(std::move(layer.geometry)), layer.hidden});
    return out;
}

}  // namespace

ImportResult<Keyed<std::vector<geo::Geometry>>> svg_string_to_geometries_by_color(
    std::string_view svg_str, double scale_x, double scale_y, color::ColorAttr color_attr, double tolerance) {
    auto document = xml::Document::parse(svg_str);
    if (!document) return std::unexpected(ImportError{std::move(document.error())});
    traverse::WalkContext ctx{*document, scale_x, scale_y, tolerance};
    traverse::BucketMap buckets;
    if (!traverse::traverse_by_color_impl(ctx, document->root(), geo::identity(), color_attr, buckets))
        return std::unexpected(ctx.import_error());
    Keyed<std::vector<geo::Geometry>> out;
    // The key is copied and the list moved; a bucket that received no geometry is dropped here.
    for (auto& [key, list] : buckets)
        if (!list.empty()) out.emplace_back(key, std::move(list));
    return out;
}

ImportResult<Keyed<geo::Geometry>> svg_string_to_geometry_by_color(std::string_view svg_str, double scale_x,
                                                                   double scale_y, color::ColorAttr color_attr,
                                                                   double tolerance) {
    auto lists = svg_string_to_geometries_by_color(svg_str, scale_x, scale_y, color_attr, tolerance);
    if (!lists) return std::unexpected(std::move(lists.error()));
    return merge_each(std::move(*lists));
}

ImportResult<Layers<std::vector<geo::Geometry>>> svg_string_to_geometries_by_layer(
    std::string_view svg_str, double scale_x, double scale_y, double tolerance, bool include_hidden) {
    auto document = xml::Document::parse(svg_str);
    if (!document) return std::unexpected(ImportError{std::move(document.error())});
    // One context for the call, so the expansion cap and the curve budget bound all layers together;
    // each layer starts with an empty expansion set (the walk leaves it as it found it).
    traverse::WalkContext ctx{*document, scale_x, scale_y, tolerance};
    Layers<std::vector<geo::Geometry>> out;
    // Only direct children of the root become layers; a `g` nested deeper adds to the layer around
    // it.
    for (xml::Element g = document->root().first_child(); g; g = g.next_sibling()) {
        if (g.local_name() != "g") continue;
        const auto id = g.attribute_value("id");
        if (!id || id->empty()) continue;
        const bool hidden = shape::is_hidden(g);
        if (hidden && !include_hidden) continue;
        std::vector<geo::Geometry> layer;
        // A hidden group gets this far only with `include_hidden`, so `hidden` alone tells the
        // walk to show its root. An error in one layer discards the layers already collected.
        if (!traverse::traverse_element(ctx, g, geo::identity(), layer, /*show_root=*/hidden))
            return std::unexpected(ctx.import_error());
        if (!layer.empty()) out.push_back({std::string(*id), std::move(layer), hidden});
    }
    return out;
}

ImportResult<Layers<geo::Geometry>> svg_string_to_geometry_by_layer(std::string_view svg_str, double scale_x,
                                                                    double scale_y, double tolerance,
                                                                    bool include_hidden) {
    auto lists = svg_string_to_geometries_by_layer(svg_str, scale_x, scale_y, tolerance, include_hidden);
    if (!lists) return std::unexpected(std::move(lists.error()));
    return merge_each(std::move(*lists));
}

}  // namespace kelvane::svg
