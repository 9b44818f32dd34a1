/*
 * Sorts files into categories by looking up their extension in fixed tables. A caller lowers the
 * extension with LowerAscii and passes it to ClassifyExtension, which searches the shared table,
 * then on Linux a second one, and falls back to Other. The tables are constants and the only other
 * state is the desktop, remembered after the first call that needs it.
 */
#include "scan/categories.h"

#include <array>
#include <utility>

namespace {

struct CategoryMember {
    std::string_view extension;
    FileCategory category;
};

// Rows are matched exactly, so a new one needs its leading dot and lower-case letters: a row
// written ".JPG" would never match a lowered name. The array's size is deduced from the rows, so
// no count needs changing. The search stops at the first match, so a second row for the same
// extension would have no effect.
constexpr std::array kCategoryMembers{
    CategoryMember{".exe", FileCategory::Application},
    CategoryMember{".dll", FileCategory::Application},
    CategoryMember{".msi", FileCategory::Application},
    CategoryMember{".sys", FileCategory::Application},
    CategoryMember{".com", FileCategory::Application},
    CategoryMember{".bat", FileCategory::Application},
    CategoryMember{".mp4", FileCategory::Media},
    CategoryMember{".mkv", FileCategory::Media},
    CategoryMember{".avi", FileCategory::Media},
    CategoryMember{".mov", FileCategory::Media},
    CategoryMember{".wmv", FileCategory::Media},
    CategoryMember{".png", FileCategory::Media},
    CategoryMember{".jpg", FileCategory::Media},
    CategoryMember{".jpeg", FileCategory::Media},
    CategoryMember{".gif", FileCategory::Media},
    CategoryMember{".bmp", FileCategory::Media},
    CategoryMember{".webp", FileCategory::Media},
    CategoryMember{".mp3", FileCategory::Media},
    CategoryMember{".flac", FileCategory::Media},
    CategoryMember{".wav", FileCategory::Media},
    CategoryMember{".aac", FileCategory::Media},
    CategoryMember{".pdf", FileCategory::Document},
    CategoryMember{".docx", FileCategory::Document},
    CategoryMember{".doc", FileCategory::Document},
    CategoryMember{".txt", FileCategory::Document},
    CategoryMember{".xlsx", FileCategory::Document},
    CategoryMember{".xls", FileCategory::Document},
    CategoryMember{".pptx", FileCategory::Document},
    CategoryMember{".csv", FileCategory::Document},
    CategoryMember{".odt", FileCategory::Document},
    CategoryMember{".tmp", FileCategory::Junk},
    CategoryMember{".log", FileCategory::Junk},
    CategoryMember{".bak", FileCategory::Junk},
    CategoryMember{".old", FileCategory::Junk},
    CategoryMember{".cache", FileCategory::Junk},
    CategoryMember{".dmp", FileCategory::Junk},
    CategoryMember{".etl", FileCategory::Junk},
    CategoryMember{".temp", FileCategory::Junk},
};

// What a Linux system is made of besides the formats every desktop shares:
// without these, /usr comes out almost wholly as Other. Looked at after the
// table above, which they never contradict.
constexpr std::array kLinuxMembers{
    // Loadable code and the packages programs come in.
    CategoryMember{".so", FileCategory::Application},
    CategoryMember{".ko", FileCategory::Application},
    CategoryMember{".deb", FileCategory::Application},
    CategoryMember{".rpm", FileCategory::Application},
    CategoryMember{".appimage", FileCategory::Application},
    CategoryMember{".snap", FileCategory::Application},
    CategoryMember{".flatpak", FileCategory::Application},
    // Free audio and video formats and their containers.
    CategoryMember{".ogg", FileCategory::Media},
    CategoryMember{".oga", FileCategory::Media},
    CategoryMember{".ogv", FileCategory::Media},
    CategoryMember{".opus", FileCategory::Media},
    CategoryMember{".spx", FileCategory::Media},
    CategoryMember{".webm", FileCategory::Media},
    CategoryMember{".mka", FileCategory::Media},
    CategoryMember{".m4a", FileCategory::Media},
    CategoryMember{".m4v", FileCategory::Media},
    // OpenDocument and e-books.
    CategoryMember{".ods", FileCategory::Document},
    CategoryMember{".odp", FileCategory::Document},
    CategoryMember{".odg", FileCategory::Document},
    CategoryMember{".epub", FileCategory::Document},
    CategoryMember{".mobi", FileCategory::Document},
    CategoryMember{".djvu", FileCategory::Document},
    CategoryMember{".fb2", FileCategory::Document},
};

// A template because the two tables differ in length, which is part of the std::array type. The
// pointer returned leads into the table itself, which lasts as long as the program; null means no
// row matched. The empty extension always ends there, since every row begins with a dot.
template <std::size_t N>
const CategoryMember* FindMember(const std::array<CategoryMember, N>& members, std::string_view extension)
{
    for (const CategoryMember& member : members) {
        if (member.extension == extension) {
            return &member;
        }
    }
    return nullptr;
}

} // namespace

std::string LowerAscii(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered) {
        // The range test leaves the bytes of multi-byte UTF-8 characters alone whether char is
        // signed or not: they are either negative or above 'Z'. For 'J' the offset from 'A' is 9,
        // which gives 'j'.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lowered;
}

FileCategory ClassifyExtension(std::string_view extension, Desktop desktop)
{
    if (const CategoryMember* member = FindMember(kCategoryMembers, extension)) {
        return member->category;
    }
    // Reached only when the shared table had no match, so that table wins if an extension is ever
    // put in both. ".so" comes out as Application on Linux and as Other elsewhere, while ".mkv" is
    // Media on each.
    if (desktop == Desktop::Linux) {
        if (const CategoryMember* member = FindMember(kLinuxMembers, extension)) {
            return member->category;
        }
    }
    return FileCategory::Other;
}

// The desktop is looked up on the first call and kept for the rest of the process. The language
// runs the initialisation of a local static exactly once even when several threads arrive
// together, so callers need no lock of their own.
FileCategory ClassifyExtension(std::string_view extension)
{
    // Asked once per distinct extension of a scan, not once per file.
    static const Desktop desktop = ThisDesktop();
    return ClassifyExtension(extension, desktop);
}
