#include "views/overview_tab.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "ui/imgui_compat.h"
#include "platform/system_drive.h"
#include "history/history_comparison.h"
#include "extfs/ext_scan.h"
#include "views/app_state.h"
#include "scan/shown_text.h"
#include "views/desktop_words.h"
#include "views/folder_map.h"
#include "views/scan_target.h"
#include "ui/view_style.h"

namespace {

const ImVec4 kScanningColor(1.0f, 0.8f, 0.0f, 1.0f);
const ImVec4 kMftColor(0.2f, 0.8f, 0.5f, 1.0f);
const ImVec4 kUsageNormalColor(0.25f, 0.55f, 0.95f, 1.0f);
const ImVec4 kUsageHighColor(0.90f, 0.30f, 0.20f, 1.0f);
const ImVec4 kRefusalColor(0.95f, 0.45f, 0.35f, 1.0f);

constexpr float kLeftShare = 0.38f;
constexpr float kPanelGap = 8.0f;
constexpr float kUsageHighPercent = 80.0f;
constexpr std::size_t kStatusMaxBytes = 45;
constexpr std::size_t kStatusKeptBytes = 42;
// How long a press of "Stop" waits for the scan to end, so that its results
// show in the same frame.
constexpr auto kStopWait = std::chrono::milliseconds(250);

// A line that may be longer than the panel is wide: wrapped, never cut.
void DrawWrappedHint(const ImVec4& color, const std::string& text)
{
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor(1);
}

// "0:42", "12:05", "1:02:03".
std::string ElapsedText(std::chrono::steady_clock::duration elapsed)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    char text[48];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    }
    return text;
}

void DrawStorageStatus(const AppState& app)
{
    ImGui::TextColored(kHeadingColor, "STORAGE STATUS");
    if (StorageNotResponding(app)) {
        ImGui::TextColored(kHintColor, "%s - not responding", app.storagePath.c_str());
    }
    ImGui::Spacing();
    ImGui::Text("Total:     %.2f GB", app.diskTotalGb);
    ImGui::Text("Used:      %.2f GB", app.diskUsedGb);
    ImGui::Text("Free:      %.2f GB", app.diskFreeGb);
    ImGui::Spacing();
    char overlay[32];
    std::snprintf(overlay, sizeof overlay, "%.1f%%", app.diskUsedPercent);
    ScopedBarColor color(UsageBarColor(app.diskUsedPercent));
    ImGui::ProgressBar(app.diskUsedPercent / 100.0f, ImVec2(-1.0f, 20.0f), overlay);
}

void DrawScanProgress(AppState& app)
{
    ImGui::TextColored(kScanningColor, "Scanning...");
    const std::string status = EscapeForDisplay(app.session.StatusText());
    const std::string shortened = ShortenStatusText(status);
    ImGui::TextWrapped("%s", shortened.c_str());
    if (shortened != status && ImGui::IsItemHovered()) {
        ImGui::SetTooltip("%s", status.c_str());
    }
    const ScanProgress& progress = app.session.Progress();
    const std::uint64_t files = progress.filesScanned.load();
    ImGui::TextWrapped("%s", ScanCountText(files, progress.bytesScanned.load()).c_str());
    ImGui::TextWrapped("%s", ScanRateText(files, progress.Elapsed()).c_str());
    if (app.session.Progress().usedMftScan.load()) {
        ImGui::TextColored(kMftColor, "[MFT - fast scan]");
    }
    compat::ProgressBar(-1.0f * static_cast<float>(ImGui::GetTime()), ImVec2(-1.0f, 12.0f), "");
    // A worker inside a call to a file system that does not answer sees the
    // request only when the call returns; the frames go on meanwhile.
    if (app.session.StopRequested()) {
        ImGui::TextColored(kHintColor, "Stopping...");
    } else if (ImGui::Button("Stop", ImVec2(-1.0f, 28.0f))) {
        app.session.StopWithin(std::chrono::steady_clock::now() + kStopWait);
    }
}

