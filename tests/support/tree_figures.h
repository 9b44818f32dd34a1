#pragma once
// Comparing two folder trees figure by figure, as a test of results that were
// edited in place against those of a fresh scan.

#include <algorithm>

#include <gtest/gtest.h>

#include "scan/model.h"

// Every figure of `actual` equals that of `expected`, folder by folder, for
// the folders `expected` has.
inline void ExpectSameTreeFigures(const FolderNode& actual, const FolderNode& expected)
{
    SCOPED_TRACE(expected.path);
    EXPECT_EQ(actual.path, expected.path);
    EXPECT_EQ(actual.totalBytes, expected.totalBytes);
    EXPECT_EQ(actual.fileCount, expected.fileCount);
    EXPECT_EQ(actual.categoryBytes, expected.categoryBytes);
    EXPECT_EQ(actual.categoryFiles, expected.categoryFiles);
    EXPECT_EQ(actual.extensions, expected.extensions);
    EXPECT_EQ(actual.children.size(), expected.children.size());
    for (const auto& child : expected.children) {
        const auto match = std::find_if(actual.children.begin(), actual.children.end(),
                                        [&](const auto& c) { return c->name == child->name; });
        ASSERT_NE(match, actual.children.end()) << child->name;
        ExpectSameTreeFigures(**match, *child);
    }
}
