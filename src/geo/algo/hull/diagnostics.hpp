#pragma once
// The concave hull's diagnostics: the "[hull] " lines on standard error under KELVANE_HULL_TRACE and the
// image and band dumps under KELVANE_HULL_DUMP.  A dump whose file cannot be opened is silent; one
// whose writes fail is removed and reported ("[hull] failed to dump …").
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "geo/types.hpp"

namespace kelvane::geo::algo::hull::diagnostics {

// The variable's value when it is set to valid UTF-8 (empty included).
std::optional<std::string> environment_text(const char* name);
bool valid_utf8(std::string_view s);
// KELVANE_HULL_TRACE is set to valid UTF-8, read now.
bool tracing();
// Writes the line to standard error as it is.
void write_line(std::string_view line);

// Number forms of the lines: shortest round-trip decimals without exponent ("0.1", "3", "NaN", "inf",
// "-inf") and fixed-point with a precision.
std::string plain(double v);
std::string fixed(double v, int precision);
inline const char* boolean(bool b) { return b ? "true" : "false"; }

// The binary PGM of the image (255 for content, 0 for background) at `path`, then the "dumped image"
// line, or the "failed to dump image" line once the partial file is removed; nothing when the file
// cannot be opened.
void dump_image(const std::string& path, std::span<const std::uint8_t> image, std::size_t width, std::size_t height);
// One "x y" line per band point at path + ".band.txt", then the "dumped band" line.
void dump_band(const std::string& path, std::span<const Point2> band);

}  // namespace kelvane::geo::algo::hull::diagnostics
