#pragma once
// A count of the heap allocations of the whole test program. Linked only into the programs whose
// tests tell whether a stretch of code allocated anything: it replaces the global operator new.

namespace tevo::test {

// Allocations made so far by every thread of the program.
long AllocationCount();

}  // namespace tevo::test
