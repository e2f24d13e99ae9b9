// Helpers that the layer's operations share and that are no part of its
// interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gzip_stream.h"

namespace gzip_detail {

// The layer's own blocks (the record, its buffers, the scratch blocks of a
// seek) come from the C heap rather than from operator new: the nothrow new
// of a statically linked libstdc++ brings its exception machinery along, and
// with it a static initializer that would run when the library is loaded.
// Allocate gives null when the heap, or a test's allocator, refuses the block.
void* Allocate(std::size_t bytes);
void Release(void* block);  // null is ignored

// A test's allocator in place of the C heap, so that tests can refuse a
// block, fill one with garbage, or count the blocks still held. Null outside
// tests, where an allocation costs no more than the test of this pointer.
struct AllocationHooks {
    void* (*allocate)(std::size_t bytes);  // null refuses the block
    void (*release)(void* block);          // never given null
};
extern const AllocationHooks* allocationHooks;

// Room of a read stream's inBuffer: one byte more than a refill asks for, so
// that the header check can give back a byte that came from an earlier read
// in front of a full buffer.
inline constexpr std::size_t kInputBufferRoom = static_cast<std::size_t>(kGzipBufferSize) + 1;

enum class Refill {
    Delivered,  // bytes are buffered at the start of inBuffer
    Ended,      // nothing came: inputDone is set
    Failed,     // nothing came and the source reported an error: inputDone, sourceFailed and status -1 are set
};

// Refills inBuffer from the source with one call of the read procedure.
Refill RefillInput(GzipStream& stream);

// Adds bytes to a running CRC-32. zlib's crc32 answers its initial value for a
// null buffer, so an empty range must never reach it.
inline void AddToCrc(uint32_t& crc, const unsigned char* bytes, std::size_t count) {
    if (count == 0) return;
    crc = static_cast<uint32_t>(crc32(crc, bytes, static_cast<uInt>(count)));
}

// Raises a 32-bit counter kept in a signed field, wrapping as the host reads it.
inline void AddToCount(int32_t& total, int32_t count) {
    total = static_cast<int32_t>(static_cast<uint32_t>(total) + static_cast<uint32_t>(count));
}

}  // namespace gzip_detail
