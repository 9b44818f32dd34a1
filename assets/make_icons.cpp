// Writes the icon files an install ships, from the same painting the window
// uses: OUT/hicolor/NxN/apps/quillox.png for each size and OUT/quillox.ico.
// Their output is kept in the tree (assets/icons), so a build needs nothing
// of this; a test checks the kept files are what this writes.
// usage: quillox_make_icons OUT
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "assets/icon_files.h"
#include "ui/app_icon.h"

namespace {

bool WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
        std::fprintf(stderr, "quillox_make_icons: cannot write %s\n", path.string().c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillox_make_icons OUT\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::vector<std::pair<int, std::string>> pngs;
    for (const int size : kAppIconSizes) {
        std::string png = EncodePng(PaintAppIcon(size), size);
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        if (!WriteFile(out / "hicolor" / folder / "apps" / "quillox.png", png)) {
            return 1;
        }
        pngs.emplace_back(size, std::move(png));
    }
    return WriteFile(out / "quillox.ico", EncodeIco(pngs)) ? 0 : 1;
}
