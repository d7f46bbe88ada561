#include "svg/document.hpp"

namespace kelvane::svg {

ImportResult<std::vector<geo::Geometry>> svg_string_to_geometries(std::string_view svg_str, double scale_x,
                                                                   double scale_y) {
    std::vector<geo::Geometry> out;
    if (xml::is_blank(svg_str)) return out;
    auto document = xml::Document::parse(svg_str);
    if (!document) return std::unexpected(ImportError{std::move(document.error())});
    traverse::WalkContext ctx{*document, scale_x, scale_y};
    if (!traverse::traverse_element(ctx, document->root(), geo::identity(), out))
        return std::unexpected(ImportError{std::nullopt});
    return out;
}

ImportResult<geo::Geometry> svg_string_to_geometry(std::string_view svg_str, double scale_x, double scale_y) {
    auto parts = svg_string_to_geometries(svg_str, scale_x, scale_y);
    if (!parts) return std::unexpected(std::move(parts.error()));
    return merge_geometries(std::move(*parts));
}

geo::Geometry merge_geometries(std::vector<geo::Geometry>&& parts) {
    geo::Geometry merged;
    std::size_t total = 0;
    for (const geo::Geometry& g : parts) total += g.commands.size();
    merged.commands.reserve(total);
    for (geo::Geometry& g : parts) {
        merged.commands.insert(merged.commands.end(), std::make_move_iterator(g.commands.begin()),
                               std::make_move_iterator(g.commands.end()));
        merged.uniform_scalable = merged.uniform_scalable && g.uniform_scalable;
    }
    return merged;
}

namespace {

Keyed<geo::Geometry> merge_each(Keyed<std::vector<geo::Geometry>>&& lists) {
    Keyed<geo::Geometry> out;
    out.reserve(lists.size());
    for (auto& [key, parts] : lists) out.emplace_back(std::move(key), merge_geometries(std::move(parts)));
    return out;
}

}  // namespace

ImportResult<Keyed<std::vector<geo::Geometry>>> svg_string_to_geometries_by_color(std::string_view svg_str,
                                                                                  double scale_x, double scale_y,
                                                                                  color::ColorAttr color_attr) {
    auto document = xml::Document::parse(svg_str);
    if (!document) return std::unexpected(ImportError{std::move(document.error())});
    traverse::WalkContext ctx{*document, scale_x, scale_y};
    traverse::BucketMap buckets;
    if (!traverse::traverse_by_color_impl(ctx, document->root(), geo::identity(), color_attr, buckets))
        return std::unexpected(ImportError{std::nullopt});
    Keyed<std::vector<geo::Geometry>> out;
    for (auto& [key, list] : buckets)
        if (!list.empty()) out.emplace_back(key, std::move(list));
    return out;
}

ImportResult<Keyed<geo::Geometry>> svg_string_to_geometry_by_color(std::string_view svg_str, double scale_x,
                                                                   double scale_y, color::ColorAttr color_attr) {
    auto lists = svg_string_to_geometries_by_color(svg_str, scale_x, scale_y, color_attr);
    if (!lists) return std::unexpected(std::move(lists.error()));
    return merge_each(std::move(*lists));
}

ImportResult<Keyed<std::vector<geo::Geometry>>> svg_string_to_geometries_by_layer(std::string_view svg_str,
                                                                                  double scale_x, double scale_y) {
    auto document = xml::Document::parse(svg_str);
    if (!document) return std::unexpected(ImportError{std::move(document.error())});
    // One context for the call, so the expansion cap bounds all layers together; each layer starts
    // with an empty expansion set (the walk leaves it as it found it).
    traverse::WalkContext ctx{*document, scale_x, scale_y};
    Keyed<std::vector<geo::Geometry>> out;
    for (xml::Element g = document->root().first_child(); g; g = g.next_sibling()) {
        if (g.local_name() != "g") continue;
        const auto id = g.attribute_value("id");
        if (!id || id->empty()) continue;
        std::vector<geo::Geometry> layer;
        if (!traverse::traverse_element(ctx, g, geo::identity(), layer)) return std::unexpected(ImportError{std::nullopt});
        if (!layer.empty()) out.emplace_back(std::string(*id), std::move(layer));
    }
    return out;
}

ImportResult<Keyed<geo::Geometry>> svg_string_to_geometry_by_layer(std::string_view svg_str, double scale_x,
                                                                   double scale_y) {
    auto lists = svg_string_to_geometries_by_layer(svg_str, scale_x, scale_y);
    if (!lists) return std::unexpected(std::move(lists.error()));
    return merge_each(std::move(*lists));
}

}  // namespace kelvane::svg
