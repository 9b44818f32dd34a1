/*
 * Reads the process's peak and current resident memory from procfs text and resets the peak
 * through it, keeping no state between calls.
 */
#include "bench/scan/resident_memory.h"

#include <cstdio>

#include <unistd.h>

long PeakResidentKiB()
{
    // VmHWM follows a reset of the peak; the resource usage figure does not.
    long peak = -1;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            // Other lines fail at the literal prefix and leave peak at -1.
            if (std::sscanf(line, "VmHWM: %ld kB", &peak) == 1) {
                break;
            }
        }
        std::fclose(status);
    }
    return peak;
}

long CurrentResidentKiB()
{
    long pages = 0;
    long resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    // statm counts pages: with 4096-byte pages the factor is 4, so 2,500 pages give 10,000 KiB.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

bool ResetPeakResident()
{
    std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
    if (clear == nullptr) {
        return false;
    }
    const bool written = std::fputs("5", clear) >= 0;
    // The text is buffered, so a refused write may show only when fclose flushes it; fclose stands
    // first so that the stream is closed even after a failed fputs.
    return std::fclose(clear) == 0 && written;
}
