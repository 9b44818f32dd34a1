/*
 * Holds one constant table of texts for Windows and one for Linux, plus the paragraphs that
 * explain RAM cleaning, and picks among them by a desktop value. Words() passes the running
 * system's desktop to WordsFor(), while the two functions that build strings take theirs from the
 * caller. The tables are constants, so the references handed out stay valid for the whole run.
 */
#include "views/desktop_words.h"

namespace {

// Entries fill DesktopWords by position, in the order its fields are declared, so a field added or
// moved there has to be followed in both tables. The two nulls are rawReadChoice and
// rawReadTooltip.
constexpr DesktopWords kWindowsWords{
    "Open in Explorer",
    "Double-click to show in Explorer",
    "Each file's length, as Explorer and du --apparent-size count it",
    "Windows already performs RAM cleanup; we just trigger it to do so",
    nullptr,
    nullptr,
};

constexpr DesktopWords kLinuxWords{
    "Open in File Manager",
    "Double-click to show in the file manager",
    "Each file's length, as ls -l and du --apparent-size count it",
    "Linux already reclaims memory when it runs short; we just ask it to do so now",
    "Read ext4 straight from the disk",
    "Faster than listing every folder: an ext2/3/4 file system scanned from its top is read straight\n"
    "from its device, where you may read it (as root or in the disk group). It shows the disk as of a\n"
    "moment and may miss the last few seconds' changes. Unticked: every folder is listed.",
};

constexpr const char* kWindowsRamExplanation =
    "RAM cleaning utilities use the Windows API (EmptyWorkingSet) to force background applications to surrender "
    "their memory, instantly shifting their idle data out of physical RAM and into the Pagefile (virtual memory on "
    "your SSD/HDD).\n\n"
    "While this process causes absolutely no physical or hardware damage to your computer components, it can "
    "introduce temporary system performance drawbacks. Forcing data to move from ultra-fast RAM to a much slower "
    "storage drive can cause micro-stutters, brief application freezes, and increased CPU usage when those "
    "background programs are refocused.\n\n"
    "Therefore, it is best used as a manual \"emergency button\" after closing heavy software, rather than an "
    "automated loop.";

// Ends in a space because RamExplanation() joins one of the three swap sentences directly to it.
constexpr const char* kLinuxRamRequest =
    "RAM cleaning asks the Linux kernel to page out the memory of every process it is allowed to "
    "(process_madvise with MADV_PAGEOUT). ";

// Pages read from files can always be dropped: the file still holds them.
// A program's own data has nowhere to go but swap.
constexpr const char* kLinuxRamWithSwap =
    "Pages read from files, such as program code and libraries, are dropped and read again from the disk when "
    "needed; the programs' own data is written to swap.";
constexpr const char* kLinuxRamWithoutSwap =
    "This machine has no swap, so only pages read from files, such as program code and libraries, can be "
    "dropped, to be read again from the disk when needed; the programs' own data stays in RAM.";
// Has to hold with and without swap, hence the condition at its end.
constexpr const char* kLinuxRamSwapUnknown =
    "Pages read from files, such as program code and libraries, are dropped and read again from the disk when "
    "needed; the programs' own data is written to swap, where the machine has any.";

// Starts with the blank line that parts it from the swap sentence; RamExplanation() adds no
// separator.
constexpr const char* kLinuxRamEffects =
    "\n\nThis causes no damage to your computer, but it can introduce temporary performance drawbacks. Reading "
    "pages back from a much slower storage drive can cause micro-stutters, brief application freezes, and "
    "increased CPU usage when those background programs are used again.\n\n"
    "Therefore, it is best used as a manual \"emergency button\" after closing heavy software, rather than an "
    "automated loop.";

} // namespace

const DesktopWords& WordsFor(Desktop desktop)
{
    return desktop == Desktop::Windows ? kWindowsWords : kLinuxWords;
}

const DesktopWords& Words()
{
    return WordsFor(ThisDesktop());
}

std::string SystemDriveScanText(Desktop desktop, const std::string& rootPath)
{
    // Here `rootPath` is ignored; on the other branch a root of "/" gives "Scan /".
    if (desktop == Desktop::Windows) {
        return "Scan C:\\ Drive";
    }
    return "Scan " + rootPath;
}

std::string RamExplanation(Desktop desktop, std::optional<std::uint64_t> swapTotalBytes)
{
    if (desktop == Desktop::Windows) {
        return kWindowsRamExplanation;
    }
    // The missing figure is tested first, since an empty optional must not be dereferenced. A
    // known 0 gives the text without swap, 1 byte or more the one with it.
    const char* swap = !swapTotalBytes       ? kLinuxRamSwapUnknown
                       : *swapTotalBytes > 0 ? kLinuxRamWithSwap
                                             : kLinuxRamWithoutSwap;
    // The first piece is made a std::string because two plain character pointers cannot be added.
    return std::string(kLinuxRamRequest) + swap + kLinuxRamEffects;
}
