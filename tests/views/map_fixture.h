#pragma once
// Pieces of the folder-map tests: files kept in a hand-built tree as a scan
// keeps them, and where the map drew a folder.

#include <cstdint>
#include <optional>
#include <string_view>

#include <imgui.h>

#include "views/folder_map.h"

// Keeps a file in `folder` and counts it into the folder and every folder
// above it.
inline void AddFile(FolderNode& folder, std::string_view name, std::uint64_t size, std::uint64_t diskSize,
                    std::uint8_t flags = 0)
{
    FileRecord record;
    record.size = size;
    record.diskSize = diskSize;
    record.flags = flags;
    folder.KeepFile(name, record);
    for (FolderNode* at = &folder; at != nullptr; at = at->parent) {
        at->totalBytes += size;
        at->diskBytes += DiskSizeOf(diskSize, flags);
        ++at->fileCount;
    }
}

// The index of the tile of `folder` (or of its file `name`), or -1.
inline int TileIndexOf(const std::vector<MapTile>& tiles, const FolderNode& folder, std::string_view fileName = {})
{
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const MapTile& tile = tiles[i];
        if (tile.folder != &folder) {
            continue;
        }
        if (fileName.empty() ? tile.kind == MapTileKind::Folder
                             : tile.kind == MapTileKind::File && folder.FileName(folder.files[tile.file]) == fileName) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The screen centre of that tile as the last frame drew the map of `app`.
inline std::optional<ImVec2> TileCenterOnScreen(AppState& app, const FolderNode& folder,
                                                std::string_view fileName = {})
{
    const MapLayoutCache* cache = CurrentView(app).mapCache.get();
    if (cache == nullptr) {
        return std::nullopt;
    }
    const int index = TileIndexOf(cache->tiles, folder, fileName);
    if (index < 0) {
        return std::nullopt;
    }
    const TreemapRect& r = cache->tiles[static_cast<std::size_t>(index)].rect;
    return ImVec2(cache->origin.x + r.x + r.width * 0.5f, cache->origin.y + r.y + r.height * 0.5f);
}
