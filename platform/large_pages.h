#pragma once
// Asking the system to back a large block of memory with large pages, where
// it can. Filling a table of millions of records touches every page of it
// once; with small pages each touch is a fault of its own, and on a virtual
// machine those faults cost as much as the work done between them.

#include <cstddef>

// A hint only: nothing is reserved, moved or made resident, and the block
// works the same whether the system takes the hint or not. Only the whole
// large pages inside the block are covered, so the memory either side of
// it is never affected.
void AdviseLargePages(void* block, std::size_t bytes);
