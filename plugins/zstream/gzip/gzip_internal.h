// Helpers that the layer's operations share and that are no part of its
// interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gzip_stream.h"

namespace gzip_detail {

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
