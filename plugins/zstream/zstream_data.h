// The instance data of ZStream, ZStreamReader and ZStreamWriter objects.
#pragma once

#include <cstdint>

#include "plugin_abi.h"

struct GzipStream;

// A bound block writer's "WriteBlock(count as Integer)" routine.
using WriteBlockRoutine = void (*)(HostObject writer, int32_t count);

// The host fills the record with zeros when it creates an object;
// ZStreamInitialize then sets what is not zero. "Held" fields own one host
// reference each, dropped at destruction or when a later call replaces them.
struct ZStreamData {
    GzipStream* stream;          // the open gzip stream; null before a constructor, after a failed open and after Close
    int32_t lastError;           // what LastError() and ErrorValue return
    bool writing;                // opened with mode "wb": Close runs a full flush first
    HostObject reader;           // held: the reader given to the constructor, or nil
    HostObject writer;           // held: the writer given to the constructor, or nil
    HostObject buffer;           // held: the Buffer MemoryBlock, or nil
    void* bufferData;            // buffer's bytes as the host gave them when it was assigned
    int32_t bufferSize;          // buffer's size then; -1 for a block over a bare address
    HostObject boundWriter;      // held: the IBlockWriter given to Bind, or nil
    WriteBlockRoutine boundWriteBlock;  // its WriteBlock routine; NoOpWriteBlock while none is bound
    uint32_t savedUncompressedSize;     // stored when Close finishes a write stream
    uint32_t savedCompressedSize;       // deflate bytes, without gzip header and trailer
    uint32_t savedCrc;                  // CRC-32 of the uncompressed data
};

#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(ZStreamData) == 52, "the classes declare 52 bytes of instance data");
#endif
