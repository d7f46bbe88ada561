#pragma once
// The process-wide font database: the system's faces, enumerated once through the font
// configuration, matched by family, weight, stretch and style the way CSS Fonts Level 3 matches.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvane::geo::shape::text {

enum class FontStyle : std::uint8_t { Normal, Italic, Oblique };

// CSS font-stretch keywords, ultra-condensed (1) to ultra-expanded (9).
enum class FontStretch : std::uint8_t {
    UltraCondensed = 1,
    ExtraCondensed,
    Condensed,
    SemiCondensed,
    Normal,
    SemiExpanded,
    Expanded,
    ExtraExpanded,
    UltraExpanded,
};

// Opaque handle of a face held by the database.
struct FaceId {
    std::uint32_t value = 0;
    bool operator==(const FaceId&) const = default;
};

struct FaceInfo {
    std::vector<std::string> families;  // every family name the face answers to
    std::uint16_t weight = 400;         // CSS weight, 1..1000
    FontStretch stretch = FontStretch::Normal;
    FontStyle style = FontStyle::Normal;
    std::string path;                   // the file holding the face
    std::uint32_t index = 0;            // face index inside that file
};

// A family of a query: a literal name, or one of the generic families.
struct FamilyQuery {
    enum class Kind : std::uint8_t { Name, Serif, SansSerif, Monospace, Cursive, Fantasy };
    Kind kind = Kind::Name;
    std::string_view name;  // for Kind::Name

    static FamilyQuery named(std::string_view n) { return {Kind::Name, n}; }
    static FamilyQuery generic(Kind k) { return {k, {}}; }
};

struct FontQuery {
    std::span<const FamilyQuery> families;
    std::uint16_t weight = 400;
    FontStretch stretch = FontStretch::Normal;
    FontStyle style = FontStyle::Normal;
};

// The face's data as the cache keeps it: the whole file and the face index inside it.
struct FontCacheEntry {
    std::vector<std::uint8_t> data;
    std::uint32_t index = 0;
};

class FontDatabase {
public:
    FontDatabase();  // empty, with the default generic family names

    // Appends every face that the system's font configuration lists (failing a configuration, the
    // faces of the usual font directories).
    void load_system_fonts();
    // Appends the faces of the regular files under these directories (and their subdirectories);
    // FIFOs, devices and other special files named like fonts are skipped, never opened.
    void load_font_directories(std::span<const std::string> dirs);
    void push_face(FaceInfo face);

    void set_serif_family(std::string name) { serif_ = std::move(name); }
    void set_sans_serif_family(std::string name) { sans_serif_ = std::move(name); }
    void set_cursive_family(std::string name) { cursive_ = std::move(name); }
    void set_fantasy_family(std::string name) { fantasy_ = std::move(name); }
    void set_monospace_family(std::string name) { monospace_ = std::move(name); }
    const std::string& generic_name(FamilyQuery::Kind kind) const;

    // The best face of the first listed family that has any face; none when no family has one.
    std::optional<FaceId> query(const FontQuery& q) const;

    // Faces in storage order.
    std::span<const FaceInfo> faces() const { return faces_; }
    const FaceInfo* face(FaceId id) const { return id.value < faces_.size() ? &faces_[id.value] : nullptr; }

    // The bytes of the face's file (read, not mapped: a file truncated meanwhile gives none rather than
    // a fault) and its face index; none when the id is unknown, or the file is not a regular file,
    // cannot be read whole or is implausibly large.
    std::optional<FontCacheEntry> face_data(FaceId id) const;

private:
    std::vector<FaceInfo> faces_;
    std::unordered_map<std::string, std::vector<std::uint32_t>> by_family_;
    std::string serif_, sans_serif_, cursive_, fantasy_, monospace_;
};

// Picks among `candidates` (indices into `faces`) with the CSS Fonts Level 3 rules: stretch, then
// style, then weight.  `candidates` must not be empty; ties go to the first in the list.
std::uint32_t match_face(std::span<const FaceInfo> faces, std::span<const std::uint32_t> candidates,
                         std::uint16_t weight, FontStretch stretch, FontStyle style);

// The process-wide database, built on the first call under a one-time guard: system fonts loaded,
// the generic sans-serif and serif names moved to DejaVu when those families are present.
const FontDatabase& font_database();

// The face's bytes from the process-wide cache (read from disk on first use); the caller's own copy.
std::optional<FontCacheEntry> cached_font_data(FaceId id);

// Font files larger than this are refused rather than copied.
inline constexpr std::uint64_t k_max_font_file_bytes = 512ull << 20;

}  // namespace kelvane::geo::shape::text
