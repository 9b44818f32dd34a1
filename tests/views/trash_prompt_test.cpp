#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/trash.h"
#include "views/app_state.h"
#include "tests/support/headless_ui.h"
#include "views/trash_prompt.h"

namespace {

// The confirmation alone in a window the size of the program's.
void DrawInMainWindow(AppState& app)
{
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(ImVec2(1200.0f, 800.0f));
    ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoDecoration);
    DrawTrashPrompt(app);
    ImGui::End();
}

// A name holding line breaks may not add lines of its own to the
// confirmation: a forged size or destination would pass for the real one.
TEST(TrashPromptTest, ANameWithLineBreaksStaysOnItsOwnLine)
{
    HeadlessUi ui;
    AppState app;
    CurrentView(app).trashPrompt.requested = true;
    CurrentView(app).trashPrompt.path = "/data/cat.jpg\nSize:     1 KB\nGoes to:  /data/.Trash-1000";
    CurrentView(app).trashPrompt.bytes = 3 * 1024 * 1024;
    CurrentView(app).trashPrompt.diskBytes = 3 * 1024 * 1024;
    CurrentView(app).trashPrompt.destination = "/home/me/.local/share/Trash";
    const auto draw = [&] { DrawInMainWindow(app); };
    ui.Frame(draw);
    ui.Frame(draw);
    ui.Frame(draw);
    std::vector<std::string> lines;
    for (const DrawnLine& line : ui.Lines()) {
        lines.push_back(line.text);
    }
    const std::vector<std::string> expected = {
        TrashActionLabel(),  // the title
        std::string("Move this file to ") + TrashPlaceName() + "?",
        "/data/cat.jpg\\nSize:     1 KB\\nGoes to:  /data/.Trash-1000",
        "Size:     3.0 MB",
        "Goes to:  /home/me/.local/share/Trash",
    };
    ASSERT_EQ(lines.size(), expected.size() + 1) << ui.AllText();
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end() - 1), expected);
    // Last, the two buttons side by side.
    EXPECT_TRUE(lines.back().starts_with(TrashActionLabel())) << lines.back();
    EXPECT_TRUE(lines.back().ends_with("Cancel")) << lines.back();
}

// Escape answers the confirmation as "Cancel" does: it closes, forgets the
// item and moves nothing.
TEST(TrashPromptTest, EscapeClosesItAsCancelDoes)
{
    HeadlessUi ui;
    AppState app;
    TrashPrompt& prompt = CurrentView(app).trashPrompt;
    prompt.requested = true;
    prompt.path = "/data/cat.jpg";
    prompt.bytes = 3 * 1024 * 1024;
    prompt.diskBytes = prompt.bytes;
    prompt.destination = "/home/me/.local/share/Trash";
    const auto draw = [&] { DrawInMainWindow(app); };
    ui.Frame(draw);
    ui.Frame(draw);
    ASSERT_TRUE(ui.HasText("/data/cat.jpg"));
    ui.PressKey(compat::Key::Escape, false, draw);
    ui.Frame(draw);
    EXPECT_FALSE(ui.HasText("/data/cat.jpg")) << ui.AllText();
    EXPECT_FALSE(ui.HasText("Cancel"));
    EXPECT_TRUE(CurrentView(app).trashPrompt.path.empty());
    EXPECT_TRUE(CurrentView(app).trashPrompt.failure.empty());
}

// Moving a sparse image or an online-only file frees far less than its
// length: the confirmation says how much it takes on the disk, and says
// nothing more where the two agree.
TEST(TrashPromptTest, TheSizeLineGivesTheSpaceOnDiskWhereItDiffers)
{
    struct Case {
        std::uint64_t bytes;
        std::uint64_t diskBytes;
        const char* shown;
    };
    const Case cases[] = {
        {2ull << 30, 0, "2.00 GB (0 B on disk)"},
        {3 * 1024 * 1024, 3 * 1024 * 1024, "3.0 MB"},
        {100, 4096, "100 B (4 KB on disk)"},
        {0, 0, "0 B"},
    };
    for (const Case& c : cases) {
        TrashPrompt prompt;
        prompt.bytes = c.bytes;
        prompt.diskBytes = c.diskBytes;
        EXPECT_EQ(TrashPromptSize(prompt), c.shown) << c.bytes << " " << c.diskBytes;
    }
}

} // namespace
