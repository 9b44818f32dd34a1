#include "platform/large_pages.h"

// Large pages on Windows must be allocated as such, with a privilege that
// no account holds by default; memory that is already allocated cannot be
// moved onto them. The hint is therefore not taken here.
void AdviseLargePages(void*, std::size_t) {}
