// Builds a deterministic test tree for the scan benchmarks: folders with a
// skewed fan-out, files with the extension mix of a real drive (names without
// extension, dot-files, upper-case extensions, a few hundred files over
// 50 MiB). Every file is sparse, so the tree takes inodes but no data blocks.
//
// usage: make_tree DIR FILES FOLDERS
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A small fixed generator, so every run builds the same tree.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
    std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : Next() % n; }

private:
    std::uint64_t state_;
};

struct Suffix {
    const char* text;
    int weight;
};

// Weighted like a developer's drive: lots of source and text, some media,
// a few applications and junk.
constexpr std::array kSuffixes{
    Suffix{".txt", 8},   Suffix{".log", 4},   Suffix{".jpg", 6},    Suffix{".JPG", 1},   Suffix{".png", 6},
    Suffix{".mp4", 1},   Suffix{".mp3", 2},   Suffix{".pdf", 2},    Suffix{".docx", 1},  Suffix{".xlsx", 1},
    Suffix{".exe", 1},   Suffix{".dll", 3},   Suffix{".tmp", 2},    Suffix{".cache", 1}, Suffix{".bak", 1},
    Suffix{".h", 10},    Suffix{".c", 8},     Suffix{".cpp", 8},    Suffix{".py", 6},    Suffix{".json", 4},
    Suffix{".so", 3},    Suffix{".gz", 2},    Suffix{".tar.gz", 1}, Suffix{".Html", 2},  Suffix{".md", 3},
    Suffix{"", 8},       Suffix{"dotfile", 2}, Suffix{".ppt", 1},   Suffix{".iso", 1},   Suffix{".zip", 1},
};

std::string PickFileName(SplitMix64& random, std::uint64_t index)
{
    int total = 0;
    for (const Suffix& suffix : kSuffixes) {
        total += suffix.weight;
    }
    int pick = static_cast<int>(random.Below(static_cast<std::uint64_t>(total)));
    for (const Suffix& suffix : kSuffixes) {
        if (pick < suffix.weight) {
            if (std::string(suffix.text) == "dotfile") {
                return ".config" + std::to_string(index);
            }
            return "file" + std::to_string(index) + suffix.text;
        }
        pick -= suffix.weight;
    }
    return "file" + std::to_string(index);
}

void MakeSparseFile(const std::string& path, std::uint64_t size)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    ::close(fd);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_tree DIR FILES FOLDERS\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const std::uint64_t fileCount = std::strtoull(argv[2], nullptr, 10);
    const std::uint64_t folderCount = std::max<std::uint64_t>(1, std::strtoull(argv[3], nullptr, 10));
    SplitMix64 random(20261215);

    // Folder 0 is the root. Half of the folders hang below one of the last
    // few made (so chains go deep), the rest below an early folder (so the
    // top levels fan out wide); depth is capped like a real drive's.
    constexpr std::size_t kMaxDepth = 20;
    std::vector<std::string> paths{root.string()};
    std::vector<std::size_t> depth{0};
    std::filesystem::create_directories(root);
    for (std::uint64_t i = 1; i < folderCount; ++i) {
        std::size_t parent = 0;
        if (random.Unit() < 0.5) {
            parent = i - 1 - random.Below(std::min<std::uint64_t>(i, 20));
        } else {
            const double r = random.Unit();
            parent = static_cast<std::size_t>(r * r * r * static_cast<double>(i));
        }
        if (depth[parent] >= kMaxDepth) {
            parent = random.Below(std::min<std::uint64_t>(i, 50));
        }
        paths.push_back(paths[parent] + "/dir" + std::to_string(i));
        depth.push_back(depth[parent] + 1);
        std::filesystem::create_directory(paths.back());
    }

    // Files land in folders with a skew: a few folders hold thousands.
    constexpr std::uint64_t kLargeFiles = 300;
    for (std::uint64_t i = 0; i < fileCount; ++i) {
        const double r = random.Unit();
        const std::size_t folder = static_cast<std::size_t>(r * r * static_cast<double>(folderCount));
        std::uint64_t size = 0;
        if (i % (fileCount / kLargeFiles + 1) == 7) {
            size = 52428800 + random.Below(4ull << 30);
        } else {
            size = static_cast<std::uint64_t>(std::exp2(random.Unit() * 24.0)) - 1;  // 0 B to 16 MiB, log-uniform
        }
        MakeSparseFile(paths[folder] + "/" + PickFileName(random, i), size);
    }
    std::printf("%s: %llu files in %llu folders\n", root.c_str(), static_cast<unsigned long long>(fileCount),
                static_cast<unsigned long long>(folderCount));
    return 0;
}
