#pragma once
// A face opened from font bytes: unscaled metrics, the character map and glyph outlines scaled to a
// size in pixels per em with hinting off.  The bytes must outlive the face.
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kelvane::geo::shape::text {

struct OutlinePoint {
    float x = 0, y = 0;
};

// Move (1 point), line (1), quadratic (control, end), cubic (control 1, control 2, end), close (none).
enum class OutlineVerb : std::uint8_t { Move, Line, Quad, Cubic, Close };

struct GlyphOutline {
    std::vector<OutlineVerb> verbs;
    std::vector<OutlinePoint> points;  // y up, in scaled units
    void clear() {
        verbs.clear();
        points.clear();
    }
};

class FontFace {
public:
    // None when the bytes hold no face at that index.
    static std::optional<FontFace> open(std::span<const std::uint8_t> data, std::uint32_t index);
    FontFace(FontFace&&) noexcept;
    FontFace& operator=(FontFace&&) noexcept;
    ~FontFace();

    std::uint16_t units_per_em() const;
    // Distances from the baseline in font units: positive for an ordinary font (ascent up, descent down).
    float ascent() const;
    float descent() const;
    // Advance width in font units (0 for a glyph id the face does not have).
    float advance(std::uint16_t glyph) const;
    // Glyph of a Unicode scalar value, 0 when unmapped.  A symbol-encoded map retries c | 0xF000 for
    // c up to 0xFF.
    std::uint16_t glyph_index(char32_t c) const;
    // The glyph's outline at `ppem` pixels per em (below zero counts as zero) into `out` (cleared
    // first); false when the glyph has no outline.  A malformed contour ends the outline where it
    // breaks, keeping what came before.
    bool outline(std::uint16_t glyph, float ppem, GlyphOutline& out) const;

private:
    struct Impl;
    explicit FontFace(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvane::geo::shape::text
