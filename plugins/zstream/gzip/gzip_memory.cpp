// The layer's allocations: the C heap, or a test's allocator in its place.
#include <cstdlib>

#include "gzip_internal.h"

namespace gzip_detail {

const AllocationHooks* allocationHooks = nullptr;

void* Allocate(std::size_t bytes) {
    if (allocationHooks != nullptr) return allocationHooks->allocate(bytes);
    return std::malloc(bytes);
}

void Release(void* block) {
    if (block == nullptr) return;
    if (allocationHooks != nullptr) {
        allocationHooks->release(block);
    } else {
        std::free(block);
    }
}

}  // namespace gzip_detail
