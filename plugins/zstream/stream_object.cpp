// The life of a compression object: its instance data, the eleven
// constructors that open its gzip stream, Close, destruction, and the Buffer
// property.
#include <zlib.h>

#include <utility>

#include "class_records.h"
#include "gzip_stream.h"
#include "host_accessors.h"
#include "host_callbacks.h"
#include "stream_call.h"
#include "stream_routines.h"

namespace zstream {
namespace {

constexpr int32_t kDefaultBufferSize = 4096;

enum class WriterLookup { ByInterface, ByDeclaration };

// The interfaces through which a class finds its reader's and writer's routines.
struct InterfaceNames {
    const char* reader;
    const char* writer;
};
constexpr InterfaceNames kStreamInterfaces{"IStreamReader", "IStreamWriter"};
constexpr InterfaceNames kBinaryStreamInterfaces{"IBinaryStreamReader", "IBinaryStreamWriter"};
constexpr InterfaceNames kNoInterfaces{nullptr, nullptr};

// What a constructor hands to ConstructStream, in the columns of the
// constructor table.
struct StreamArguments {
    bool write;
    HostObject folderItem;
    HostObject writer;
    HostObject reader;
    HostObject buffer;
    WriterLookup writerLookup;
    bool includeHeader;
    InterfaceNames interfaces;
};

constexpr HostObject nil = nullptr;
constexpr WriterLookup kByInterface = WriterLookup::ByInterface;
constexpr WriterLookup kByDeclaration = WriterLookup::ByDeclaration;

template <typename Fn>
Fn* RoutineAs(Routine routine) {
    return reinterpret_cast<Fn*>(routine);
}

// Finishes and frees the object's stream as Close does, and gives the
// close's result; nothing changes and 0 is given without a stream.
int32_t FinishStream(ZStreamData& data) {
    if (data.stream == nullptr) return 0;
    if (data.writing) GzipStreamFlush(data.stream, Z_FULL_FLUSH);
    data.lastError = GzipStreamClose(data.stream, &data.savedUncompressedSize, &data.savedCompressedSize,
                                     &data.savedCrc);
    data.stream = nullptr;
    return data.lastError;
}

// A host program may run a Constructor again on an object that already went
// through one. The stream it had is then finished as Close finishes it, and the
// reader and writer it held are let go, so that the new construction leaks
// neither; on a new object this does nothing. Gives the result of finishing an
// earlier write stream, 0 when there was none to finish. That result is taken
// before the releases: a released object's destruction may run host code that
// calls this object, whose refused call leaves its own error value.
int32_t LetGoOfEarlierConstruction(ZStreamData& data) {
    const bool finishingWrite = data.stream != nullptr && data.writing;
    const int32_t finish = FinishStream(data);
    host::UnlockObject(std::exchange(data.writer, nullptr));
    host::UnlockObject(std::exchange(data.reader, nullptr));
    return finishingWrite ? finish : 0;
}

// Opens the object's gzip stream over a file or over the host object on the
// active side, and takes the references the object keeps.
void ConstructStream(HostObject object, const StreamArguments& arguments) {
    // Host code that the construction in progress runs (or that another call
    // runs) must not replace the stream under it: nothing changes.
    const StreamCall call(object, 1);
    if (call.Refused()) return;
    ZStreamData& data = call.Data();
    const int32_t earlierFinish = LetGoOfEarlierConstruction(data);
    BufferSetter(object, 0, arguments.buffer);
    data.lastError = 0;
    data.stream = nullptr;
    // The counts of an earlier member are no counts of this stream.
    data.savedUncompressedSize = 0;
    data.savedCompressedSize = 0;
    data.savedCrc = 0;

    // An earlier member whose finish failed is lost data: that failure stays
    // the object's error value, and nothing opens over it. The objects given
    // are held as after a failed open; a further Constructor starts afresh.
    if (earlierFinish != 0) {
        host::LockObject(arguments.writer);
        host::LockObject(arguments.reader);
        data.writer = arguments.writer;
        data.reader = arguments.reader;
        data.writing = arguments.write;
        data.lastError = earlierFinish;
        return;
    }

    HostObject activeObject = arguments.write ? arguments.writer : arguments.reader;
    HostString path = nullptr;
    if (activeObject == nullptr && arguments.folderItem != nullptr) {
        path = host::PathFromFolderItem(arguments.folderItem);
    }
    data.writing = arguments.write;

    WriterWriteRoutine writerWrite = nullptr;
    LastErrorRoutine writerLastError = nullptr;
    if (arguments.writer != nullptr) {
        if (arguments.writerLookup == WriterLookup::ByInterface) {
            writerWrite = RoutineAs<void(HostObject, HostString)>(
                host::GetInterfaceRoutine(arguments.writer, arguments.interfaces.writer, "Write"));
            // A writer that reports its failures through LastError lets a
            // failed Write show as a short write.
            writerLastError = RoutineAs<int32_t(HostObject)>(
                host::GetInterfaceRoutine(arguments.writer, arguments.interfaces.writer, "LastError"));
        } else {
            writerWrite = RoutineAs<void(HostObject, HostString)>(
                host::LoadObjectMethod(arguments.writer, "Write(data as String)"));
        }
        host::LockObject(arguments.writer);
    }

    // A writer without a Write routine cannot take the data: the stream stays
    // unopened rather than ever calling the missing routine.
    const bool writerUsable = !(arguments.write && arguments.writer != nullptr && writerWrite == nullptr);
    if (writerUsable) {
        data.stream = GzipStreamOpen(reinterpret_cast<const char*>(host::StringBytes(path)),
                                     arguments.write ? "wb" : "rb", arguments.writer, arguments.reader,
                                     arguments.interfaces.reader, writerWrite, writerLastError,
                                     arguments.includeHeader);
    }
    data.reader = arguments.reader;
    data.writer = arguments.writer;
    host::LockObject(arguments.reader);
    // Set afresh: a refused call from the host code of the open may have left its own value.
    data.lastError = data.stream != nullptr ? 0 : 1;
    host::UnlockString(path);
}

// The host writes the data offset into each record it accepts and leaves a
// refused one at 0; all accepted records share one offset, none having a
// superclass. A host may refuse ZStream's record alone (because it has a
// class of that name) and still make ZStreamReader and ZStreamWriter objects,
// so the offset comes from whichever record it accepted.
const ClassDefinition& AcceptedRecord() {
    if (zstreamClass.dataOffset != 0) return zstreamClass;
    if (zstreamReaderClass.dataOffset != 0) return zstreamReaderClass;
    return zstreamWriterClass;
}

}  // namespace

ZStreamData& DataOf(HostObject object) {
    return *static_cast<ZStreamData*>(host::InstanceData(object, AcceptedRecord()));
}

void ZStreamInitialize(HostObject object) {
    ZStreamData& data = DataOf(object);
    data.buffer = nullptr;
    data.boundWriteBlock = NoOpWriteBlock;
    data.savedUncompressedSize = 0;
    data.savedCompressedSize = 0;
    data.savedCrc = 0;
}

void ZStreamDestroy(HostObject object) {
    // The destruction is one call of the object's own, to its end: host code
    // that the finish or a release runs is refused its stream methods, and its
    // Bind or Buffer set takes nothing.
    const StreamCall call(object, StreamCall::Destruction{});
    ZStreamData& data = call.Data();
    FinishStream(data);
    // Close may still write through the writer, so it goes first. Each field
    // is cleared before its object is let go, whose own destruction may run
    // host code.
    host::UnlockObject(std::exchange(data.writer, nullptr));
    host::UnlockObject(std::exchange(data.reader, nullptr));
    host::UnlockObject(std::exchange(data.buffer, nullptr));
    data.boundWriteBlock = NoOpWriteBlock;
    host::UnlockObject(std::exchange(data.boundWriter, nullptr));
}

void Close(HostObject object) {
    // Host code inside a call on this object: the stream in use stays open.
    const StreamCall call(object, Z_STREAM_ERROR);
    if (!call.Refused()) FinishStream(call.Data());
}

HostObject BufferGetter(HostObject object, [[maybe_unused]] int32_t parameter) {
    ZStreamData& data = DataOf(object);
    host::LockObject(data.buffer);
    return data.buffer;
}

void BufferSetter(HostObject object, [[maybe_unused]] int32_t parameter, HostObject block) {
    ZStreamData& data = DataOf(object);
    // A block given to an object being destroyed would never be let go.
    if (data.destroying) return;
    host::UnlockObject(data.buffer);
    if (block != nullptr) {
        host::LockObject(block);
    } else {
        block = host::NewMemoryBlock(kDefaultBufferSize);
    }
    data.bufferData = block != nullptr ? host::MemoryBlockGetPtr(block) : nullptr;
    data.bufferSize = block != nullptr ? host::MemoryBlockGetSize(block) : 0;
    data.buffer = block;
}

// Each constructor as a row:   write  folderItem   writer  reader  buffer  writer look-up  includeHeader  interfaces
void ZStreamConstructFile(HostObject object, HostObject f, HostBoolean write) {
    ConstructStream(object, {write, f,           nil,    nil,    nil,    kByInterface,   true,          kStreamInterfaces});
}
void ZStreamConstructObjects(HostObject object, HostBoolean write, HostObject writer, HostObject reader) {
    ConstructStream(object, {write, nil,         writer, reader, nil,    kByInterface,   true,          kStreamInterfaces});
}
void ReaderConstructFile(HostObject object, HostObject src) {
    ConstructStream(object, {false, src,         nil,    nil,    nil,    kByInterface,   true,          kBinaryStreamInterfaces});
}
void ReaderConstructReader(HostObject object, HostObject reader) {
    ConstructStream(object, {false, nil,         nil,    reader, nil,    kByInterface,   true,          kBinaryStreamInterfaces});
}
void ReaderConstructFileBuffer(HostObject object, HostObject src, HostObject buffer) {
    ConstructStream(object, {false, src,         nil,    nil,    buffer, kByInterface,   true,          kBinaryStreamInterfaces});
}
void ReaderConstructReaderBuffer(HostObject object, HostObject reader, HostObject buffer) {
    ConstructStream(object, {false, nil,         nil,    reader, buffer, kByInterface,   true,          kBinaryStreamInterfaces});
}
void WriterConstructFile(HostObject object, HostObject dst) {
    ConstructStream(object, {true,  dst,         nil,    nil,    nil,    kByInterface,   true,          kBinaryStreamInterfaces});
}
void WriterConstructWriter(HostObject object, HostObject writer) {
    ConstructStream(object, {true,  nil,         writer, nil,    nil,    kByInterface,   true,          kBinaryStreamInterfaces});
}
void WriterConstructFileBuffer(HostObject object, HostObject dst, HostObject buffer) {
    ConstructStream(object, {true,  dst,         nil,    nil,    buffer, kByInterface,   true,          kBinaryStreamInterfaces});
}
void WriterConstructWriterBuffer(HostObject object, HostObject writer, HostObject buffer) {
    ConstructStream(object, {true,  nil,         writer, nil,    buffer, kByInterface,   true,          kBinaryStreamInterfaces});
}
void WriterConstructBinaryStream(HostObject object, HostObject writer, HostBoolean includeGZHeader) {
    ConstructStream(object, {true,  nil,         writer, nil,    nil,    kByDeclaration, includeGZHeader, kNoInterfaces});
}

}  // namespace zstream
