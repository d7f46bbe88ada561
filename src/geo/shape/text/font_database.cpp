#include "geo/shape/text/font_database.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include <fontconfig/fontconfig.h>

namespace kelvane::geo::shape::text {
namespace {

FontStretch stretch_from_width(double w) {
    // Midpoints between the configuration's width constants 50, 62.5, 75, 87.5, 100, 112.5, 125, 150, 200.
    if (w < 56.25) return FontStretch::UltraCondensed;
    if (w < 68.75) return FontStretch::ExtraCondensed;
    if (w < 81.25) return FontStretch::Condensed;
    if (w < 93.75) return FontStretch::SemiCondensed;
    if (w < 106.25) return FontStretch::Normal;
    if (w < 118.75) return FontStretch::SemiExpanded;
    if (w < 137.5) return FontStretch::Expanded;
    if (w < 175.0) return FontStretch::ExtraExpanded;
    return FontStretch::UltraExpanded;
}

FontStyle style_from_slant(int slant) {
    if (slant >= FC_SLANT_OBLIQUE) return FontStyle::Oblique;
    if (slant >= FC_SLANT_ITALIC) return FontStyle::Italic;
    return FontStyle::Normal;
}

// A number of the pattern, or the value of a range closest to `prefer` (variable fonts give ranges).
bool pattern_number(FcPattern* p, const char* object, double prefer, double& out) {
    FcValue v;
    if (FcPatternGet(p, object, 0, &v) != FcResultMatch) return false;
    switch (v.type) {
        case FcTypeInteger: out = v.u.i; return true;
        case FcTypeDouble: out = v.u.d; return true;
        case FcTypeRange: {
            double lo = 0, hi = 0;
            if (!FcRangeGetDouble(v.u.r, &lo, &hi)) return false;
            out = std::clamp(prefer, lo, hi);
            return true;
        }
        default: return false;
    }
}

void append_fonts(FontDatabase& db, FcConfig* config) {
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FAMILY, FC_WEIGHT, FC_WIDTH, FC_SLANT, nullptr);
    FcFontSet* set = (pattern && objects) ? FcFontList(config, pattern, objects) : nullptr;
    if (set) {
        std::vector<FaceInfo> found;
        found.reserve(static_cast<std::size_t>(std::max(set->nfont, 0)));
        for (int i = 0; i < set->nfont; ++i) {
            FcPattern* p = set->fonts[i];
            FcChar8* file = nullptr;
            if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
            int index = 0;
            if (FcPatternGetInteger(p, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
            // Named instances of variable fonts carry the instance in the high bits; the default
            // instance (the face itself) is the one outlines and metrics are taken from.
            if (index < 0 || (index >> 16) != 0) continue;
            FaceInfo face;
            face.path = reinterpret_cast<const char*>(file);
            face.index = static_cast<std::uint32_t>(index);
            FcChar8* fam = nullptr;
            for (int k = 0; FcPatternGetString(p, FC_FAMILY, k, &fam) == FcResultMatch; ++k)
                if (fam) face.families.emplace_back(reinterpret_cast<const char*>(fam));
            double weight = FC_WEIGHT_REGULAR, width = FC_WIDTH_NORMAL, slant = FC_SLANT_ROMAN;
            pattern_number(p, FC_WEIGHT, FC_WEIGHT_REGULAR, weight);
            pattern_number(p, FC_WIDTH, FC_WIDTH_NORMAL, width);
            pattern_number(p, FC_SLANT, FC_SLANT_ROMAN, slant);
            double css_weight = FcWeightToOpenTypeDouble(weight);
            if (!(css_weight >= 1.0)) css_weight = 400.0;
            face.weight = static_cast<std::uint16_t>(std::clamp(css_weight + 0.5, 1.0, 1000.0));
            face.stretch = stretch_from_width(width);
            face.style = style_from_slant(static_cast<int>(slant));
            found.push_back(std::move(face));
        }
        // The configuration lists faces in cache order; sorting by file makes storage order (and with
        // it the last-resort first face) the same on every run.
        std::stable_sort(found.begin(), found.end(), [](const FaceInfo& a, const FaceInfo& b) {
            return std::tie(a.path, a.index) < std::tie(b.path, b.index);
        });
        for (auto& f : found) db.push_face(std::move(f));
        FcFontSetDestroy(set);
    }
    if (objects) FcObjectSetDestroy(objects);
    if (pattern) FcPatternDestroy(pattern);
}

// Adds the regular files under `dir` to the configuration, descending into subdirectories.  Anything
// else named like a font (a FIFO, a device) would block or never end when the font library opens it.
// Directories are followed once each (links may form loops), and only so deep.
void add_font_files(FcConfig* config, const std::string& dir, std::set<std::pair<dev_t, ino_t>>& seen,
                    int depth) {
    constexpr int k_max_depth = 32;
    if (depth > k_max_depth) return;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    struct stat dst {};
    if (::fstat(::dirfd(d), &dst) != 0 || !seen.emplace(dst.st_dev, dst.st_ino).second) {
        ::closedir(d);
        return;
    }
    std::vector<std::string> files, subdirs;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
        std::string path = dir + "/" + e->d_name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode))
            files.push_back(std::move(path));
        else if (S_ISDIR(st.st_mode))
            subdirs.push_back(std::move(path));
    }
    ::closedir(d);
    std::sort(files.begin(), files.end());
    std::sort(subdirs.begin(), subdirs.end());
    for (const auto& f : files) FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(f.c_str()));
    for (const auto& s : subdirs) add_font_files(config, s, seen, depth + 1);
}

