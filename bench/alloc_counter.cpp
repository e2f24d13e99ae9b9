// On glibc a program that defines malloc and its relatives replaces them for
// every library it loads; the definitions below count each call and hand it to
// glibc's own allocator under its internal names.
#include "alloc_counter.h"

#include <atomic>
#include <cstddef>

#if defined(__GLIBC__) && !defined(TARN_BENCH_NO_ALLOCATION_COUNTER)

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {
std::atomic<uint64_t> allocations{0};

void Count() { allocations.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

extern "C" {

void* malloc(std::size_t size) {
    Count();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    Count();
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) {
    Count();
    return __libc_realloc(pointer, size);
}

void free(void* pointer) { __libc_free(pointer); }

void* memalign(std::size_t alignment, std::size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
    Count();
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) return 12;  // ENOMEM
    *result = pointer;
    return 0;
}

}  // extern "C"

namespace bench {
bool AllocationCountingAvailable() { return true; }
uint64_t AllocationCount() { return allocations.load(std::memory_order_relaxed); }
}  // namespace bench

#else

namespace bench {
bool AllocationCountingAvailable() { return false; }
uint64_t AllocationCount() { return 0; }
}  // namespace bench

#endif
