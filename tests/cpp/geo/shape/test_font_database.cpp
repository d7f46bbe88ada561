/*
 * Checks font selection, file loading, UTF-8 decoding, glyph outlines and the font data cache.
 * Matching tests push synthetic faces into a fresh database and compare the returned id with the
 * push order, so they touch no font file. Loading tests build temporary files, FIFOs and links,
 * and one of them shares two globals with a replacement fstat that shortens a file in the middle
 * of a read. Tests that need real glyphs read DejaVu Sans from its system path and skip when it is
 * absent.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "geo/shape/text/font_database.hpp"
#include "geo/shape/text/text.hpp"

namespace test_font_database {

using namespace kelvane::geo::shape::text;

namespace {

// Builds a face with just the fields that matching looks at. The path points nowhere on purpose: a
// query has to succeed without opening the file, and UnreadableFaceGivesNoData relies on the load
// failing.
FaceInfo face(std::string family, std::uint16_t weight, FontStyle style = FontStyle::Normal,
              FontStretch stretch = FontStretch::Normal) {
    FaceInfo f;
    f.families = {std::move(family)};
    f.weight = weight;
    f.style = style;
    f.stretch = stretch;
    f.path = "/nonexistent/font.ttf";
    return f;
}

// Returns the position in faces of the chosen face, which works because a new database numbers
// faces from 0 in push order. EXPECT_TRUE does not stop the test, so a missing match comes back as
// 999, an id that none of these short lists contains.
std::uint32_t pick(const std::vector<FaceInfo>& faces, std::uint16_t weight, FontStyle style = FontStyle::Normal,
                   FontStretch stretch = FontStretch::Normal) {
    FontDatabase db;
    for (const auto& f : faces) db.push_face(f);
    const FamilyQuery fam[] = {FamilyQuery::named("F")};
    auto id = db.query({fam, weight, stretch, style});
    EXPECT_TRUE(id.has_value());
    return id ? id->value : 999;
}

}  // namespace

// One row of the weight table: the weight asked for, the weights on offer and the one that must be
// chosen.
struct WeightCase {
    std::uint16_t want;
    std::vector<std::uint16_t> have;
    std::uint16_t expect;
};

TEST(FontMatching, WeightFollowsCssOrder) {
    const WeightCase cases[] = {
        {700, {300, 400, 600, 800, 900}, 800},  // heavier upwards first
        {700, {300, 400, 600}, 600},            // then lighter downwards
        {700, {700, 800}, 700},
        {400, {300, 500, 600}, 500},            // 400 tries 500 next
        {400, {300, 600}, 300},                 // then lighter downwards
        {400, {600, 700}, 600},                 // then heavier upwards
        {400, {200, 300}, 300},
    };
    for (const auto& c : cases) {
        std::vector<FaceInfo> faces;
        for (auto w : c.have) faces.push_back(face("F", w));
        std::uint32_t got = pick(faces, c.want);
        // The result is compared by weight, not by position, so a row states its expectation
        // without depending on the order of its list.
        EXPECT_EQ(faces[got].weight, c.expect) << "want " << c.want;
    }
}

TEST(FontMatching, StyleFallsBackItalicObliqueNormal) {
    // With no italic face, the oblique one at position 1 beats the upright one at position 0,
    // although weight and stretch are equal.
    std::vector<FaceInfo> normal_oblique = {face("F", 400), face("F", 400, FontStyle::Oblique)};
    EXPECT_EQ(pick(normal_oblique, 400, FontStyle::Italic), 1u);
    std::vector<FaceInfo> normal_only = {face("F", 400)};
    EXPECT_EQ(pick(normal_only, 400, FontStyle::Italic), 0u);
    std::vector<FaceInfo> slanted = {face("F", 400, FontStyle::Italic), face("F", 400, FontStyle::Oblique)};
    // A request for upright with slanted faces alone prefers oblique to italic, so position 1 wins
    // over the earlier entry.
    EXPECT_EQ(pick(slanted, 400, FontStyle::Normal), 1u);
    EXPECT_EQ(pick(slanted, 400, FontStyle::Italic), 0u);
}

TEST(FontMatching, StretchThenStyleThenWeight) {
    // Stretch decides before style, style before weight.
    std::vector<FaceInfo> a = {face("F", 400, FontStyle::Italic, FontStretch::Condensed), face("F", 400)};
    // The italic face matches the style but is condensed. Stretch is settled first, so the upright
    // face of normal width wins.
    EXPECT_EQ(pick(a, 400, FontStyle::Italic), 1u);
    // Weight comes last: the italic face at 100 beats an upright one that has exactly the
    // requested 400.
    std::vector<FaceInfo> b = {face("F", 400, FontStyle::Normal), face("F", 100, FontStyle::Italic)};
    EXPECT_EQ(pick(b, 400, FontStyle::Italic), 1u);
    // Normal stretch missing: the nearest narrower one first, then wider.
    std::vector<FaceInfo> c = {face("F", 400, FontStyle::Normal, FontStretch::Expanded),
                               face("F", 400, FontStyle::Normal, FontStretch::Condensed),
                               face("F", 400, FontStyle::Normal, FontStretch::SemiCondensed)};
    // Both narrower faces come before Expanded, and SemiCondensed is closer to Normal than
    // Condensed, so the last one pushed wins.
    EXPECT_EQ(pick(c, 400), 2u);
    std::vector<FaceInfo> d = {face("F", 400, FontStyle::Normal, FontStretch::Expanded)};
    EXPECT_EQ(pick(d, 400), 0u);
}

TEST(FontMatching, TiesGoToStorageOrder) {
    std::vector<FaceInfo> faces = {face("F", 400), face("F", 400)};
    EXPECT_EQ(pick(faces, 400), 0u);
}

TEST(FontDatabase, FamiliesAreExactAndGenericsFollowTheirName) {
    FontDatabase db;
    db.push_face(face("Arial", 400));
    db.push_face(face("DejaVu Sans", 400));
    // Asks for a single family at weight 400, upright and of normal width, so the family name
    // alone decides the results below.
    auto q = [&](FamilyQuery f) {
        const FamilyQuery fam[] = {f};
        return db.query({fam, 400, FontStretch::Normal, FontStyle::Normal});
    };
    EXPECT_FALSE(q(FamilyQuery::named("dejavu sans")));  // case-sensitive
    EXPECT_FALSE(q(FamilyQuery::named("sans-serif")));   // a literal name, not the generic family
    // Until it is set otherwise, the generic sans-serif family resolves to "Arial", which is face
    // 0 here.
    EXPECT_EQ(q(FamilyQuery::generic(FamilyQuery::Kind::SansSerif))->value, 0u);
    // Changing the name affects later queries on faces that are already loaded; nothing has to be
    // pushed again.
    db.set_sans_serif_family("DejaVu Sans");
    EXPECT_EQ(q(FamilyQuery::generic(FamilyQuery::Kind::SansSerif))->value, 1u);
    EXPECT_FALSE(q(FamilyQuery::generic(FamilyQuery::Kind::Serif)));  // "Times New Roman" is absent
    // The first listed family with any face wins.
    const FamilyQuery list[] = {FamilyQuery::named("Missing"), FamilyQuery::named("DejaVu Sans"),
                                FamilyQuery::named("Arial")};
    // "Arial" was pushed first, yet "DejaVu Sans" is listed ahead of it: the order of the query
    // outranks storage order.
    EXPECT_EQ(db.query({list, 400, FontStretch::Normal, FontStyle::Normal})->value, 1u);
}

// The file cut to this size right after the reader's fstat: a file truncated while it is copied.
namespace {
// Arms the fstat replacement below. Null means every call passes straight through, so the other
// tests are unaffected.
const char* g_cut_path = nullptr;
off_t g_cut_size = 0;
}  // namespace

// Defined in the test program, this takes the place of the C library's fstat for calls that bind
// to it dynamically. It reports the true size first and shortens the file afterwards, so the
// caller goes on with a size that no longer holds.
extern "C" int fstat(int fd, struct stat* st) {
    using Fstat = int (*)(int, struct stat*);
    // RTLD_NEXT finds the next definition after this one, the library's own; a plain call to fstat
    // here would recurse.
    static const auto real = reinterpret_cast<Fstat>(dlsym(RTLD_NEXT, "fstat"));
    const int r = real(fd, st);
    if (r == 0 && g_cut_path && S_ISREG(st->st_mode)) {
        const char* path = g_cut_path;
        // Disarmed before truncating, so one arming cuts one file. The test also reads the null
        // pointer as proof that the hook ran.
        g_cut_path = nullptr;
        if (::truncate(path, g_cut_size) != 0) std::abort();
    }
    return r;
}

namespace {

// mkdtemp rewrites the template in place, hence the local writable array. An empty string reports
// failure, and callers must check it before building paths from it.
std::string temp_dir() {
    char tmpl[] = "/tmp/kelvane_fontdb_XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    return d ? d : "";
}

// The ASSERT leaves just this function, not the calling test, so after a failed open the test
// carries on without the file.
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

}  // namespace

TEST(FontDatabase, FaceDataIsTheWholeFileOrNothing) {
    const std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/f.ttf";
    std::vector<std::uint8_t> bytes(256 * 1024);
    // The pattern repeats every 256 bytes and runs through all byte values, so a changed, dropped
    // or zeroed byte shows up in the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    write_file(path, bytes);
    FontDatabase db;
    FaceInfo f = face("F", 400);
    f.path = path;
    // These bytes are not a font, and index 3 still comes back: face_data passes the stored index
    // along without parsing the file.
    f.index = 3;
    db.push_face(f);
    auto whole = db.face_data(FaceId{0});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->data, bytes);
    EXPECT_EQ(whole->index, 3u);
    // Cut after its size was taken: no data (and no fault on the pages past the new end).
    g_cut_path = path.c_str();
    // The file holds 262144 bytes when its size is taken and 1000 when it is read. The earlier
    // successful load must not be reused either, since each face_data call has to look at the file
    // again.
    g_cut_size = 1000;
    EXPECT_FALSE(db.face_data(FaceId{0}));
    EXPECT_EQ(g_cut_path, nullptr);
    // A FIFO in the font's place is refused without waiting for a writer.
    ::unlink(path.c_str());
    // mkfifo fails on an existing path, so the regular file has to be unlinked first.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_FALSE(db.face_data(FaceId{0}));
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
}

TEST(FontDatabase, UnreadableFaceGivesNoData) {
    FontDatabase db;
    db.push_face(face("F", 400));
    EXPECT_FALSE(db.face_data(FaceId{0}));  // the file does not exist
    EXPECT_FALSE(db.face_data(FaceId{7}));  // no such face
}

TEST(TextDecoding, Utf8ScalarValues) {
    struct Case {
        std::string bytes;
        std::vector<char32_t> expect;
    };
    // The first row mixes sequences of 1, 2, 3 and 4 bytes. In the malformed rows each bad byte
    // yields its own U+FFFD, so two stray bytes give two. The last literal is split because a hex
    // escape would otherwise swallow the 'a'.
    const Case cases[] = {
        {"A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {U'A', 0xE9, 0x20AC, 0x1F600}},
        {"\xE2\x82", {0xFFFD, 0xFFFD}},           // truncated sequence
        {"\xC0\x80", {0xFFFD, 0xFFFD}},           // overlong
        {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},  // surrogate
        {"\xFF" "a", {0xFFFD, U'a'}},
    };
    for (const auto& c : cases) {
        std::vector<char32_t> got;
        // The loop has no step of its own: next_code_point must move pos forward by at least one
        // byte, even on bad input, or this never ends.
        for (std::size_t pos = 0; pos < c.bytes.size();) got.push_back(next_code_point(c.bytes, pos));
        EXPECT_EQ(got, c.expect);
    }
}

namespace {

// Returns an empty vector if the file cannot be opened, which the callers take as "font not
// installed" and skip.
std::vector<std::uint8_t> read_file(const char* path) {
    std::vector<std::uint8_t> out;
    if (FILE* f = std::fopen(path, "rb")) {
        std::uint8_t buf[65536];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    return out;
}

constexpr const char* k_dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

}  // namespace

TEST(FontFace, OpensOnlyFontBytes) {
    const std::uint8_t junk[] = {0, 1, 0, 0, 9, 9, 9, 9};
    EXPECT_FALSE(FontFace::open(junk, 0));
    EXPECT_FALSE(FontFace::open({}, 0));
    auto bytes = read_file(k_dejavu);
    // The skip comes after the junk and empty inputs, so those checks run on machines without the
    // font too.
    if (bytes.empty()) GTEST_SKIP() << "DejaVu Sans is not installed";
    EXPECT_FALSE(FontFace::open(bytes, 5));  // a single-face file has no face 5
    auto face = FontFace::open(bytes, 0);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->units_per_em(), 2048);
    EXPECT_EQ(face->ascent(), 1901.0f);
    // Descent is reported as a positive distance below the baseline, in font units like the ascent
    // and advance.
    EXPECT_EQ(face->descent(), 483.0f);
    EXPECT_EQ(face->advance(face->glyph_index(U'A')), 1401.0f);
    // A code point the font does not map gives glyph 0, and a glyph id past the end has advance 0
    // instead of failing.
    EXPECT_EQ(face->glyph_index(0xE000), 0);
    EXPECT_EQ(face->advance(60000), 0.0f);
}

TEST(FontFace, OutlinesAreScaledContoursWithCloses) {
    auto bytes = read_file(k_dejavu);
    if (bytes.empty()) GTEST_SKIP() << "DejaVu Sans is not installed";
    auto face = FontFace::open(bytes, 0);
    ASSERT_TRUE(face);
    GlyphOutline g;
    // "I" is one rectangle: a move, three lines (the fourth side is the close) and the close.
    ASSERT_TRUE(face->outline(face->glyph_index(U'I'), 2048.0f, g));
    const std::vector<OutlineVerb> rect = {OutlineVerb::Move, OutlineVerb::Line, OutlineVerb::Line,
                                           OutlineVerb::Line, OutlineVerb::Close};
    EXPECT_EQ(g.verbs, rect);
    ASSERT_EQ(g.points.size(), 4u);
    float top = 0;
    for (auto p : g.points) top = std::max(top, p.y);
    EXPECT_EQ(top, 1493.0f);  // at 2048 ppem the scaled units are font units
    // The same outline object is reused, so each call must replace its contents: a leftover point
    // at 1493 would break the next check. The expected top is 1493 * 20.48 / 2048 = 14.93.
    ASSERT_TRUE(face->outline(face->glyph_index(U'I'), 20.48f, g));
    top = 0;
    for (auto p : g.points) top = std::max(top, p.y);
    EXPECT_FLOAT_EQ(top, 14.93f);
    // "o" is two closed quadratic contours.
    ASSERT_TRUE(face->outline(face->glyph_index(U'o'), 40.0f, g));
    int moves = 0, closes = 0, quads = 0;
    std::size_t points = 0;
    for (auto v : g.verbs) {
        moves += v == OutlineVerb::Move;
        closes += v == OutlineVerb::Close;
        quads += v == OutlineVerb::Quad;
        // Points taken per verb: a quad uses a control and an end point, a cubic two controls and
        // an end, a close none, a move or line one. The sum must equal the size of the point list,
        // or a reader walking both would drift out of step.
        points += v == OutlineVerb::Quad ? 2 : v == OutlineVerb::Cubic ? 3 : v == OutlineVerb::Close ? 0 : 1;
    }
    EXPECT_EQ(moves, 2);
    EXPECT_EQ(closes, 2);
    EXPECT_GT(quads, 4);
    EXPECT_EQ(points, g.points.size());
    EXPECT_EQ(g.verbs.back(), OutlineVerb::Close);
    // A negative size collapses the outline onto the origin.
    ASSERT_TRUE(face->outline(face->glyph_index(U'o'), -5.0f, g));
    for (auto p : g.points) EXPECT_TRUE(p.x == 0.0f && p.y == 0.0f);
}

TEST(FontCache, CopiesOfOneReadAndNothingStoredOnFailure) {
    const FontDatabase& db = font_database();
    // Ids start at 0, so the face count is the first id that names no face.
    EXPECT_FALSE(cached_font_data(FaceId{static_cast<std::uint32_t>(db.faces().size())}));
    if (db.faces().empty()) GTEST_SKIP() << "no fonts installed";
    auto a = cached_font_data(FaceId{0});
    auto b = cached_font_data(FaceId{0});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->data, b->data);
    // Equal contents at different addresses: a caller may change or free its copy without
    // affecting another's.
    EXPECT_NE(a->data.data(), b->data.data());  // each caller has its own bytes
    EXPECT_EQ(a->index, db.faces()[0].index);
}

TEST(FontDatabase, DirectoriesSkipSpecialFilesAndFollowEachDirectoryOnce) {
    auto font = read_file(k_dejavu);
    if (font.empty()) GTEST_SKIP() << "DejaVu Sans is not installed";
    const std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0700), 0);
    write_file(dir + "/sub/a.ttf", font);
    // Opening either would block the scan: a FIFO has no writer, and a link to one is no better.
    ASSERT_EQ(::mkfifo((dir + "/x.ttf").c_str(), 0600), 0);
    ASSERT_EQ(::symlink((dir + "/x.ttf").c_str(), (dir + "/sub/y.otf").c_str()), 0);
    // sub/loop leads back to dir, so a scan that followed it without remembering visited
    // directories would keep descending.
    ASSERT_EQ(::symlink(dir.c_str(), (dir + "/sub/loop").c_str()), 0);  // a directory loop
    FontDatabase db;
    // sub is reachable three ways: inside dir, through the loop and as an entry of its own. The
    // single face expected below shows it is scanned once, and its path shows it was reached
    // directly, not through the link.
    const std::string dirs[] = {dir, dir + "/sub"};
    db.load_font_directories(dirs);
    ASSERT_EQ(db.faces().size(), 1u);
    EXPECT_EQ(db.faces()[0].path, dir + "/sub/a.ttf");
    EXPECT_EQ(db.faces()[0].families, std::vector<std::string>{"DejaVu Sans"});
    // rmdir needs an empty directory, so the entries go first, then sub, then dir. Unlinking a
    // symlink removes the link, not its target.
    for (const char* p : {"/sub/loop", "/sub/y.otf", "/sub/a.ttf", "/x.ttf"}) ::unlink((dir + p).c_str());
    ::rmdir((dir + "/sub").c_str());
    ::rmdir(dir.c_str());
}

}  // namespace test_font_database
