// Read, write and seek procedures over host reader and writer objects. The
// host is reached only through the kit's callback wrappers; the objects'
// routines are the ones found when the stream was opened.
#include <algorithm>
#include <cstring>

#include "gzip_internal.h"
#include "gzip_stream.h"
#include "host_accessors.h"
#include "host_callbacks.h"

namespace {

// The result of a read whose routines are missing: a source error.
constexpr int16_t kMissingRoutine = 1;
// The result of a read after which the caller's memory is no longer usable:
// a source error too, so that the read in progress stops.
constexpr int16_t kMemoryChanged = 1;

// Whether the memory of the operation in progress is still usable after a
// pair of host calls.
bool StillUsable(GzipStream& stream) {
    return stream.hostCallCheck == nullptr || stream.hostCallCheck(stream.hostCallContext);
}

// Bytes of a String that may be read: none for a String whose length is
// negative or that has no text.
int32_t UsableLength(HostString string) {
    const int32_t length = host::StringLength(string);
    return length > 0 && string->text != nullptr ? length : 0;
}

// The reader's error value as the 16-bit code that the read procedures give:
// its low 16 bits.
int16_t LowSixteenBits(int32_t value) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu));
}

// Places bytes that a longer String left over from an earlier read. The
// reader may have shortened that String since; what it cut off is gone, and
// a String cut to its placed bytes or fewer reads as the end of the source.
void PlaceHeldBytes(GzipStream& stream, unsigned char* destination, int32_t wanted, int32_t& count) {
    const int32_t left = std::max(UsableLength(stream.heldString) - stream.heldOffset, 0);
    const int32_t placed = std::min(left, wanted);
    if (placed > 0) {
        std::memcpy(destination, host::StringBytes(stream.heldString) + stream.heldOffset,
                    static_cast<std::size_t>(placed));
    }
    count = placed;
    gzip_detail::AddToCount(stream.readerTotal, placed);
    stream.heldOffset += placed;
    if (stream.heldOffset >= UsableLength(stream.heldString)) {
        host::UnlockString(stream.heldString);
        stream.heldString = nullptr;
        stream.heldOffset = 0;
    }
}

}  // namespace

int16_t ReaderReadProc(GzipStream& stream, unsigned char* destination, int32_t& count) {
    const int32_t wanted = count > 0 ? count : 0;
    count = 0;
    if (wanted == 0) return 0;

    // Bytes beyond the count of an earlier read are served before the reader
    // is asked again, so that none is lost.
    if (stream.heldString != nullptr) {
        PlaceHeldBytes(stream, destination, wanted, count);
        return 0;
    }
    if (stream.readerRead == nullptr || stream.readerLastError == nullptr) return kMissingRoutine;

    HostString data = stream.readerRead(stream.reader, wanted);
    const int32_t error = stream.readerLastError(stream.reader);
    // The destination may lie in memory that those two calls moved or freed:
    // then nothing is placed, and the bytes they gave are dropped.
    if (!StillUsable(stream)) {
        host::UnlockString(data);
        return kMemoryChanged;
    }

    const int32_t length = UsableLength(data);
    const int32_t placed = std::min(length, wanted);
    std::memcpy(destination, host::StringBytes(data), static_cast<std::size_t>(placed));
    count = placed;
    gzip_detail::AddToCount(stream.readerTotal, placed);

    if (length > placed) {
        stream.heldString = data;
        stream.heldOffset = placed;
    } else {
        host::UnlockString(data);
    }
    return LowSixteenBits(error);
}

int32_t WriterWriteProc(GzipStream& stream, const unsigned char* source, int32_t count) {
    if (count <= 0 || stream.writerWrite == nullptr) return 0;

    HostString data = host::BuildString(source, count);
    if (host::StringLength(data) != count) {
        // The host could not make the String: nothing reached the writer.
        host::UnlockString(data);
        return 0;
    }
    stream.writerWrite(stream.writer, data);
    host::UnlockString(data);

    // A writer that reports its failures through LastError makes a failed
    // Write a short write; one without that routine is taken at its word.
    const bool failed = stream.writerLastError != nullptr && stream.writerLastError(stream.writer) != 0;
    if (failed) return 0;
    // The writer kept the bytes, but memory that the write in progress reads
    // from may be what those calls moved or freed: the write stops after
    // this hand-over.
    if (!StillUsable(stream)) stream.callerMemoryChanged = 1;
    return count;
}

int32_t NoSeekProc([[maybe_unused]] GzipStream& stream, [[maybe_unused]] int32_t position) {
    return -1;
}
