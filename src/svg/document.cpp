#include "svg/document.hpp"

namespace kelvane::svg {

ImportResult<std::vector<geo::Geometry>> svg_string_to_geometries(std::string_view svg_str, double scale_x,
                                                                   double scale_y) {
    std::vector<geo::Geometry> out;
    if (xml::is_blank(svg_str)) return out;
    auto document = xml::Document::parse(svg_str);
    if (!document) return std::unexpected(ImportError{std::move(document.error())});
    traverse::WalkContext ctx{*document, scale_x, scale_y};
    if (!traverse::traverse_impl(ctx, document->root(), geo::identity(), out))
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

}  // namespace kelvane::svg
