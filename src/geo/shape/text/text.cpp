/*
 * Turns UTF-8 text and a font description into outlines, geometry, widths and font metrics.
 * Drawing and measuring go through load_face, which resolves the description with find_face_id and
 * keeps recently used faces open on the calling thread. The text is then read with
 * next_code_point, each code point is mapped to one glyph, and the glyphs' advances are added up
 * without kerning or ligatures. text_outline works in quarter points, which text_to_geometry
 * converts to millimetres; widths, positions and metrics are computed in millimetres directly.
 */
#include "geo/shape/text/text.hpp"

#include <algorithm>
#include <bit>
#include <memory>
#include <cmath>
#include <cstring>
#include <limits>

#include "geo/shape/text/font_face.hpp"
#include "lib/float_format.hpp"
#include "lib/siphash.hpp"

namespace kelvane::geo::shape::text {
namespace {

// A face opened on its thread's own copy of the bytes (the face reads them in place).
struct OpenFace {
    // The member order matters: members are destroyed in reverse, so the face closes before the
    // bytes it reads are freed.
    FaceId id;
    FontCacheEntry bytes;
    std::optional<FontFace> face;
};

// Faces kept open per thread, most recently used first.  Opening a face means copying the whole font
// file out of the cache and parsing its tables, which costs far more than laying out a short text;
// each thread keeps its own copies and faces, so nothing here is shared between threads.
constexpr std::size_t k_open_faces_per_thread = 8;

// Face lookup, its data, the opened face: null when any step fails.
const FontFace* load_face(const FontDescription& font) {
    auto id = find_face_id(font);
    if (!id) return nullptr;
    thread_local std::vector<std::unique_ptr<OpenFace>> open_faces;
    for (std::size_t i = 0; i < open_faces.size(); ++i) {
        if (open_faces[i]->id == *id) {
            // Brings entry i to the front and shifts those before it back by one: with i = 2, [A,
            // B, C] becomes [C, A, B]. The last entry is thus the least recently used.
            if (i != 0) std::rotate(open_faces.begin(), open_faces.begin() + static_cast<std::ptrdiff_t>(i),
                                    open_faces.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return &*open_faces.front()->face;
        }
    }
    auto data = cached_font_data(*id);
    if (!data) return nullptr;
    auto entry = std::make_unique<OpenFace>();
    entry->id = *id;
    entry->bytes = std::move(*data);
    // Opened on the entry's own bytes, after the move, so that the memory the face reads lives
    // exactly as long as the entry.
    entry->face = FontFace::open(entry->bytes.data, entry->bytes.index);
    if (!entry->face) return nullptr;  // not kept: a later call tries again
    // Evicts before inserting, so the list never exceeds the limit. A face that failed to open has
    // already returned and costs no other face its place.
    if (open_faces.size() >= k_open_faces_per_thread) open_faces.pop_back();
    open_faces.insert(open_faces.begin(), std::move(entry));
    return &*open_faces.front()->face;
}

// Width in mm of the first `limit` characters, summed in 32-bit floats.
float sum_width(const FontFace& face, std::string_view text, std::uint64_t limit, float size) {
    // Never zero, since FontFace::open refuses such faces.
    const float upem = static_cast<float>(face.units_per_em());
    float width = 0.0f;
    std::size_t pos = 0;
    for (std::uint64_t n = 0; n < limit && pos < text.size(); ++n) {
        char32_t c = next_code_point(text, pos);
        float adv = face.advance(face.glyph_index(c));
        width += adv / upem * size * k_mm_per_point_f;
    }
    return width;
}

}  // namespace

// Decodes one UTF-8 code point at pos and moves pos past it; pos must be below s.size(). E2 82 AC,
// for instance, starts with 0x02 and gathers six bits from each following byte, giving 0x20AC. On
// malformed input it returns 0xFFFD and moves on by a single byte, so a caller's loop always
// advances and picks up again at the next valid sequence.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    // The sequence would run past the end of the text; checking first keeps the loop below inside
    // s.
    if (pos + static_cast<std::size_t>(extra) >= s.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[pos + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, values above the Unicode range and surrogates. C0 80 decodes to 0,
    // below the two-byte minimum of 0x80, so it yields 0xFFFD, and the stray 80 yields another on
    // the next call.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += static_cast<std::size_t>(extra) + 1;
    return cp;
}

std::optional<FaceId> find_face_id(const FontDescription& font) {
    const FontDatabase& db = font_database();
    const FontQuery base{{}, static_cast<std::uint16_t>(font.bold ? 700 : 400), FontStretch::Normal,
                         font.italic ? FontStyle::Italic : FontStyle::Normal};
    using Kind = FamilyQuery::Kind;
    const FamilyQuery chain[] = {FamilyQuery::named(font.family), FamilyQuery::generic(Kind::SansSerif),
                                 FamilyQuery::generic(Kind::Serif), FamilyQuery::generic(Kind::Monospace)};
    // One family is asked at a time, and any face it has ends the search: a bold request takes the
    // named family's closest weight rather than a true bold from a generic family.
    for (const FamilyQuery& fam : chain) {
        FontQuery q = base;
        q.families = std::span<const FamilyQuery>(&fam, 1);
        if (auto id = db.query(q)) return id;
    }
    // Last resort: the first face in storage order, whatever its style. Only an empty database
    // gives no id.
    if (!db.faces().empty()) return FaceId{0};
    return std::nullopt;
}

std::optional<std::vector<OutlineCommand>> text_outline(std::string_view text, const FontDescription& font) {
    const FontFace* loaded = load_face(font);
    if (!loaded) return std::nullopt;
    const FontFace& face = *loaded;
    // Four units per point, so a 12-point font is laid out at 48 units per em; text_to_geometry
    // divides by four again.
    const float ppem = static_cast<float>(font.size * 4.0);
    const float upem = static_cast<float>(face.units_per_em());

    std::vector<OutlineCommand> out;
    GlyphOutline glyph;
    float pen = 0.0f;
    std::size_t pos = 0;
    using Kind = OutlineCommand::Kind;
    while (pos < text.size()) {
        const char32_t c = next_code_point(text, pos);
        const std::uint16_t gid = face.glyph_index(c);
        // An unmapped character draws nothing, not even the font's missing-glyph box, but the pen
        // below still moves by the advance of glyph 0, as sum_width does. That keeps drawn and
        // measured text in step.
        if (gid != 0 && face.outline(gid, ppem, glyph)) {
            const OutlinePoint* p = glyph.points.data();
            const OutlinePoint* p_end = p + glyph.points.size();
            auto shifted = [pen](OutlinePoint q) { return OutlinePoint{q.x + pen, q.y}; };
            OutlinePoint cur{pen, 0.0f};
            for (OutlineVerb v : glyph.verbs) {
                const std::ptrdiff_t need = v == OutlineVerb::Cubic ? 3 : v == OutlineVerb::Quad ? 2
                                            : v == OutlineVerb::Close ? 0 : 1;
                if (p_end - p < need) break;  // a truncated outline ends this glyph
                switch (v) {
                    case OutlineVerb::Move:
                        cur = shifted(p[0]);
                        out.push_back({Kind::Move, {}, {}, cur});
                        break;
                    case OutlineVerb::Line:
                        cur = shifted(p[0]);
                        out.push_back({Kind::Line, {}, {}, cur});
                        break;
                    case OutlineVerb::Cubic: {
                        OutlinePoint c1 = shifted(p[0]), c2 = shifted(p[1]), e = shifted(p[2]);
                        out.push_back({Kind::Cubic, c1, c2, e});
                        cur = e;
                        break;
                    }
                    case OutlineVerb::Quad: {
                        OutlinePoint q = shifted(p[0]), e = shifted(p[1]);
                        // Raises the quadratic to an equal cubic by placing each control two
                        // thirds of the way from an end point to q. From (0,0) through (3,6) to
                        // (6,0), the controls are (2,4) and (4,4). This needs cur to be the
                        // previous end point, hence its update in the drawing cases.
                        OutlinePoint c1{(cur.x + 2.0f * q.x) / 3.0f, (cur.y + 2.0f * q.y) / 3.0f};
                        OutlinePoint c2{(2.0f * q.x + e.x) / 3.0f, (2.0f * q.y + e.y) / 3.0f};
                        out.push_back({Kind::Cubic, c1, c2, e});
                        cur = e;
                        break;
                    }
                    case OutlineVerb::Close:
                        out.push_back({Kind::Close, {}, {}, {}});
                        break;
                }
                p += need;
            }
        }
        // With an advance of 1024 in a 2048-unit em at 48 units per em, the pen moves 24 units, or
        // 6 points.
        pen += face.advance(gid) / upem * ppem;
    }
    return out;
}

std::optional<Geometry> text_to_geometry(std::string_view text, const FontDescription& font) {
    auto outline = text_outline(text, font);
    if (!outline) return std::nullopt;
    Geometry g;
    g.commands.reserve(outline->size());
    auto p3 = [](OutlinePoint p) { return Point3{static_cast<double>(p.x), static_cast<double>(p.y), 0.0}; };
    for (const OutlineCommand& c : *outline) {
        switch (c.kind) {
            case OutlineCommand::Kind::Move: g.move_to(c.end.x, c.end.y, 0.0); break;
            case OutlineCommand::Kind::Line: g.line_to(c.end.x, c.end.y, 0.0); break;
            case OutlineCommand::Kind::Cubic: g.bezier_to(p3(c.control1), p3(c.control2), p3(c.end)); break;
            case OutlineCommand::Kind::Close: g.close_path(); break;
        }
    }
    // Text units (four per point) to points, then points to millimetres.
    Matrix4 quarter;
    quarter.x[0] = 0.25;
    quarter.y[1] = 0.25;
    g.transform(quarter);
    Matrix4 to_mm;
    to_mm.x[0] = k_mm_per_point;
    to_mm.y[1] = k_mm_per_point;
    g.transform(to_mm);
    return g;
}

std::optional<double> get_text_width(std::string_view text, const FontDescription& font) {
    const FontFace* face = load_face(font);
    if (!face) return std::nullopt;
    return static_cast<double>(
        sum_width(*face, text, std::numeric_limits<std::uint64_t>::max(), static_cast<float>(font.size)));
}

std::optional<double> get_text_position(std::string_view text, std::uint64_t index, const FontDescription& font) {
    // The start of the text needs no font, so this succeeds even when no face can be loaded.
    if (index == 0) return 0.0;
    const FontFace* face = load_face(font);
    if (!face) return std::nullopt;
    // The index counts decoded code points, not bytes, and each malformed byte counts as one. An
    // index past the end gives the full width.
    return static_cast<double>(sum_width(*face, text, index, static_cast<float>(font.size)));
}

std::optional<FontMetrics> get_font_metrics(const FontDescription& font) {
    const FontFace* loaded = load_face(font);
    if (!loaded) return std::nullopt;
    const FontFace& face = *loaded;
    const float k = static_cast<float>(font.size) / static_cast<float>(face.units_per_em()) * k_mm_per_point_f;
    FontMetrics m;
    m.ascent = static_cast<double>(face.ascent() * k);
    // The face reports descent as a positive distance; here it becomes negative, below the
    // baseline, so subtracting it adds to the height. Ascent 800 and descent 200 in a 1000-unit em
    // give a height of one full em.
    m.descent = static_cast<double>(face.descent() * -k);
    m.height = m.ascent - m.descent;
    return m;
}

namespace {

std::uint64_t saturating_u64(double v) {
    if (!(v > 0.0)) return 0;  // negatives and NaN
    // The bound is 2^64, which a double holds exactly. Converting a value at or above it to 64
    // bits would be undefined, so it is clamped first.
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

}  // namespace

std::uint64_t font_description_hash(const FontDescription& font) {
    SipHasher13 h;
    h.write(font.family.data(), font.family.size());
    // 0xFF never occurs in valid UTF-8, so it marks where the family name ends and the size
    // begins.
    const unsigned char end_of_text = 0xFF;
    h.write(&end_of_text, 1);
    // Only the whole part of the size is hashed: 12.25 and 12.75 both contribute 12, so equal
    // hashes do not prove equal descriptions.
    h.write_u64(saturating_u64(font.size));
    const unsigned char flags[2] = {static_cast<unsigned char>(font.bold), static_cast<unsigned char>(font.italic)};
    h.write(flags, 2);
    return h.finish();
}

std::string font_description_repr(const FontDescription& font) {
    std::string s = "FontConfig(family='";
    s += font.family;
    s += "', size=";
    s += format_float_plain(font.size);
    s += ", bold=";
    s += font.bold ? "true" : "false";
    s += ", italic=";
    s += font.italic ? "true" : "false";
    s += ')';
    return s;
}

}  // namespace kelvane::geo::shape::text