// Lets the text field grow its string instead of cutting a long path.
int GrowFolderText(ImGuiInputTextCallbackData* data)
{
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

// The path field; Enter in it scans the folder typed. True when that
// started a scan.
bool DrawFolderField(AppState& app)
{
    std::string text = app.chosenFolder;
    ImGui::SetNextItemWidth(-1.0f);
    // With Enter returning true the field no longer says when it was edited:
    // the text is compared instead.
    const bool entered = ImGui::InputTextWithHint("##folder", "Path of the folder to scan", text.data(),
                                                  text.capacity() + 1,
                                                  ImGuiInputTextFlags_CallbackResize |
                                                      ImGuiInputTextFlags_EnterReturnsTrue,
                                                  GrowFolderText, &text);
    if (const char* typed = text.c_str(); app.chosenFolder != typed) {
        ChooseFolder(app, typed);
    }
    const bool started = entered && StartChosenScan(app);
    if (!started && !app.folderError.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, kRefusalColor);
        ImGui::TextWrapped("%s", EscapeForDisplay(app.folderError).c_str());
        ImGui::PopStyleColor(1);
    }
    return started;
}

// The volumes to choose from, then "Folder..." with its path field. True
// when Enter in that field started a scan.
bool DrawScanChoice(AppState& app)
{
    if (app.scanVolumes.empty()) {
        RefreshVolumeList(app);
    }
    ReceiveVolumeList(app);
    ImGui::SetNextItemWidth(-1.0f);
    if (ImGui::BeginCombo("##scanTarget", EscapeForDisplay(ChosenChoiceText(app)).c_str())) {
        // Listed afresh each time the list opens, so a drive plugged in
        // since shows, with its free space of now.
        if (ImGui::IsWindowAppearing()) {
            RefreshVolumeList(app);
        }
        const bool folderChosen = IsFolderChosen(app);
        for (std::size_t index = 0; index < app.scanVolumes.size(); ++index) {
            ImGui::PushID(static_cast<int>(index));
            const bool chosen = !folderChosen && index == app.chosenVolume;
            if (ImGui::Selectable(EscapeForDisplay(VolumeChoiceText(app.scanVolumes[index])).c_str(), chosen)) {
                ChooseVolume(app, index);
            }
            if (chosen) {
                ImGui::SetItemDefaultFocus();
            }
            ImGui::PopID();
        }
        if (ImGui::Selectable(kFolderChoiceText, folderChosen)) {
            ChooseFolder(app, app.chosenFolder);
        }
        ImGui::EndCombo();
    }
    return IsFolderChosen(app) && DrawFolderField(app);
}

bool HasCategoryFiles(const ScanResults& results)
{
    return std::any_of(results.categories.begin(), results.categories.end(),
                       [](const auto& entry) { return entry.second.fileCount > 0; });
}

// "Size | On disk": which of the two sizes the map, the tree, the
// categories and the large files count.
void DrawSizeChoice(AppState& app)
{
    ImGui::TextColored(kHeadingColor, "SHOW");
    ImGui::SameLine();
    if (ImGui::RadioButton("Size", app.sizeBasis == SizeBasis::Apparent)) {
        app.sizeBasis = SizeBasis::Apparent;
    }
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("%s", Words().lengthTooltip);
    }
    ImGui::SameLine();
    if (ImGui::RadioButton("On disk", app.sizeBasis == SizeBasis::OnDisk)) {
        app.sizeBasis = SizeBasis::OnDisk;
    }
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("The space each file takes on the disk, as du counts it:\n"
                          "nothing for a sparse file's holes or an online-only file");
    }
}

void DrawCategoryBreakdown(const AppState& app, const ScanResults& results)
{
    ImGui::Spacing();
    ImGui::TextColored(kHeadingColor, "CATEGORY BREAKDOWN");
    ImGui::Spacing();
    std::uint64_t allCategories = 0;
    for (const auto& entry : results.categories) {
        allCategories += entry.second.Bytes(app.sizeBasis);
    }
    for (const auto& [key, stats] : results.categories) {
        if (stats.fileCount == 0) {
            continue;
        }
        const std::uint64_t bytes = stats.Bytes(app.sizeBasis);
        const ImVec4 color = CategoryColor(static_cast<FileCategory>(key));
        ImGui::TextColored(color, "?");
        ImGui::SameLine(0.0f, -1.0f);
        ImGui::Text("%s", stats.label.c_str());
        ImGui::Text("   %zu files - %s", static_cast<std::size_t>(stats.fileCount), FormatSize(bytes).c_str());
        {
            ScopedBarColor bar(color);
            ImGui::ProgressBar(CategoryBarFraction(bytes, allCategories, app.diskUsedGb), ImVec2(-1.0f, 8.0f), "");
        }
        ImGui::Spacing();
    }
}

