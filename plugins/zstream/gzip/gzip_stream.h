// The gzip stream layer of TarnZStream: one stream of uncompressed bytes
// carried to or from a compressed source or sink (a file named by a native
// path, or a host reader or writer object), framed as gzip members around
// zlib's raw deflate data.
//
// A stream is opened with GzipStreamOpen, used with the read, write and
// position operations of its mode, and ended with GzipStreamClose, which frees
// it. The layer reaches its source or sink only through the three procedures
// that open installs in the record.
#pragma once

#include <cstdint>
#include <cstdio>

#include <zlib.h>

#include "plugin_abi.h"

struct GzipStream;

// Size of the compressed input buffer, of the compressed output buffer and of
// each scratch buffer of a seek.
inline constexpr int32_t kGzipBufferSize = 16384;

// Read procedure. On entry `count` is the number of bytes wanted and
// `destination` has room for exactly that many; on return `count` is the
// number of bytes placed there, 0 at the end of the source. The result is the
// source's 16-bit error code, 0 for none; callers look at it only when no
// byte came.
using ReadProc = int16_t (*)(GzipStream& stream, unsigned char* destination, int32_t& count);

// Write procedure. Writes `count` bytes and answers how many were written; any
// answer other than `count` means the sink failed.
using WriteProc = int32_t (*)(GzipStream& stream, const unsigned char* source, int32_t count);

// Seek procedure. Moves the compressed source or sink to an absolute byte
// position from its start; 0 on success, -1 on failure.
using SeekProc = int32_t (*)(GzipStream& stream, int32_t position);

// Routines of host objects, each called with its object first.
using ReaderReadRoutine = HostString (*)(HostObject reader, int32_t count);  // the String carries one reference for the caller
using LastErrorRoutine = int32_t (*)(HostObject object);                     // 0 while the object has no error
using WriterWriteRoutine = void (*)(HostObject writer, HostString data);

// Run by the host-object procedures with `hostCallContext` after each pair of
// host calls they make: a reader's Read and LastError, a writer's Write and
// LastError. Host code may act on the memory that the operation in progress
// reads or fills (the caller's block); a false answer stops the operation
// before it touches that memory again: a read fails its transfer, and a write
// stops after the hand-over that the writer has taken.
using HostCallCheck = bool (*)(void* context);

// One open stream. Open clears every field first; a field that the stream's
// mode and source or sink do not use stays zero or null for the record's life.
struct GzipStream {
    z_stream zstream;       // compressor (write) or decompressor (read); next_in/avail_in and next_out/avail_out are its cursors, total_in/total_out the stream's byte counts
    int32_t status;         // zlib code of the stream's condition: 0, 1 (data ended), -1 (source or sink failed), -3 (bad data) or another zlib code
    int32_t inputDone;      // 1 once a read of the source delivered no bytes; no further refill is made while set
    std::FILE* file;        // the file opened on the path; null over a host object
    unsigned char* inBuffer;   // read: compressed input from the source; write: the zero block of forward seeks, null until needed
    unsigned char* outBuffer;  // write: compressed output waiting for the sink; read: the discard block of forward seeks, null until needed
    uint32_t crc;           // CRC-32 of the uncompressed bytes of the current member
    int32_t passThrough;    // read: 1 while the source's bytes are delivered unchanged
    char mode;              // 'r' or 'w', fixed at open
    int32_t dataStart;      // read: source position of the first byte the opening header check left untaken; where a rewind returns to
    HostObject writer;      // the host writer object (not held); null otherwise
    HostObject reader;      // the host reader object (not held); null otherwise
    WriteProc writeProc;    // write: FileWriteProc or WriterWriteProc
    SeekProc seekProc;      // FileSeekProc over a file, NoSeekProc over a host object
    ReadProc readProc;      // read: FileReadProc or ReaderReadProc
    WriterWriteRoutine writerWrite;    // the writer's Write routine
    ReaderReadRoutine readerRead;      // the reader's Read routine; null for a file source
    LastErrorRoutine readerLastError;  // the reader's LastError routine
    int32_t readerTotal;    // bytes placed from the reader's Strings so far
    bool omitHeader;        // write: true when neither the gzip header nor the trailer is written

    LastErrorRoutine writerLastError;  // the writer's LastError routine; null when the writer reports no failures (a BinaryStream)
    int32_t sourceFailed;         // 1 when the read that set inputDone reported an error
    int32_t passThroughFromStart; // 1 when the source had no gzip magic at its start, so positions are source positions
    HostString heldString;        // reader String with bytes beyond the count wanted, kept for the next read; released by GzipStreamFree
    int32_t heldOffset;           // first byte of heldString not yet placed
    int32_t headerLost;           // write: 1 when the header did not reach the sink whole; nothing more is handed over

