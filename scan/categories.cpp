#include "scan/categories.h"

#include <array>
#include <utility>

namespace {

struct CategoryMember {
    std::string_view extension;
    FileCategory category;
};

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

} // namespace

std::string LowerAscii(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lowered;
}

FileCategory ClassifyExtension(std::string_view extension)
{
    for (const CategoryMember& member : kCategoryMembers) {
        if (member.extension == extension) {
            return member.category;
        }
    }
    return FileCategory::Other;
}
