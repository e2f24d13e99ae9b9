// The instance data of ZStream, ZStreamReader and ZStreamWriter objects.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin_abi.h"

struct GzipStream;

// A bound block writer's "WriteBlock(count as Integer)" routine.
using WriteBlockRoutine = void (*)(HostObject writer, int32_t count);

// The host fills the record with zeros when it creates an object;
// ZStreamInitialize then sets what is not zero. "Held" fields own one host
// reference each, dropped at destruction or when a later call replaces them.
//
// bufferData and bufferSize are set by BufferSetter and describe the block as
// it was then. Any holder of the block may resize it afterwards, which moves
// its bytes, so the block calls do not trust them: they ask the host for the
// block's address and size at each use.
//
// streamInUse and destroying are the plug-in's own and lie in what would
// otherwise be padding after `writing`, so the record keeps its size and
// every offset.
struct ZStreamData {
    GzipStream* stream;          // the open gzip stream; null before a constructor, after a failed open and after Close
    int32_t lastError;           // what LastError() and ErrorValue return
    bool writing;                // opened with mode "wb": Close runs a full flush first
    bool streamInUse;            // a method is working on the stream and may be running host code (see StreamCall)
    bool destroying;             // ZStreamDestroy has begun: Bind and the Buffer setter take nothing any more
    HostObject reader;           // held: the reader given to the constructor, or nil
    HostObject writer;           // held: the writer given to the constructor, or nil
    HostObject buffer;           // held: the Buffer MemoryBlock, or nil
    void* bufferData;            // buffer's bytes as the host gave them when it was assigned (see below)
    int32_t bufferSize;          // buffer's size then; -1 for a block over a bare address, 0 with no block
    HostObject boundWriter;      // held: the IBlockWriter given to Bind, or nil
    WriteBlockRoutine boundWriteBlock;  // its WriteBlock routine; NoOpWriteBlock while none is bound
    uint32_t savedUncompressedSize;     // stored when Close finishes a write stream
    uint32_t savedCompressedSize;       // deflate bytes, without gzip header and trailer
    uint32_t savedCrc;                  // CRC-32 of the uncompressed data
};

#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(ZStreamData) == 52, "the classes declare 52 bytes of instance data");
static_assert(offsetof(ZStreamData, lastError) == 4 && offsetof(ZStreamData, writing) == 8 &&
              offsetof(ZStreamData, streamInUse) == 9 && offsetof(ZStreamData, destroying) == 10 &&
              offsetof(ZStreamData, reader) == 12 && offsetof(ZStreamData, writer) == 16 &&
              offsetof(ZStreamData, buffer) == 20 && offsetof(ZStreamData, bufferData) == 24 &&
              offsetof(ZStreamData, bufferSize) == 28 && offsetof(ZStreamData, boundWriter) == 32 &&
              offsetof(ZStreamData, boundWriteBlock) == 36 && offsetof(ZStreamData, savedUncompressedSize) == 40 &&
              offsetof(ZStreamData, savedCompressedSize) == 44 && offsetof(ZStreamData, savedCrc) == 48);
#endif
