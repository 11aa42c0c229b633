// Allocation failure on demand, for a test host.
#pragma once

namespace daridav::test {

// The allocation this many allocations from now throws std::bad_alloc, as when memory runs
// out; below 0, none does. Counted down by every operator new of the process, the library's
// and log4cpp's included: the host's operator new takes the place of the standard one.
extern long allocationsBeforeFailure;

}  // namespace daridav::test
