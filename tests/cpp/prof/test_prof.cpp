/*
 * Each case runs its timed sections in a lambda on a fresh thread, then searches the text that
 * thread's report printed. Durations vary between runs, so the cases match names, padding and call
 * counts, and only the empty report is compared whole. The assertions run on the test's own
 * thread, after the worker has been joined.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

#include "prof/prof.hpp"
#include "prof_capture.hpp"

namespace test_prof {

using namespace kelvane::prof;

namespace {

using kelvane::test::on_fresh_thread;
using kelvane::test::report_text;

// Captures what prof_report writes to stdout.

// Run each case on a fresh thread so it starts with empty data.

std::size_t count(const std::string& s, const std::string& needle) {
    std::size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (auto p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1)) ++n;
    return n;
}

}  // namespace

TEST(Profiler, EmptyReportHasHeaderWallAndFooter) {
    std::string out = on_fresh_thread([] {});
    // Labels are right-aligned to end at column 60: 56 spaces plus the 4 letters of WALL.
    std::string wall(56, ' ');
    EXPECT_EQ(out, "\n=== PROFILING SUMMARY ===\n" + wall + "WALL:      0.0ms\n===========================\n\n");
}

TEST(Profiler, RowsStripPackagePrefixAndCountCalls) {
    std::string out = on_fresh_thread([] {
        for (int i = 0; i < 3; ++i) {
            // The scope closes at the end of each iteration, which is what makes three calls out
            // of one line.
            KELVANE_PROFILE("kelvane::geo::shape::polyline::trim_polyline_angular_ends");
        }
        KELVANE_PROFILE("other::section");
    });
    // The stripped name has 48 characters, so 12 spaces bring it to column 60. The other name has
    // 14 and needs 46, which shows that padding is worked out after the prefix is removed.
    EXPECT_NE(out.find(std::string(12, ' ') + "geo::shape::polyline::trim_polyline_angular_ends: "), std::string::npos);
    EXPECT_NE(out.find("      3 calls, avg "), std::string::npos);
    EXPECT_NE(out.find(std::string(46, ' ') + "other::section: "), std::string::npos);
    EXPECT_EQ(count(out, "kelvane::"), 0u);
}

TEST(Profiler, ScopeClosesOnException) {
    std::string out = on_fresh_thread([] {
        try {
            KELVANE_PROFILE("kelvane::a");
            throw std::runtime_error("x");
        } catch (const std::exception&) {
        }
        prof_start("kelvane::b");
        prof_end("kelvane::b");
    });
    // One hit is for the section left by the throw and one for b. The leading spaces keep a count
    // such as 11 from matching.
    EXPECT_EQ(count(out, "      1 calls"), 2u);
}

TEST(Profiler, ReentryBooksInnermostOnly) {
    std::string out = on_fresh_thread([] {
        prof_start("kelvane::r");
        prof_start("kelvane::r");
        prof_end("kelvane::r");
        prof_end("kelvane::r");  // nothing open: books nothing
    });
    EXPECT_EQ(count(out, "      1 calls"), 1u);
}

TEST(Profiler, UnknownEndBooksNothingAndNamesCompareByText) {
    std::string out = on_fresh_thread([] {
        prof_end("kelvane::never");
        // Both strings are alive at once, so their buffers have different addresses. Matching by
        // pointer would leave the start without its end.
        std::string a = "kelvane::same", b = "kelvane::same";
        prof_start(a.c_str());
        prof_end(b.c_str());  // same text, other address
    });
    EXPECT_EQ(out.find("never"), std::string::npos);
    EXPECT_EQ(count(out, "same: "), 1u);
    EXPECT_EQ(count(out, "      1 calls"), 1u);
}

TEST(Profiler, SortedByTotalLargestFirst) {
    std::string out = on_fresh_thread([] {
        {
            // The short section runs first, so a report in order of first use would fail. The long
            // one sleeps 5000 microseconds to make its total clearly larger.
            KELVANE_PROFILE("kelvane::short");
        }
        {
            KELVANE_PROFILE("kelvane::long");
            usleep(5000);
        }
    });
    EXPECT_LT(out.find("long: "), out.find("short: "));
}

}  // namespace test_prof
