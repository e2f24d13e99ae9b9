// Opening a stream over a file or a host object, and freeing it.
#include <cstring>
#include <memory>
#include <new>

#include "gzip_internal.h"
#include "gzip_stream.h"
#include "host_callbacks.h"

namespace {

// The file-open mode text, its NUL included, holds at most this many characters.
constexpr std::size_t kFileModeCapacity = 80;

// The fixed member header: deflate, no flags, no time stamp, OS 11.
constexpr unsigned char kMemberHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B};

constexpr int kRawDeflateWindowBits = -15;
constexpr int kMemoryLevel = 8;

struct ModeSettings {
    char mode = 0;                         // 'r', 'w', or 0 when the text names neither
    int level = Z_DEFAULT_COMPRESSION;     // compression level
    int strategy = Z_DEFAULT_STRATEGY;     // deflate strategy
    char fileMode[kFileModeCapacity] = {}; // the text handed to fopen
};

// Reads the mode text. Settings characters (a digit, 'f', 'h') are taken out;
// every other character, the NUL included, goes to the file-open mode text.
// A text whose file-open part would not fit is refused as a whole rather than
// cut, so fopen never sees a mode other than the one given.
bool ParseMode(const char* text, ModeSettings& settings) {
    std::size_t used = 0;
    for (const char* next = text;; ++next) {
        const char character = *next;
        if (character == 'r') {
            settings.mode = 'r';
        } else if (character == 'w' || character == 'a') {
            settings.mode = 'w';
        }
        if (character >= '0' && character <= '9') {
            settings.level = character - '0';
        } else if (character == 'f') {
            settings.strategy = Z_FILTERED;
        } else if (character == 'h') {
            settings.strategy = Z_HUFFMAN_ONLY;
        } else {
            if (used == kFileModeCapacity) return false;
            settings.fileMode[used++] = character;
        }
        if (character == '\0') return settings.mode != 0;
    }
}

// A cleared record on the layer's heap; null when it cannot be had.
GzipStream* NewRecord() {
    void* memory = gzip_detail::Allocate(sizeof(GzipStream));
    return memory != nullptr ? new (memory) GzipStream{} : nullptr;
}

unsigned char* NewBuffer(std::size_t bytes) {
    return static_cast<unsigned char*>(gzip_detail::Allocate(bytes));
}

// Frees a partly opened stream when open gives up.
struct StreamFreer {
    void operator()(GzipStream* stream) const { GzipStreamFree(stream); }
};
using OpeningStream = std::unique_ptr<GzipStream, StreamFreer>;

// Finds the reader's two routines; a reader without both cannot be read.
bool LookUpReaderRoutines(GzipStream& stream, const char* readerInterface) {
    stream.readerRead = reinterpret_cast<ReaderReadRoutine>(
        host::GetInterfaceRoutine(stream.reader, readerInterface, "Read"));
    stream.readerLastError = reinterpret_cast<LastErrorRoutine>(
        host::GetInterfaceRoutine(stream.reader, readerInterface, "LastError"));
    return stream.readerRead != nullptr && stream.readerLastError != nullptr;
}

}  // namespace

GzipStream* GzipStreamOpen(const char* path, const char* mode, HostObject writer, HostObject reader,
                           const char* readerInterface, WriterWriteRoutine writerWrite,
                           LastErrorRoutine writerLastError, bool includeHeader) {
    if (path == nullptr || mode == nullptr) return nullptr;

    OpeningStream stream(NewRecord());
    if (!stream) return nullptr;
    stream->crc = 0;
    stream->omitHeader = !includeHeader;

    ModeSettings settings;
    if (!ParseMode(mode, settings)) return nullptr;
    stream->mode = settings.mode;

    z_stream& zstream = stream->zstream;
    if (stream->mode == 'w') {
        const int answer = deflateInit2_(&zstream, settings.level, Z_DEFLATED, kRawDeflateWindowBits,
                                         kMemoryLevel, settings.strategy, ZLIB_VERSION,
                                         static_cast<int>(sizeof(z_stream)));
        stream->outBuffer = NewBuffer(static_cast<std::size_t>(kGzipBufferSize));
        zstream.next_out = stream->outBuffer;
        if (answer != Z_OK || stream->outBuffer == nullptr) return nullptr;
    } else {
        stream->inBuffer = NewBuffer(gzip_detail::kInputBufferRoom);
        zstream.next_in = stream->inBuffer;
        zstream.avail_in = 0;
        if (stream->inBuffer == nullptr) return nullptr;
        if (inflateInit2_(&zstream, kRawDeflateWindowBits, ZLIB_VERSION,
                          static_cast<int>(sizeof(z_stream))) != Z_OK) {
            return nullptr;
        }
    }
    zstream.avail_out = static_cast<uInt>(kGzipBufferSize);

    if (stream->mode == 'w' && writer != nullptr) {
        // Without its Write routine the writer could never be given the data.
        if (writerWrite == nullptr) return nullptr;
        stream->writer = writer;
        stream->writerWrite = writerWrite;
        stream->writerLastError = writerLastError;
        stream->writeProc = WriterWriteProc;
        stream->seekProc = NoSeekProc;
    } else if (stream->mode == 'w') {
        stream->writeProc = FileWriteProc;
        stream->seekProc = FileSeekProc;
        stream->file = std::fopen(path, settings.fileMode);
        if (stream->file == nullptr) return nullptr;
    } else if (reader != nullptr) {
        stream->readerTotal = 0;
        stream->reader = reader;
        stream->readProc = ReaderReadProc;
        stream->seekProc = NoSeekProc;
        if (!LookUpReaderRoutines(*stream, readerInterface)) return nullptr;
    } else {
        stream->readProc = FileReadProc;
        stream->seekProc = FileSeekProc;
        stream->file = std::fopen(path, settings.fileMode);
        if (stream->file == nullptr) return nullptr;
    }

    if (stream->mode == 'r') {
        // The first read of the source happens here, while the stream object
        // that owns the record is still being constructed.
        GzipStreamCheckHeader(*stream);
        stream->passThroughFromStart = stream->passThrough;
        const int32_t sourcePosition =
            stream->reader != nullptr ? stream->readerTotal : static_cast<int32_t>(std::ftell(stream->file));
        stream->dataStart = sourcePosition - static_cast<int32_t>(zstream.avail_in);
    } else if (includeHeader) {
        // A member without its whole header can never be read back. The
        // stream stays open, but the write side hands nothing more over
        // after it, so the failure shows on the first hand-over or at close.
        const int32_t headerSize = static_cast<int32_t>(sizeof kMemberHeader);
        if (stream->writeProc(*stream, kMemberHeader, headerSize) != headerSize) stream->headerLost = 1;
    }
    return stream.release();
}

int32_t GzipStreamFree(GzipStream* stream) {
    if (stream == nullptr) return Z_STREAM_ERROR;

    int32_t result = Z_OK;
    if (stream->zstream.state != nullptr) {
        result = stream->mode == 'w' ? deflateEnd(&stream->zstream) : inflateEnd(&stream->zstream);
    }
    if (stream->file != nullptr && std::fclose(stream->file) != 0) result = Z_ERRNO;
    if (stream->status < 0) result = stream->status;

    if (stream->heldString != nullptr) host::UnlockString(stream->heldString);
    gzip_detail::Release(stream->inBuffer);
    gzip_detail::Release(stream->outBuffer);
    stream->~GzipStream();
    gzip_detail::Release(stream);
    return result;
}