// Ordering key of a CSS property value: smaller is preferred.
using Rank = std::pair<int, int>;

Rank stretch_rank(FontStretch have, FontStretch want) {
    int h = static_cast<int>(have), w = static_cast<int>(want);
    if (h == w) return {0, 0};
    if (w <= static_cast<int>(FontStretch::Normal))  // narrower first, then wider
        return h < w ? Rank{1, w - h} : Rank{2, h - w};
    return h > w ? Rank{1, h - w} : Rank{2, w - h};  // wider first, then narrower
}

int style_rank(FontStyle have, FontStyle want) {
    static constexpr int order[3][3] = {
        // rank of Normal, Italic, Oblique
        {0, 2, 1},  // want Normal: normal, oblique, italic
        {2, 0, 1},  // want Italic: italic, oblique, normal
        {2, 1, 0},  // want Oblique: oblique, italic, normal
    };
    return order[static_cast<int>(want)][static_cast<int>(have)];
}

Rank weight_rank(int have, int want) {
    if (want >= 400 && want <= 500) {
        if (have >= want && have <= 500) return {0, have - want};
        if (have < want) return {1, want - have};
        return {2, have - 500};
    }
    if (want < 400) return have <= want ? Rank{0, want - have} : Rank{1, have - want};
    return have >= want ? Rank{0, have - want} : Rank{1, want - have};
}

}  // namespace

std::uint32_t match_face(std::span<const FaceInfo> faces, std::span<const std::uint32_t> candidates,
                         std::uint16_t weight, FontStretch stretch, FontStyle style) {
    std::uint32_t best = candidates.front();
    auto key = [&](std::uint32_t i) {
        const FaceInfo& f = faces[i];
        return std::make_tuple(stretch_rank(f.stretch, stretch), style_rank(f.style, style),
                               weight_rank(f.weight, weight));
    };
    auto best_key = key(best);
    for (std::uint32_t i : candidates.subspan(1)) {
        auto k = key(i);
        if (k < best_key) {
            best = i;
            best_key = k;
        }
    }
    return best;
}

FontDatabase::FontDatabase()
    : serif_("Times New Roman"),
      sans_serif_("Arial"),
      cursive_("Comic Sans MS"),
      fantasy_("Impact"),
      monospace_("Courier New") {}

void FontDatabase::push_face(FaceInfo face) {
    auto id = static_cast<std::uint32_t>(faces_.size());
    for (const auto& name : face.families) {
        auto& list = by_family_[name];
        if (list.empty() || list.back() != id) list.push_back(id);
    }
    faces_.push_back(std::move(face));
}

