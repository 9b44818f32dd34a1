/*
 * Checks the per-extension byte totals: how they read back by name, how a subtraction changes
 * them, and which extension is then dominant. Each test builds its totals either from numbered
 * names or from named figures, passing in the dominant extension. After that, only Subtract
 * changes the figures, and the expected maps leave out an extension that has reached zero.
 */
#include "scan/extension_totals.h"

#include <gtest/gtest.h>

#include "tests/support/extension_figures.h"

namespace {

using Figures = std::map<std::string, std::uint64_t>;

TEST(ExtensionTotalsTest, FiguresReadBackByNameWhateverOrderTheyWereNumbered)
{
    auto names = std::make_shared<ExtensionNames>();
    const std::uint32_t txt = names->Add(".txt");
    const std::uint32_t avi = names->Add(".avi");
    const std::uint32_t mp4 = names->Add(".mp4");
    // The figures are given out of number order, and .avi ties with .mp4 at 300, so the last
    // argument settles which one leads.
    const ExtensionTotals totals(names, {{mp4, 300}, {txt, 5}, {avi, 300}}, avi);

    EXPECT_EQ(totals.size(), 3u);
    EXPECT_EQ(totals.Dominant(), ".avi");
    EXPECT_EQ(ExtensionMap(totals), (Figures{{".avi", 300}, {".mp4", 300}, {".txt", 5}}));
    EXPECT_EQ(totals.BytesOf(".mp4"), 300u);
    EXPECT_EQ(totals.BytesOf(".jpg"), 0u);

    // Copies are whole and independent.
    ExtensionTotals copy = totals;
    copy.Subtract(".avi", 1);
    EXPECT_EQ(totals.BytesOf(".avi"), 300u);
    EXPECT_EQ(copy.BytesOf(".avi"), 299u);
    EXPECT_FALSE(copy == totals);
    copy = totals;
    EXPECT_EQ(copy, totals);
}

TEST(ExtensionTotalsTest, SubtractingChoosesTheDominantAgainFromWhatRemains)
{
    struct Case {
        const char* what;
        std::string extension;
        std::uint64_t bytes;
        Figures left;
        std::string dominant;
    };
    // A leader keeps its place on a tie: .mp4 drops from 200 to 100, level with .jpg, and stays
    // although .jpg sorts first. Taking 99 from the 10 of .txt must remove it, not wrap the
    // unsigned figure round.
    const Case cases[] = {
        {"the leader shrinks below another", ".mp4", 150, {{".jpg", 100}, {".mp4", 50}, {".txt", 10}}, ".jpg"},
        {"the leader shrinks to a tie and stays", ".mp4", 100, {{".jpg", 100}, {".mp4", 100}, {".txt", 10}}, ".mp4"},
        {"another shrinks", ".jpg", 60, {{".jpg", 40}, {".mp4", 200}, {".txt", 10}}, ".mp4"},
        {"one emptied leaves", ".jpg", 100, {{".mp4", 200}, {".txt", 10}}, ".mp4"},
        {"more than it has empties it", ".txt", 99, {{".jpg", 100}, {".mp4", 200}}, ".mp4"},
        {"the leader emptied", ".mp4", 200, {{".jpg", 100}, {".txt", 10}}, ".jpg"},
        {"an extension it does not hold", ".iso", 5, {{".jpg", 100}, {".mp4", 200}, {".txt", 10}}, ".mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so no subtraction carries over into the next.
        ExtensionTotals totals = ExtensionTotals::FromNamed({{".jpg", 100}, {".mp4", 200}, {".txt", 10}}, ".mp4");
        totals.Subtract(c.extension, c.bytes);
        EXPECT_EQ(ExtensionMap(totals), c.left);
        EXPECT_EQ(totals.Dominant(), c.dominant);
    }
}

TEST(ExtensionTotalsTest, LeadersLostToEqualsGoToTheFirstNameAndTheLastOneLeavesNone)
{
    ExtensionTotals totals = ExtensionTotals::FromNamed({{".txt", 70}, {".mkv", 100}, {".pdf", 70}}, ".mkv");
    // This leaves .mkv at 60, below the two at 70; .pdf wins by name although .txt was given
    // first.
    totals.Subtract(".mkv", 40);
    EXPECT_EQ(totals.Dominant(), ".pdf");
    EXPECT_EQ(totals.BytesOf(".mkv"), 60u);

    ExtensionTotals single = ExtensionTotals::FromNamed({{".iso", 5}}, ".iso");
    single.Subtract(".iso", 5);
    EXPECT_TRUE(single.empty());
    EXPECT_EQ(single.Dominant(), "");
}

TEST(ExtensionTotalsTest, EmptyHasNoDominantAndIgnoresSubtraction)
{
    ExtensionTotals totals;
    totals.Subtract(".txt", 10);
    EXPECT_TRUE(totals.empty());
    EXPECT_EQ(totals.Dominant(), "");
    EXPECT_EQ(totals, ExtensionTotals());
}

} // namespace
