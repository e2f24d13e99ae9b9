// Compressed input taken one byte at a time, and the check of a member header.
#include <cstring>

#include "gzip_internal.h"
#include "gzip_stream.h"

namespace {

constexpr int32_t kMagic1 = 0x1F;
constexpr int32_t kMagic2 = 0x8B;
constexpr int32_t kMethodDeflate = 8;

// Header flag bits.
constexpr int32_t kFlagHeaderCrc = 0x02;
constexpr int32_t kFlagExtra = 0x04;
constexpr int32_t kFlagName = 0x08;
constexpr int32_t kFlagComment = 0x10;
constexpr int32_t kFlagsReserved = 0xE0;

constexpr int32_t kNoByte = -1;

// Puts a taken byte back in front of the buffered input. When the byte came
// from an earlier read, no room is left before the cursor, and the buffered
// bytes move up by one. Only the header check gives bytes back, at most two
// of which one can come from an earlier read, so kInputBufferRoom suffices.
void GiveBack(GzipStream& stream, int32_t byte) {
    z_stream& zstream = stream.zstream;
    const std::size_t offset = static_cast<std::size_t>(zstream.next_in - stream.inBuffer);
    if (offset > 0) {
        zstream.next_in = stream.inBuffer + offset - 1;
    } else {
        std::memmove(stream.inBuffer + 1, stream.inBuffer, zstream.avail_in);
        zstream.next_in = stream.inBuffer;
    }
    stream.inBuffer[zstream.next_in - stream.inBuffer] = static_cast<unsigned char>(byte);
    ++zstream.avail_in;
}

void Skip(GzipStream& stream, int32_t count) {
    while (count-- > 0 && GzipStreamNextByte(stream) != kNoByte) {
    }
}

// Skips a zero-terminated field, its zero byte included.
void SkipText(GzipStream& stream) {
    int32_t byte;
    do {
        byte = GzipStreamNextByte(stream);
    } while (byte != 0 && byte != kNoByte);
}

// The verdict when no gzip member follows: bytes to pass through, or nothing.
int32_t NoMemberStatus(const GzipStream& stream) {
    return stream.zstream.avail_in != 0 ? Z_OK : Z_STREAM_END;
}

// The verdict of a full header examination.
int32_t ExamineHeader(GzipStream& stream) {
    const int32_t first = GzipStreamNextByte(stream);
    if (first != kMagic1) {
        if (first != kNoByte) {
            GiveBack(stream, first);
            stream.passThrough = 1;
        }
        return NoMemberStatus(stream);
    }

    const int32_t second = GzipStreamNextByte(stream);
    if (second != kMagic2) {
        // Not gzip after all: both bytes are handed on in their order. A lone
        // 0x1F at the end of the source stays as deflate input.
        if (second != kNoByte) {
            GiveBack(stream, second);
            stream.passThrough = 1;
        }
        GiveBack(stream, kMagic1);
        return NoMemberStatus(stream);
    }

    const int32_t method = GzipStreamNextByte(stream);
    const int32_t flags = GzipStreamNextByte(stream);
    if (method != kMethodDeflate || (flags & kFlagsReserved) != 0) return Z_DATA_ERROR;

    Skip(stream, 6);  // MTIME, XFL, OS
    if ((flags & kFlagExtra) != 0) {
        const int32_t low = GzipStreamNextByte(stream);
        const int32_t high = GzipStreamNextByte(stream);
        Skip(stream, low + 256 * high);
    }
    if ((flags & kFlagName) != 0) SkipText(stream);
    if ((flags & kFlagComment) != 0) SkipText(stream);
    if ((flags & kFlagHeaderCrc) != 0) Skip(stream, 2);
    return stream.inputDone != 0 ? Z_DATA_ERROR : Z_OK;
}

}  // namespace

namespace gzip_detail {

Refill RefillInput(GzipStream& stream) {
    int32_t count = kGzipBufferSize;
    const int16_t error = stream.readProc(stream, stream.inBuffer, count);
    if (count < 0 || count > kGzipBufferSize) count = 0;
    stream.zstream.avail_in = static_cast<uInt>(count);
    stream.zstream.next_in = stream.inBuffer;
    if (count > 0) return Refill::Delivered;

    stream.inputDone = 1;
    if (error == 0) return Refill::Ended;
    stream.sourceFailed = 1;
    stream.status = Z_ERRNO;
    return Refill::Failed;
}

}  // namespace gzip_detail

int32_t GzipStreamNextByte(GzipStream& stream) {
    if (stream.inputDone != 0) return kNoByte;
    z_stream& zstream = stream.zstream;
    if (zstream.avail_in == 0 && gzip_detail::RefillInput(stream) != gzip_detail::Refill::Delivered) {
        return kNoByte;
    }
    const unsigned char byte = *zstream.next_in;
    ++zstream.next_in;
    --zstream.avail_in;
    return byte;
}

void GzipStreamCheckHeader(GzipStream& stream) {
    stream.status = ExamineHeader(stream);
    // A source that failed reads as failed, not as empty or cut short.
    if (stream.sourceFailed != 0) stream.status = Z_ERRNO;
}