    HostCallCheck hostCallCheck;  // installed by the caller for one operation; null otherwise
    void* hostCallContext;        // handed to hostCallCheck
    int32_t callerMemoryChanged;  // write: 1 when the check failed after a Write that the writer took; the write in progress stops
};

// Opens a stream. `path` names the file used when no host object takes its
// place; `mode` holds 'r', 'w' or 'a', and optionally a level digit, 'f'
// (filtered) or 'h' (Huffman only). `writerLastError` may be null. Reading
// checks the first member header at once. A header write that fails does not
// fail the open: the stream then hands nothing more to its sink, so the
// failure shows on the first hand-over or at close. Gives null on failure,
// with nothing left allocated or open.
GzipStream* GzipStreamOpen(const char* path, const char* mode, HostObject writer, HostObject reader,
                           const char* readerInterface, WriterWriteRoutine writerWrite,
                           LastErrorRoutine writerLastError, bool includeHeader);

// The next compressed input byte (0 to 255), or -1 at the end of the source
// or after a failed read.
int32_t GzipStreamNextByte(GzipStream& stream);

// Examines the member header at the input; the verdict goes to `status` (0
// accepted or pass-through, 1 nothing came, -3 bad or cut short, -1 the source
// failed) and to `passThrough`.
void GzipStreamCheckHeader(GzipStream& stream);

// Releases the stream and everything it owns. Gives -2 for null, else the
// stream's negative status, else -1 when closing the file failed, else zlib's
// answer to ending its state.
int32_t GzipStreamFree(GzipStream* stream);

// Fills `buffer` with up to `count` uncompressed bytes; gives the number
// placed (0 at the end of the data), -1 once the stream has failed, -2 for
// null or a write stream.
int32_t GzipStreamRead(GzipStream* stream, void* buffer, uint32_t count);

// The next four compressed input bytes, least significant first.
uint32_t GzipStreamReadLong(GzipStream& stream);

// Compresses `count` bytes; gives the number taken in, -2 for null or a read
// stream.
int32_t GzipStreamWrite(GzipStream* stream, const void* data, uint32_t count);

// Runs deflate with the flush mode until every compressed byte has gone to the
// sink; 0 on success, -1 after a short write, else deflate's code.
int32_t GzipStreamDrain(GzipStream* stream, int flush);

// A drain, then a flush of the file's own buffer.
int32_t GzipStreamFlush(GzipStream* stream, int flush);

// Writes the value as 4 bytes, least significant first; gives what the write
// procedure gives.
int32_t GzipStreamWriteLong(GzipStream& stream, uint32_t value);

// Finishes a write stream (final block, then the trailer unless omitted),
// storing its sizes and CRC once the finish succeeded, and frees a stream of
// either mode. Gives -2 for null; -1 when the header was lost (the finish
// hands nothing over, so it fails and nothing is stored) or when a trailer
// word came back short (the finish succeeded, so the values are stored); else
// GzipStreamFree's result.
int32_t GzipStreamClose(GzipStream* stream, uint32_t* uncompressedSize, uint32_t* compressedSize,
                        uint32_t* crc);

// Moves to an uncompressed position; origin 0 from the start, 1 from the
// current position (2 is refused). Gives the new position or -1.
int32_t GzipStreamSeek(GzipStream* stream, int32_t offset, int origin);

// Takes a read stream back to the start of its data; 0 on success, -1 with
// the stream unchanged when the source cannot be moved there.
int32_t GzipStreamRewind(GzipStream* stream);

// The current position, or -1.
int32_t GzipStreamTell(GzipStream* stream);

// 1 once the source of a read stream has reported its end; 0 otherwise.
int32_t GzipStreamAtEnd(const GzipStream* stream);

// Procedures over a file (the stream's `file`).
int16_t FileReadProc(GzipStream& stream, unsigned char* destination, int32_t& count);
int32_t FileWriteProc(GzipStream& stream, const unsigned char* source, int32_t count);
int32_t FileSeekProc(GzipStream& stream, int32_t position);

// Procedures over host objects; a host object cannot be repositioned.
int16_t ReaderReadProc(GzipStream& stream, unsigned char* destination, int32_t& count);
int32_t WriterWriteProc(GzipStream& stream, const unsigned char* source, int32_t count);
int32_t NoSeekProc(GzipStream& stream, int32_t position);
