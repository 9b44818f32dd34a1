#pragma once
// Shared pieces of the view tests: hand-built folder trees and published
// states with the invariants a scan would leave (parent links, paths,
// subtree totals), a recording stand-in for the file manager, and a look at
// the colours a headless frame drew.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "platform/shell.h"
#include "views/app_state.h"
#include "tests/support/headless_ui.h"

// One folder with its own files' bytes and its subfolders; `totalBytes` and
// `fileCount` become the subtree sums.
struct FolderShape {
    FolderShape(std::string name, std::uint64_t ownBytes = 0, std::vector<FolderShape> children = {},
               std::string dominantExtension = "", std::uint64_t ownFiles = 0)
        : name(std::move(name)), ownBytes(ownBytes), children(std::move(children)),
          dominantExtension(std::move(dominantExtension)), ownFiles(ownFiles)
    {
    }

    std::string name;
    std::uint64_t ownBytes = 0;
    std::vector<FolderShape> children;
    std::string dominantExtension;
    std::uint64_t ownFiles = 0;  // defaults to one file when ownBytes > 0
};

std::shared_ptr<FolderNode> BuildFolderTree(const FolderShape& shape, const std::string& parentPath = "",
                                            FolderNode* parent = nullptr);

// A file record of the given sizes, time and marks, for KeepFile.
FileRecord FileOf(std::uint64_t size, std::uint64_t diskSize = 0, std::uint32_t modified = 0, std::uint8_t flags = 0);

// The child of `folder` with the given name, or null.
FolderNode* ChildNamed(const FolderNode& folder, const std::string& name);

// Puts `root` into `app` as a finished scan would leave it.
void PublishTree(AppState& app, std::shared_ptr<FolderNode> root);

// Whether the last frame drew a vertex of exactly `color` inside the
// rectangle (fills, bars, outlines; glyphs too).
bool DrawnColorIn(const HeadlessUi& ui, ImU32 color, ImVec2 min, ImVec2 max);

// The first place `text` was drawn with its start between minX and maxX
// (for telling apart side-by-side panels).
std::optional<TextHit> FindTextBetween(const HeadlessUi& ui, std::string_view text, float minX, float maxX);

// The packed colour ImGui draws for a style colour, in the current context.
ImU32 Packed(const ImVec4& color);

// Takes the place of the file manager for its lifetime, records what it
// was asked to show and answers with `failure`.
class RecordingFileManager {
public:
    struct Call {
        FileManagerRequest request;
        std::string path;
        bool operator==(const Call&) const = default;
    };

    RecordingFileManager();
    ~RecordingFileManager();
    RecordingFileManager(const RecordingFileManager&) = delete;
    RecordingFileManager& operator=(const RecordingFileManager&) = delete;

    std::vector<Call> calls;
    // What every request ends with: "" opens, anything else is the reason it failed.
    std::string failure;
};
