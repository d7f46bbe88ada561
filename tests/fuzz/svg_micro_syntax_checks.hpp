#pragma once
// The properties every text must keep in the SVG micro-syntax readers, shared by the fuzz target and the
// corpus replay test: each reader returns, the tokenizer hands out at most one segment per byte and
// stops for good after an error, numbers are finite where the grammar makes them so, and geometry starts
// each subpath with a move at z = 0.  Returns the first broken property, or an empty text.
#include <cmath>
#include <string>
#include <string_view>

#include "svg/length.hpp"
#include "svg/path.hpp"
#include "svg/path_export.hpp"
#include "svg/path_tokenizer.hpp"
#include "svg/transform.hpp"

namespace kelvane::svg::fuzz {

inline std::string check_micro_syntax(std::string_view text) {
    PathTokenizer tokens(text);
    PathSegment seg;
    std::size_t segments = 0;
    for (;;) {
        const PathTokenizer::Step step = tokens.next(seg);
        if (step == PathTokenizer::Step::End) break;
        if (step == PathTokenizer::Step::Error) {
            if (tokens.next(seg) != PathTokenizer::Step::Error) return "tokenizer resumed after an error";
            break;
        }
        if (++segments > text.size() + 1) return "more segments than bytes";
        for (double v : seg.args)
            if (!std::isfinite(v)) return "non-finite segment number";
        if (tokens.position() > text.size()) return "tokenizer ran past the end";
    }
    const auto paths = parse_svg_path_data(text, geo::Matrix{}, 1.0, 1.0);
    if (paths) {
        for (const geo::Geometry& g : *paths) {
            if (g.commands.empty() || !g.commands.front().is_move()) return "subpath without its move";
            for (const geo::Command& c : g.commands)
                if (c.end.z != 0) return "non-zero z";
            (void)geometry_to_svg_path(g, 100, -100);
        }
    }
    if (parse_coords(text).size() > text.size()) return "more numbers than bytes";
    for (double v : parse_coords(text))
        if (!std::isfinite(v)) return "non-finite coordinate";
    (void)parse_svg_transform(text);
    const auto length = parse_svg_length(text);
    if (length && (length->unit.empty() || !std::isfinite(length->value))) return "empty unit or non-finite length";
    if (length) (void)length->to_mm(96.0), (void)length->to_px(96.0);
    return {};
}

}  // namespace kelvane::svg::fuzz
