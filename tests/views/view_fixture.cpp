/*
 * Turns FolderShape descriptions into linked FolderNode trees, hands them to an AppState as
 * results, and searches what a headless frame then drew. In a tree, paths are composed on the way
 * down and totals are added on the way back up. The file manager recorder works by holding the
 * process's handler between its constructor and destructor.
 */
#include "views/app_state.h"
#include "tests/views/view_fixture.h"

std::shared_ptr<FolderNode> BuildFolderTree(const FolderShape& shape, const std::string& parentPath, FolderNode* parent)
{
    auto node = std::make_shared<FolderNode>();
    node->name = shape.name;
    if (parentPath.empty()) {
        node->path = shape.name;
    } else {
        // A root named "/" already ends in the separator: its child "home" becomes "/home", and
        // the next level "/home/user".
        node->path = parentPath + (parentPath.back() == '/' ? "" : "/") + shape.name;
    }
    // A bare pointer upwards, while children are owned downwards: keep the root alive as long as
    // any node is used.
    node->parent = parent;
    node->totalBytes = shape.ownBytes;
    // 500 bytes with no count given make one file, 0 bytes make none, and an explicit count wins
    // over both.
    node->fileCount = shape.ownFiles != 0 ? shape.ownFiles : (shape.ownBytes > 0 ? 1 : 0);
    for (const FolderShape& childSpec : shape.children) {
        auto child = BuildFolderTree(childSpec, node->path, node.get());
        node->totalBytes += child->totalBytes;
        node->fileCount += child->fileCount;
        node->children.push_back(std::move(child));
    }
    // Plain files, as most are: as much on the disk as their length.
    node->diskBytes = node->totalBytes;
    // Has to follow the loop: the extension is credited with the whole subtree's bytes, not only
    // the folder's own.
    if (!shape.dominantExtension.empty()) {
        node->extensions = ExtensionTotals::FromNamed({{shape.dominantExtension, node->totalBytes}}, shape.dominantExtension);
    }
    return node;
}

FileRecord FileOf(std::uint64_t size, std::uint64_t diskSize, std::uint32_t modified, std::uint8_t flags)
{
    FileRecord file;
    file.size = size;
    file.diskSize = diskSize;
    file.modified = modified;
    file.flags = flags;
    return file;
}

FolderNode* ChildNamed(const FolderNode& folder, const std::string& name)
{
    for (const auto& child : folder.children) {
        if (child->name == name) {
            return child.get();
        }
    }
    return nullptr;
}

void PublishTree(AppState& app, std::shared_ptr<FolderNode> root)
{
    app.session.SimulateScanning(false);
    app.session.Results()->root = std::move(root);
}

bool DrawnColorIn(const HeadlessUi& ui, ImU32 color, ImVec2 min, ImVec2 max)
{
    const ImDrawData* data = ui.DrawData();
    for (int list = 0; data != nullptr && list < data->CmdListsCount; ++list) {
        // Looks at vertices, not at covered pixels: a fill whose corners all lie outside the
        // rectangle is not found, even if it covers it.
        for (const ImDrawVert& v : data->CmdLists[list]->VtxBuffer) {
            if (v.col == color && v.pos.x >= min.x && v.pos.x <= max.x && v.pos.y >= min.y && v.pos.y <= max.y) {
                return true;
            }
        }
    }
    return false;
}

std::optional<TextHit> FindTextBetween(const HeadlessUi& ui, std::string_view text, float minX, float maxX)
{
    for (const DrawnLine& line : ui.Lines()) {
        // An empty text would match at once, so it is ruled out. Moving on by one character lets a
        // later match in the same line count when the first lies outside the range.
        for (std::size_t at = line.text.find(text); at != std::string::npos && !text.empty();
             at = line.text.find(text, at + 1)) {
            if (line.charLeft[at] >= minX && line.charLeft[at] <= maxX) {
                return HitIn(line, at, text.size());
            }
        }
    }
    return std::nullopt;
}

ImU32 Packed(const ImVec4& color)
{
    // ImGui multiplies in the style's global alpha, so compare under the same style the frame
    // used.
    return ImGui::GetColorU32(color);
}

RecordingFileManager::RecordingFileManager()
{
    // The handler keeps a pointer to this object, so the object must stay in place. `failure` is
    // read at each request and may be changed between them.
    SetFileManagerHandlerForTesting(
        [this](FileManagerRequest request, const std::string& path) {
            calls.push_back(Call{request, path});
            return failure;
        });
}

RecordingFileManager::~RecordingFileManager()
{
    SetFileManagerHandlerForTesting(nullptr);
}
