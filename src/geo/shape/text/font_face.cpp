/*
 * Opens a face from font bytes through FreeType and reads glyph ids, unscaled metrics and outlines
 * from it. FontFace::open builds an Impl that owns one library and one face, and refuses input the
 * other methods could not work with, so they use the face without testing it again. For an
 * outline, FontFace::outline loads a glyph into the face's slot, then walk turns its tagged points
 * into verbs and points through Walker, which scales them on the way.
 */
#include "geo/shape/text/font_face.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H

namespace kelvane::geo::shape::text {

// Owns the FreeType handles. Either may still be null when open gives up early, so the destructor
// tests both; the face goes first because closing the library also frees the faces opened from it.
struct FontFace::Impl {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    bool symbol_map = false;
    ~Impl() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

FontFace::FontFace(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is a complete type, because unique_ptr needs that to delete it. A
// moved-from face has a null impl_, so it may only be destroyed or assigned to.
FontFace::FontFace(FontFace&&) noexcept = default;
FontFace& FontFace::operator=(FontFace&&) noexcept = default;
FontFace::~FontFace() = default;

std::optional<FontFace> FontFace::open(std::span<const std::uint8_t> data, std::uint32_t index) {
    // The length is handed over as an FT_Long, so one beyond that type's range is refused before
    // the cast.
    if (data.empty() || data.size() > static_cast<std::size_t>(std::numeric_limits<FT_Long>::max()))
        return std::nullopt;
    auto impl = std::make_unique<Impl>();
    if (FT_Init_FreeType(&impl->library) != 0) {
        impl->library = nullptr;
        return std::nullopt;
    }
    if (FT_New_Memory_Face(impl->library, data.data(), static_cast<FT_Long>(data.size()),
                           static_cast<FT_Long>(index), &impl->face) != 0) {
        impl->face = nullptr;
        return std::nullopt;
    }
    FT_Face f = impl->face;
    // Scaling divides by units_per_EM here and in the text layout, so a zero must not get past
    // this point.
    if (!FT_IS_SCALABLE(f) || f->units_per_EM == 0) return std::nullopt;
    // FreeType picks a Unicode map when there is one; otherwise prefer the symbol map, then any map.
    if (!f->charmap) {
        if (FT_Select_Charmap(f, FT_ENCODING_MS_SYMBOL) != 0 && f->num_charmaps > 0)
            FT_Set_Charmap(f, f->charmaps[0]);
    }
    impl->symbol_map = f->charmap && f->charmap->encoding == FT_ENCODING_MS_SYMBOL;
    return FontFace(std::move(impl));
}

std::uint16_t FontFace::units_per_em() const { return impl_->face->units_per_EM; }
float FontFace::ascent() const { return static_cast<float>(impl_->face->ascender); }
float FontFace::descent() const { return -static_cast<float>(impl_->face->descender); }

float FontFace::advance(std::uint16_t glyph) const {
    FT_Fixed adv = 0;
    if (glyph >= impl_->face->num_glyphs) return 0.0f;
    if (FT_Get_Advance(impl_->face, glyph, FT_LOAD_NO_SCALE, &adv) != 0) return 0.0f;
    return static_cast<float>(adv);
}

std::uint16_t FontFace::glyph_index(char32_t c) const {
    FT_Face f = impl_->face;
    if (!f->charmap) return 0;
    FT_UInt g = FT_Get_Char_Index(f, c);
    // Symbol maps commonly put their glyphs in a private range from 0xF000 up, so 'A' (0x41) is
    // retried as 0xF041.
    if (g == 0 && impl_->symbol_map && c <= 0xFF) g = FT_Get_Char_Index(f, c | 0xF000);
    // An id above 16 bits counts as unmapped; a plain cast would wrap it onto an unrelated glyph.
    return g <= 0xFFFF ? static_cast<std::uint16_t>(g) : 0;
}

namespace {

struct Walker {
    GlyphOutline& out;
    float scale;
    OutlinePoint at(const FT_Vector& v) const {
        return {static_cast<float>(v.x) * scale, static_cast<float>(v.y) * scale};
    }
    static OutlinePoint mid(OutlinePoint a, OutlinePoint b) { return {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}; }
    void verb(OutlineVerb v) { out.verbs.push_back(v); }
    void pt(OutlinePoint p) { out.points.push_back(p); }
};

// Walks the contours with the TrueType/CFF point tags: on-curve points, conic (quadratic) controls
// with implied on-curve midpoints between two of them, and pairs of cubic controls.  Every contour is
// a move, its segments and a close; a straight segment back to the start is left to the close.
// Returns false at the first malformed contour.
bool walk(const FT_Outline& o, Walker& w) {
    int first = 0;
    for (int c = 0; c < o.n_contours; ++c) {
        int last = o.contours[c];
        if (last < first || last >= o.n_points) return false;
        const FT_Vector* pts = o.points;
        auto tag = [&](int i) { return FT_CURVE_TAG(o.tags[i]); };
        OutlinePoint start = w.at(pts[first]);
        int i = first;
        int limit = last;
        if (tag(first) == FT_CURVE_TAG_CUBIC) return false;
        // A contour may begin on a conic control. If its last point is on the curve, that point
        // becomes the start and drops out of the walk; if both are controls, the start is the
        // implied midpoint and the last point is still walked.
        if (tag(first) == FT_CURVE_TAG_CONIC) {
            if (tag(last) == FT_CURVE_TAG_ON) {
                start = w.at(pts[last]);
                --limit;
            } else {
                start = Walker::mid(start, w.at(pts[last]));
            }
            --i;  // the first point is a control: start the walk on it
        }
        w.verb(OutlineVerb::Move);
        w.pt(start);
        bool closed_by_curve = false;
        while (i < limit) {
            ++i;
            int t = tag(i);
            if (t == FT_CURVE_TAG_ON) {
                w.verb(OutlineVerb::Line);
                w.pt(w.at(pts[i]));
                continue;
            }
            if (t == FT_CURVE_TAG_CONIC) {
                OutlinePoint control = w.at(pts[i]);
                for (;;) {
                    if (i < limit) {
                        ++i;
                        OutlinePoint p = w.at(pts[i]);
                        int t2 = tag(i);
                        if (t2 == FT_CURVE_TAG_ON) {
                            w.verb(OutlineVerb::Quad);
                            w.pt(control);
                            w.pt(p);
                            break;
                        }
                        if (t2 != FT_CURVE_TAG_CONIC) return false;
                        // Two controls in a row imply an on-curve point halfway. For on (0,0),
                        // controls (2,4) and (6,4), on (8,0), this emits a quad ending at (4,4),
                        // and the next pass emits one from there through (6,4) to (8,0).
                        w.verb(OutlineVerb::Quad);
                        w.pt(control);
                        w.pt(Walker::mid(control, p));
                        control = p;
                        continue;
                    }
                    // No point is left after this control, so the curve ends at the start of the
                    // contour.
                    w.verb(OutlineVerb::Quad);
                    w.pt(control);
                    w.pt(start);
                    closed_by_curve = true;
                    break;
                }
                if (closed_by_curve) break;
                continue;
            }
            // Cubic: two controls, then an end point (the start when the contour wraps).
            if (i + 1 > last || tag(i + 1) != FT_CURVE_TAG_CUBIC) return false;
            OutlinePoint c1 = w.at(pts[i]), c2 = w.at(pts[i + 1]);
            i += 2;
            w.verb(OutlineVerb::Cubic);
            w.pt(c1);
            w.pt(c2);
            // Tested against limit rather than last: a last point already used as the start is not
            // read again, and the curve then ends at start, the same position.
            if (i <= limit) {
                w.pt(w.at(pts[i]));
                continue;
            }
            w.pt(start);
            break;
        }
        w.verb(OutlineVerb::Close);
        first = last + 1;
    }
    return true;
}

}  // namespace

bool FontFace::outline(std::uint16_t glyph, float ppem, GlyphOutline& out) const {
    out.clear();
    FT_Face f = impl_->face;
    if (glyph >= f->num_glyphs) return false;
    if (FT_Load_Glyph(f, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0) return false;
    if (f->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
    const float size = ppem > 0.0f ? ppem : 0.0f;
    // The glyph is loaded in font units, so this factor does all the scaling: at 48 pixels per em
    // and 2048 units per em, a coordinate of 1024 becomes 24.
    Walker w{out, size / static_cast<float>(f->units_per_EM)};
    const FT_Outline& o = f->glyph->outline;
    // Upper bounds: a point leads to at most one verb, plus a move and a close per contour, and to
    // at most two output points (a conic control and its end), plus the move's.
    out.verbs.reserve(static_cast<std::size_t>(o.n_points) + static_cast<std::size_t>(o.n_contours) * 2);
    out.points.reserve(static_cast<std::size_t>(o.n_points) * 2 + static_cast<std::size_t>(o.n_contours));
    walk(o, w);  // a malformed contour keeps the verbs before it
    return true;
}

}  // namespace kelvane::geo::shape::text
