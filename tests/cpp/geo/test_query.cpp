/*
 * Checks two walks along a command list by distance: one returns the line rows covering a given
 * length from the path's start, the other the positions at given distances.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "geo/query.hpp"

namespace test_query {

namespace {

using kelvane::geo::Command;
using kelvane::geo::query::extract_overcut_rows;

std::vector<Command> path() {
    return {Command::move({0, 0, 0}), Command::line({10, 0, 0}), Command::line({10, 10, 0})};
}

TEST(ExtractOvercutRows, CoversTheFirstStretch) {
    auto r = extract_overcut_rows(path(), 3);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0], Command::line({3, 0, 0}));

    // The second length overshoots the first line by 5e-10, which must not add a sliver of the
    // next line as a second row.
    for (double whole : {10.0, 10.0000000005}) {
        r = extract_overcut_rows(path(), whole);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->size(), 1u);
        EXPECT_EQ((*r)[0], Command::line({10, 0, 0}));
    }
    // 15 takes the whole first line (10) and 5 of the second, cut at (10, 5).
    r = extract_overcut_rows(path(), 15);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[1], Command::line({10, 5, 0}));
}

TEST(ExtractOvercutRows, NothingQualifies) {
    EXPECT_FALSE(extract_overcut_rows(path(), 0));
    EXPECT_FALSE(extract_overcut_rows(path(), -1));
    EXPECT_FALSE(extract_overcut_rows(std::vector<Command>{Command::move({0, 0, 0})}, 5));
    // The lines have no length, so there is no stretch to cover.
    std::vector<Command> flat{Command::move({1, 1, 0}), Command::line({1, 1, 0}), Command::line({1, 1, 0})};
    EXPECT_FALSE(extract_overcut_rows(flat, 5));
}

TEST(PositionsAtDistances, NanPathAnswersWithTheLastRecord) {
    // Lengths measured through the NaN point are NaN and compare false with any distance, so both
    // queries fall to the end of record 2.
    std::vector<Command> p{Command::move({0, 0, 0}), Command::line({NAN, 0, 0}), Command::line({1, 2, 0})};
    const double d[] = {0.5, 3};
    auto r = kelvane::geo::query::get_positions_at_distances_from_array(p, d);
    ASSERT_EQ(r.size(), 2u);
    for (const auto& x : r) EXPECT_EQ(x, (kelvane::geo::query::PathPoint{2, 1.0, {1, 2}}));
}

}  // namespace

}  // namespace test_query