// Under the breakdown: how much the scanned folder changed since its last
// saved scan, and why this scan was not saved, if it was not.
void DrawHistoryLines(AppState& app, const ScanResults& results)
{
    const std::shared_ptr<FolderNode> root = results.root;
    if (const std::shared_ptr<const PreviousScan> previous = ShownPreviousScan(app.session); previous && root) {
        const std::uint64_t before = previous->RootBytes();
        const ChangeKind kind = ClassifyChange(before, root->totalBytes);
        const ImVec4 color = kind == ChangeKind::Grew    ? kGrewColor
                             : kind == ChangeKind::Shrank ? kShrankColor
                                                          : ImGui::GetStyle().Colors[ImGuiCol_Text];
        ImGui::TextColored(color, "Since the last scan (%s): %s", FormatScanDate(previous->finishedAt).c_str(),
                           FormatChange(before, root->totalBytes).c_str());
    }
    if (const std::string status = HistoryStatusLine(app.session); !status.empty()) {
        DrawWrappedHint(kHintColor, EscapeForDisplay(status));
    }
}

void DrawLeftPanel(AppState& app)
{
    DrawStorageStatus(app);
    ImGui::Separator();
    if (app.session.IsScanning()) {
        DrawScanProgress(app);
        return;
    }
    if (DrawScanChoice(app)) {
        return;  // the results were just reset, as below
    }
    // The shown text changes with the choice; the button stays one widget.
    // A typed folder is a name like any other; the system drive's text is
    // the program's own.
    const std::string buttonText = ChosenScanButtonText(app);
    const std::string button = (IsFolderChosen(app) ? EscapeForDisplay(buttonText) : buttonText) + "###scan";
    if (ImGui::Button(button.c_str(), ImVec2(-1.0f, 36.0f)) && StartChosenScan(app)) {
        // The results were just reset and a worker may publish at any
        // moment, so they are not read again in this frame.
        return;
    }
    DrawScanMethodChoice(app.session, Words());
    // The figures below leave out what the scan could not read; say so,
    // rather than let a partial total pass for the whole drive.
    if (const std::size_t skipped = app.session.Progress().skippedEntries.load(); skipped > 0) {
        const std::string text = GroupThousands(skipped) + " entries could not be read and are not counted.";
        DrawWrappedHint(kHintColor, text);
    }
    const ScanResults* results = app.session.Results();
    if (results == nullptr) {
        return;
    }
    for (const std::string& line : ScanOutcomeLines(*results)) {
        DrawWrappedHint(line == kPartialResultsText ? kScanningColor : kHintColor, EscapeForDisplay(line));
    }
    if (HasCategoryFiles(*results)) {
        ImGui::Spacing();
        DrawSizeChoice(app);
        DrawCategoryBreakdown(app, *results);
    }
    DrawHistoryLines(app, *results);
}

} // namespace

ImVec4 CategoryColor(FileCategory category)
{
    switch (category) {
    case FileCategory::Application: return ImVec4(0.35f, 0.55f, 0.90f, 1.0f);
    case FileCategory::Media: return ImVec4(0.25f, 0.75f, 0.55f, 1.0f);
    case FileCategory::Document: return ImVec4(0.95f, 0.75f, 0.25f, 1.0f);
    case FileCategory::Junk: return ImVec4(0.90f, 0.35f, 0.30f, 1.0f);
    case FileCategory::Other: break;
    }
    return ImVec4(0.60f, 0.60f, 0.65f, 1.0f);
}

