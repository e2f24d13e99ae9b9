// The read-only accessors: live values from the open gzip stream, and once it
// is closed (or never opened) the values kept in the object's record.
#include <cstdint>
#include <cstdio>

#include "gzip_stream.h"
#include "stream_routines.h"

namespace zstream {
namespace {

// Counters and CRC-32 values cross to the host as their 32-bit patterns.
int32_t AsInteger(uint64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// Compressed bytes fetched from the source: counted for a host reader, the
// file position for a file.
int32_t CompressedBytesRead(const GzipStream& stream) {
    if (stream.readerRead == nullptr && stream.file != nullptr) {
        return static_cast<int32_t>(std::ftell(stream.file));
    }
    return stream.readerTotal;
}

}  // namespace

int32_t LastError(HostObject object) {
    return DataOf(object).lastError;
}

HostBoolean EndOfFile(HostObject object) {
    const GzipStream* stream = DataOf(object).stream;
    return stream != nullptr && GzipStreamAtEnd(stream) != 0;
}

int32_t ErrorValueGetter(HostObject object, [[maybe_unused]] int32_t parameter) {
    return DataOf(object).lastError;
}

int32_t PositionGetter(HostObject object, [[maybe_unused]] int32_t parameter) {
    GzipStream* stream = DataOf(object).stream;
    return stream != nullptr ? GzipStreamTell(stream) : 0;
}

int32_t CompressedBytesReadGetter(HostObject object, [[maybe_unused]] int32_t parameter) {
    const GzipStream* stream = DataOf(object).stream;
    return stream != nullptr ? CompressedBytesRead(*stream) : 0;
}

int32_t CompressedBytesProcessedGetter(HostObject object, [[maybe_unused]] int32_t parameter) {
    const GzipStream* stream = DataOf(object).stream;
    if (stream == nullptr) return 0;
    return AsInteger(static_cast<uint32_t>(CompressedBytesRead(*stream)) - stream->zstream.avail_in);
}

int32_t CrcGetter(HostObject object, [[maybe_unused]] int32_t parameter) {
    const ZStreamData& data = DataOf(object);
    return AsInteger(data.stream != nullptr ? data.stream->crc : data.savedCrc);
}

int32_t CompressedSizeGetter(HostObject object, [[maybe_unused]] int32_t parameter) {
    const ZStreamData& data = DataOf(object);
    return AsInteger(data.stream != nullptr ? data.stream->zstream.total_out : data.savedCompressedSize);
}

int32_t UncompressedSizeGetter(HostObject object, [[maybe_unused]] int32_t parameter) {
    const ZStreamData& data = DataOf(object);
    return AsInteger(data.stream != nullptr ? data.stream->zstream.total_in : data.savedUncompressedSize);
}

}  // namespace zstream
