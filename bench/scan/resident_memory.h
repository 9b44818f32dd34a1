#pragma once
// This process's resident memory, for the benchmarks that measure what a
// scan holds beyond what it was given. Linux only, as the benchmarks are.

// The most memory held at once since the process began, or since the last
// ResetPeakResident, in KiB; -1 where the system cannot say.
long PeakResidentKiB();

// The memory held now, in KiB.
long CurrentResidentKiB();

// Sets the peak back to what is held now (Linux 4.0 and later); false where
// that is not allowed.
bool ResetPeakResident();