ImVec4 UsageBarColor(float usedPercent)
{
    return usedPercent > kUsageHighPercent ? kUsageHighColor : kUsageNormalColor;
}

std::string ShortenStatusText(const std::string& status)
{
    if (status.size() <= kStatusMaxBytes) {
        return status;
    }
    // Half a character would be drawn as a stray mark.
    std::size_t start = status.size() - kStatusKeptBytes;
    while (start < status.size() && (static_cast<unsigned char>(status[start]) & 0xC0) == 0x80) {
        ++start;
    }
    return "..." + status.substr(start);
}

std::string GroupThousands(std::uint64_t value)
{
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            grouped.push_back(',');
        }
        grouped.push_back(digits[i]);
    }
    return grouped;
}

std::string ScanCountText(std::uint64_t files, std::uint64_t bytes)
{
    return "Scanned: " + GroupThousands(files) + (files == 1 ? " file, " : " files, ") + FormatSize(bytes);
}

std::string ScanRateText(std::uint64_t files, std::chrono::steady_clock::duration elapsed)
{
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // Within the first second a rate says more about the clock than the scan.
    const std::string rate =
        milliseconds >= 1000
            ? GroupThousands(static_cast<std::uint64_t>(static_cast<long double>(files) * 1000.0L /
                                                        static_cast<long double>(milliseconds))) +
                  " files/s, "
            : std::string();
    return rate + ElapsedText(elapsed) + " elapsed";
}

std::vector<std::string> ScanOutcomeLines(const ScanResults& results)
{
    std::vector<std::string> lines;
    if (results.stopped) {
        lines.push_back(kPartialResultsText);
    }
    if (!results.rootError.empty()) {
        lines.push_back("Could not be scanned: " + results.rootError);
    }
    if (!results.scanMethod.empty()) {
        lines.push_back("Scan method: " + results.scanMethod);
    }
    for (const std::string& reason : results.fallbackReasons) {
        // The ext2/3/4 reader's reasons name what they are about themselves.
        lines.push_back(reason.rfind(kExtNotReadText, 0) == 0 ? reason : "MFT not read directly: " + reason);
    }
    return lines;
}

float CategoryBarFraction(std::uint64_t categoryBytes, std::uint64_t allCategoriesBytes, float diskUsedGb)
{
    if (!(diskUsedGb > 0.0f)) {
        return 0.0f;
    }
    // Lengths can add up to far more than the disk holds (a sparse image
    // counts its holes): then the bars share the used space between them,
    // so that together they never show more than is used.
    const double usedBytes = static_cast<double>(diskUsedGb) * 1073741824.0;
    const double whole = std::max(usedBytes, static_cast<double>(allCategoriesBytes));
    return static_cast<float>(std::min(static_cast<double>(categoryBytes) / whole, 1.0));
}

void DrawScanMethodChoice(ScanSession& session, const DesktopWords& words)
{
    if (words.rawReadChoice == nullptr) {
        return;
    }
    bool direct = session.MethodChoice() == ScanMethodChoice::Fastest;
    if (ImGui::Checkbox(words.rawReadChoice, &direct)) {
        session.SetMethodChoice(direct ? ScanMethodChoice::Fastest : ScanMethodChoice::WalkOnly);
    }
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("%s", words.rawReadTooltip);
    }
}

void DrawOverviewTab(AppState& app, float availableWidth, float availableHeight)
{
    DropStaleViewState(app);
    const float leftWidth = kLeftShare * availableWidth;
    // The two panels and the gap between them fill the width given.
    const float rightWidth = availableWidth - leftWidth - kPanelGap;
    const float panelHeight = availableHeight - kPanelGap;

    compat::BeginChild("##left", ImVec2(leftWidth, panelHeight), ImGuiChildFlags_Borders, 0);
    DrawLeftPanel(app);
    ImGui::EndChild();

    ImGui::SameLine(0.0f, kPanelGap);
    compat::BeginChild("##right", ImVec2(rightWidth, panelHeight), ImGuiChildFlags_Borders, 0);
    DrawFolderMap(app, rightWidth, availableHeight);
    ImGui::EndChild();
}
