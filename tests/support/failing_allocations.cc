/*
 * Replaces the global operator new and delete with malloc and free, and makes one allocation throw
 * std::bad_alloc when a countdown runs out.
 */
#include "support/failing_allocations.h"

#include <cstdlib>
#include <new>

namespace daridav::test {

long allocationsBeforeFailure = -1;

}  // namespace daridav::test

void* operator new(std::size_t size) {
    long& countdown = daridav::test::allocationsBeforeFailure;
    // Set to 2, two allocations succeed and the third throws, leaving -1, so later ones succeed
    // again.
    if (countdown >= 0 && countdown-- == 0) throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
    return operator new(size);
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete[](void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