void FontDatabase::load_system_fonts() {
    // A configuration that cannot be read gives null; then scan the usual directories directly.
    if (FcConfig* config = FcInitLoadConfigAndFonts()) {
        append_fonts(*this, config);
        FcConfigDestroy(config);
        return;
    }
    std::vector<std::string> dirs = {"/usr/share/fonts", "/usr/local/share/fonts"};
    if (const char* home = std::getenv("HOME"); home && *home)
        for (const char* rel : {"/.fonts", "/.local/share/fonts"}) dirs.push_back(std::string(home) + rel);
    load_font_directories(dirs);
}

void FontDatabase::load_font_directories(std::span<const std::string> dirs) {
    FcConfig* config = FcConfigCreate();
    if (!config) return;
    std::set<std::pair<dev_t, ino_t>> seen;
    for (const auto& d : dirs) add_font_files(config, d, seen, 0);
    append_fonts(*this, config);
    FcConfigDestroy(config);
}

const std::string& FontDatabase::generic_name(FamilyQuery::Kind kind) const {
    switch (kind) {
        case FamilyQuery::Kind::Serif: return serif_;
        case FamilyQuery::Kind::SansSerif: return sans_serif_;
        case FamilyQuery::Kind::Monospace: return monospace_;
        case FamilyQuery::Kind::Cursive: return cursive_;
        case FamilyQuery::Kind::Fantasy: return fantasy_;
        case FamilyQuery::Kind::Name: break;
    }
    return sans_serif_;
}

std::optional<FaceId> FontDatabase::query(const FontQuery& q) const {
    for (const FamilyQuery& fam : q.families) {
        std::string_view name = fam.kind == FamilyQuery::Kind::Name ? fam.name : generic_name(fam.kind);
        auto it = by_family_.find(std::string(name));
        if (it == by_family_.end() || it->second.empty()) continue;
        return FaceId{match_face(faces_, it->second, q.weight, q.stretch, q.style)};
    }
    return std::nullopt;
}

namespace {

// Exactly `size` bytes from the start of `fd`; none on a read error or when the file ends first.
std::optional<std::vector<std::uint8_t>> read_font_file(int fd, std::uint64_t size) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;  // an error, or the file ended early (truncated meanwhile)
        done += static_cast<std::size_t>(n);
    }
    return data;
}

}  // namespace

std::optional<FontCacheEntry> FontDatabase::face_data(FaceId id) const {
    const FaceInfo* f = face(id);
    if (!f) return std::nullopt;
    // Non-blocking, so that a FIFO put in the font's place fails the check below instead of waiting.
    int fd = ::open(f->path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<FontCacheEntry> out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<std::uint64_t>(st.st_size) <= k_max_font_file_bytes) {
        if (auto data = read_font_file(fd, static_cast<std::uint64_t>(st.st_size))) {
            FontCacheEntry e;
            e.data = std::move(*data);
            e.index = f->index;
            out = std::move(e);
        }
    }
    ::close(fd);
    return out;
}

namespace {

FontDatabase build_database() {
    FontDatabase db;
    db.load_system_fonts();
    const FamilyQuery dejavu_sans[] = {FamilyQuery::named("DejaVu Sans")};
    if (db.query({dejavu_sans, 400, FontStretch::Normal, FontStyle::Normal})) db.set_sans_serif_family("DejaVu Sans");
    const FamilyQuery dejavu_serif[] = {FamilyQuery::named("DejaVu Serif")};
    if (db.query({dejavu_serif, 400, FontStretch::Normal, FontStyle::Normal})) db.set_serif_family("DejaVu Serif");
    return db;
}

}  // namespace

const FontDatabase& font_database() {
    static const FontDatabase db = build_database();  // one build; concurrent first callers wait
    return db;
}

std::optional<FontCacheEntry> cached_font_data(FaceId id) {
    static std::mutex mutex;
    static std::unordered_map<std::uint32_t, FontCacheEntry> cache;
    std::lock_guard lock(mutex);
    if (auto it = cache.find(id.value); it != cache.end()) return it->second;
    auto data = font_database().face_data(id);
    if (!data) return std::nullopt;
    cache.emplace(id.value, *data);
    return data;
}

}  // namespace kelvane::geo::shape::text
