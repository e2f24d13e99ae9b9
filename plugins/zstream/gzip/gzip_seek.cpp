// Position of a stream: moving it, reporting it, and whether a read stream's
// source is used up. Deflate data cannot be entered at an arbitrary point, so
// a write stream moves forward by compressing zeros, and a read stream moves
// forward by decompressing and backward by starting again from its data's
// start. Only a source that passes through unchanged from its first byte is
// positioned directly.
#include <algorithm>
#include <climits>
#include <cstring>

#include "gzip_internal.h"
#include "gzip_stream.h"

namespace {

constexpr int kFromStart = 0;
constexpr int kFromCurrent = 1;

// Positions are the low 32 bits of zlib's counters.
int64_t Position(uLong total) {
    return static_cast<int64_t>(static_cast<uint32_t>(total));
}

// A scratch block of a seek, allocated on first need; null when that fails.
unsigned char* ScratchBlock(unsigned char*& block, bool zeroed) {
    if (block == nullptr) {
        block = static_cast<unsigned char*>(gzip_detail::Allocate(static_cast<std::size_t>(kGzipBufferSize)));
        if (block != nullptr && zeroed) std::memset(block, 0, static_cast<std::size_t>(kGzipBufferSize));
    }
    return block;
}

// A write stream moves only forward, compressing zero bytes as data.
int32_t SeekWriteStream(GzipStream& stream, int32_t offset, int origin) {
    const int64_t position = Position(stream.zstream.total_in);
    int64_t distance = origin == kFromStart ? offset - position : offset;
    // Reporting the position: its 32-bit pattern, negative past 2^31 bytes.
    if (distance == 0) return static_cast<int32_t>(static_cast<uint32_t>(position));
    // Backward, or to a position that the result could not express.
    if (distance < 0 || position + distance > INT32_MAX) return -1;

    const unsigned char* zeros = ScratchBlock(stream.inBuffer, true);
    if (zeros == nullptr) return -1;
    while (distance > 0) {
        const uint32_t piece = static_cast<uint32_t>(std::min<int64_t>(distance, kGzipBufferSize));
        const int32_t taken = GzipStreamWrite(&stream, zeros, piece);
        // A piece taken only in part means the sink or the compressor failed;
        // going on would offer those zeros again, and the CRC already holds them.
        if (taken < static_cast<int32_t>(piece)) return -1;
        distance -= taken;
    }
    return static_cast<int32_t>(Position(stream.zstream.total_in));
}

// A source read unchanged from its first byte: the position is the source's.
// Buffered input is dropped only once the source has moved, so a refused move
// loses nothing.
int32_t SeekPassThrough(GzipStream& stream, int32_t target) {
    if (stream.seekProc(stream, target) < 0) return -1;
    z_stream& zstream = stream.zstream;
    zstream.avail_in = 0;
    zstream.next_in = stream.inBuffer;
    zstream.total_in = static_cast<uLong>(target);
    zstream.total_out = static_cast<uLong>(target);
    return target;
}

// Compressed data: forward by decompressing into the discard block, backward
// by rewinding and then forward from the start.
int32_t SeekCompressed(GzipStream& stream, int32_t target) {
    const int64_t position = Position(stream.zstream.total_out);
    const bool backward = target < position;
    int64_t distance = backward ? target : target - position;
    // The discard block is had before anything moves, so that a seek that
    // cannot get it leaves the stream where it was.
    unsigned char* discard = distance != 0 ? ScratchBlock(stream.outBuffer, false) : nullptr;
    if (distance != 0 && discard == nullptr) return -1;
    if (backward && GzipStreamRewind(&stream) < 0) return -1;
    if (distance == 0) return target;

    while (distance > 0) {
        const uint32_t piece = static_cast<uint32_t>(std::min<int64_t>(distance, kGzipBufferSize));
        const int32_t delivered = GzipStreamRead(&stream, discard, piece);
        if (delivered <= 0) return -1;
        distance -= delivered;
    }
    return static_cast<int32_t>(Position(stream.zstream.total_out));
}

int32_t SeekReadStream(GzipStream& stream, int32_t offset, int origin) {
    const int64_t target = origin == kFromCurrent ? offset + Position(stream.zstream.total_out) : offset;
    // A target that a 32-bit position cannot express is refused.
    if (target < 0 || target > INT32_MAX) return -1;
    const int32_t reachable = static_cast<int32_t>(target);
    if (stream.passThrough != 0 && stream.passThroughFromStart != 0) return SeekPassThrough(stream, reachable);
    // A stream that turned to pass-through behind a gzip member counts
    // uncompressed positions, which are not source positions: it moves as
    // compressed data does.
    return SeekCompressed(stream, reachable);
}

}  // namespace

int32_t GzipStreamSeek(GzipStream* stream, int32_t offset, int origin) {
    if (stream == nullptr || (origin != kFromStart && origin != kFromCurrent)) return -1;
    if (stream->status == Z_ERRNO || stream->status == Z_DATA_ERROR) return -1;
    if (stream->mode == 'w') return SeekWriteStream(*stream, offset, origin);
    if (stream->mode == 'r') return SeekReadStream(*stream, offset, origin);
    return -1;
}

int32_t GzipStreamRewind(GzipStream* stream) {
    if (stream == nullptr || stream->mode != 'r') return -1;
    // Compressed data begins behind a header of at least 10 bytes; a start of
    // 0 would hand the source's first bytes to the decompressor.
    if (stream->dataStart <= 0) return -1;
    // The source moves first; only a move that succeeded resets the stream,
    // so a refused one leaves it exactly as it was.
    if (stream->seekProc(*stream, stream->dataStart) < 0) return -1;

    stream->status = Z_OK;
    stream->inputDone = 0;
    stream->sourceFailed = 0;
    stream->passThrough = 0;
    stream->zstream.avail_in = 0;
    stream->zstream.next_in = stream->inBuffer;
    stream->crc = 0;
    inflateReset(&stream->zstream);
    return 0;
}

int32_t GzipStreamTell(GzipStream* stream) {
    return GzipStreamSeek(stream, 0, kFromCurrent);
}

int32_t GzipStreamAtEnd(const GzipStream* stream) {
    return stream != nullptr && stream->mode == 'r' ? stream->inputDone : 0;
}
