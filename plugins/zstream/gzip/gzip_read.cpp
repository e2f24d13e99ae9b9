// Reading: inflating members into the caller's buffer with each member's
// CRC-32 checked, going on into following members, and passing data without
// a gzip header through unchanged.
#include <algorithm>
#include <climits>
#include <cstring>

#include "gzip_internal.h"
#include "gzip_stream.h"

namespace {

using gzip_detail::AddToCrc;

// Progress of one read call: where the bytes not yet in the CRC begin.
struct ReadCall {
    unsigned char* crcStart;  // first produced byte not yet added to crc
};

void AddProducedToCrc(GzipStream& stream, ReadCall& call) {
    unsigned char* produced = stream.zstream.next_out;
    AddToCrc(stream.crc, call.crcStart, static_cast<std::size_t>(produced - call.crcStart));
    call.crcStart = produced;
}

// The member's deflate data has ended: checks its trailer and the header of
// whatever follows. Answers whether the read goes on.
bool FinishMember(GzipStream& stream, ReadCall& call) {
    AddProducedToCrc(stream, call);
    z_stream& zstream = stream.zstream;

    const uint32_t storedCrc = GzipStreamReadLong(stream);
    if (stream.status == Z_DATA_ERROR || storedCrc != stream.crc) {
        stream.status = Z_DATA_ERROR;
        zstream.avail_in = 0;
        return false;
    }
    // The stored length is read past and not compared with anything.
    GzipStreamReadLong(stream);

    GzipStreamCheckHeader(stream);
    if (stream.status != Z_OK) {
        zstream.avail_in = 0;
        return false;
    }

    // A further member, or bytes to pass through: the counts run on.
    const uLong totalIn = zstream.total_in;
    const uLong totalOut = zstream.total_out;
    inflateReset(&zstream);
    zstream.total_in = totalIn;
    zstream.total_out = totalOut;
    stream.crc = 0;
    return true;
}

// Copies buffered input and then reads once from the source straight into the
// caller's buffer. Gives every byte that the call produced.
int32_t PassThrough(GzipStream& stream, uint32_t count) {
    z_stream& zstream = stream.zstream;

    const uInt copied = std::min(zstream.avail_in, zstream.avail_out);
    std::memcpy(zstream.next_out, zstream.next_in, copied);
    zstream.next_in += copied;
    zstream.avail_in -= copied;
    zstream.next_out += copied;
    zstream.avail_out -= copied;
    uInt delivered = copied;

    if (zstream.avail_out > 0) {
        const int32_t wanted = static_cast<int32_t>(zstream.avail_out);
        int32_t placed = wanted;
        const int16_t error = stream.readProc(stream, zstream.next_out, placed);
        if (placed < 0 || placed > wanted) placed = 0;
        zstream.next_out += placed;
        zstream.avail_out -= static_cast<uInt>(placed);
        delivered += static_cast<uInt>(placed);
        // A source that fails is no clean end of the data.
        if (placed == 0 && error != 0) stream.status = Z_ERRNO;
    }

    zstream.total_in += delivered;
    zstream.total_out += delivered;
    const uint32_t produced = count - zstream.avail_out;
    if (produced == 0) stream.inputDone = 1;
    return static_cast<int32_t>(produced);
}

}  // namespace

int32_t GzipStreamRead(GzipStream* stream, void* buffer, uint32_t count) {
    if (stream == nullptr || stream->mode != 'r') return Z_STREAM_ERROR;
    // A count beyond the signed 32-bit range could not be answered.
    if (count > static_cast<uint32_t>(INT32_MAX) || (buffer == nullptr && count != 0)) return Z_STREAM_ERROR;
    if (stream->status == Z_DATA_ERROR || stream->status == Z_ERRNO) return -1;
    if (stream->status == Z_STREAM_END) return 0;

    z_stream& zstream = stream->zstream;
    zstream.next_out = static_cast<Bytef*>(buffer);
    zstream.avail_out = count;
    ReadCall call{static_cast<unsigned char*>(buffer)};

    while (zstream.avail_out > 0) {
        if (stream->passThrough != 0) return PassThrough(*stream, count);

        if (zstream.avail_in == 0 && stream->inputDone == 0) {
            // The bytes produced so far are counted before the source's host
            // code runs, as it may move or free the caller's buffer.
            AddProducedToCrc(*stream, call);
            if (gzip_detail::RefillInput(*stream) == gzip_detail::Refill::Failed) break;
        }
        stream->status = inflate(&zstream, Z_NO_FLUSH);
        if (stream->status == Z_STREAM_END && !FinishMember(*stream, call)) break;
        if (stream->status != Z_OK || stream->inputDone != 0) break;
    }

    AddProducedToCrc(*stream, call);
    return static_cast<int32_t>(count - zstream.avail_out);
}

uint32_t GzipStreamReadLong(GzipStream& stream) {
    uint32_t value = 0;
    int32_t byte = 0;
    for (unsigned shift = 0; shift < 32; shift += 8) {
        byte = GzipStreamNextByte(stream);
        // A missing byte counts as -1, as the sum of the four bytes has it.
        value += static_cast<uint32_t>(byte) << shift;
    }
    // Once the input has ended it stays ended, so a missing last byte means
    // the field was cut short.
    if (byte < 0) stream.status = Z_DATA_ERROR;
    return value;
}
