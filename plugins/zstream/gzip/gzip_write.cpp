// Writing: compressing into the output buffer, handing full buffers to the
// sink, flushing, and finishing a member with its trailer when the stream is
// closed.
#include <climits>

#include "gzip_internal.h"
#include "gzip_stream.h"

namespace {

constexpr uInt kOutputRoom = static_cast<uInt>(kGzipBufferSize);

bool IsWriteStream(const GzipStream* stream) {
    return stream != nullptr && stream->mode == 'w';
}

// Hands bytes to the sink; answers whether it took them all. Behind a header
// that never went out whole nothing is handed over: the member is lost, and
// more bytes would only bury the failure in output that no reader can take.
bool HandOver(GzipStream& stream, const unsigned char* bytes, int32_t count) {
    return stream.headerLost == 0 && stream.writeProc(stream, bytes, count) == count;
}

// Writes both trailer words; answers whether each went out whole.
bool WriteTrailer(GzipStream& stream) {
    const int32_t crcWritten = GzipStreamWriteLong(stream, stream.crc);
    const int32_t lengthWritten = GzipStreamWriteLong(stream, static_cast<uint32_t>(stream.zstream.total_in));
    return crcWritten == 4 && lengthWritten == 4;
}

}  // namespace

int32_t GzipStreamWrite(GzipStream* stream, const void* data, uint32_t count) {
    if (!IsWriteStream(stream)) return Z_STREAM_ERROR;
    // A count beyond the signed 32-bit range could not be answered.
    if (count > static_cast<uint32_t>(INT32_MAX) || (data == nullptr && count != 0)) return Z_STREAM_ERROR;

    z_stream& zstream = stream->zstream;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // deflate only reads its input; zlib's header declares it writable.
    zstream.next_in = const_cast<Bytef*>(bytes);
    zstream.avail_in = count;
    // The CRC covers every byte offered, taken in or not. It is taken before
    // any hand-over, as the sink's host code may move or free the bytes.
    gzip_detail::AddToCrc(stream->crc, bytes, count);
    stream->callerMemoryChanged = 0;

    while (zstream.avail_in != 0) {
        // A full buffer goes to the sink only when more input waits for room.
        if (zstream.avail_out == 0) {
            zstream.next_out = stream->outBuffer;
            if (!HandOver(*stream, stream->outBuffer, kGzipBufferSize)) {
                stream->status = Z_ERRNO;
                break;
            }
            zstream.avail_out = kOutputRoom;
            // The sink took the buffer, so it is never offered again; but its
            // host code moved or freed the bytes still to compress, and the
            // write stops short here.
            if (stream->callerMemoryChanged != 0) {
                stream->status = Z_ERRNO;
                break;
            }
        }
        stream->status = deflate(&zstream, Z_NO_FLUSH);
        if (stream->status != Z_OK) break;
    }

    return static_cast<int32_t>(count - zstream.avail_in);
}

int32_t GzipStreamDrain(GzipStream* stream, int flush) {
    if (!IsWriteStream(stream)) return Z_STREAM_ERROR;

    z_stream& zstream = stream->zstream;
    // Input that an earlier write left untaken is not compressed now.
    zstream.avail_in = 0;
    bool done = false;
    for (;;) {
        const uInt pending = kOutputRoom - zstream.avail_out;
        if (pending != 0) {
            if (!HandOver(*stream, stream->outBuffer, static_cast<int32_t>(pending))) {
                stream->status = Z_ERRNO;
                return Z_ERRNO;
            }
            zstream.next_out = stream->outBuffer;
            zstream.avail_out = kOutputRoom;
        }
        if (done) break;

        stream->status = deflate(&zstream, flush);
        // zlib answers a repeated flush with nothing new to do by Z_BUF_ERROR.
        if (pending == 0 && stream->status == Z_BUF_ERROR) stream->status = Z_OK;
        // Room left in the buffer means deflate has finished this flush.
        done = zstream.avail_out != 0 || stream->status == Z_STREAM_END;
        if (stream->status != Z_OK && stream->status != Z_STREAM_END) break;
    }
    return stream->status == Z_STREAM_END ? Z_OK : stream->status;
}

int32_t GzipStreamFlush(GzipStream* stream, int flush) {
    const int32_t drained = GzipStreamDrain(stream, flush);
    if (drained != Z_OK) return drained;
    if (stream->file != nullptr) std::fflush(stream->file);
    return stream->status == Z_STREAM_END ? Z_OK : stream->status;
}

int32_t GzipStreamWriteLong(GzipStream& stream, uint32_t value) {
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(value & 0xFFu),
        static_cast<unsigned char>((value >> 8) & 0xFFu),
        static_cast<unsigned char>((value >> 16) & 0xFFu),
        static_cast<unsigned char>((value >> 24) & 0xFFu),
    };
    if (stream.headerLost != 0) return 0;
    return stream.writeProc(stream, bytes, 4);
}

int32_t GzipStreamClose(GzipStream* stream, uint32_t* uncompressedSize, uint32_t* compressedSize,
                        uint32_t* crc) {
    if (stream == nullptr) return Z_STREAM_ERROR;

    // A member whose finish failed keeps no values and gets no trailer.
    if (stream->mode == 'w' && GzipStreamDrain(stream, Z_FINISH) == Z_OK) {
        if (uncompressedSize != nullptr) *uncompressedSize = static_cast<uint32_t>(stream->zstream.total_in);
        if (compressedSize != nullptr) *compressedSize = static_cast<uint32_t>(stream->zstream.total_out);
        if (crc != nullptr) *crc = stream->crc;
        // A member left without its whole trailer is a failed close.
        if (!stream->omitHeader && !WriteTrailer(*stream)) stream->status = Z_ERRNO;
    }
    return GzipStreamFree(stream);
}
