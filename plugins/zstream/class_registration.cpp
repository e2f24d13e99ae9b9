// Registers ZStream, ZStreamReader and ZStreamWriter: their class records,
// method tables and property tables, one row per method or property in the
// order the host receives them.
//
// Every table is constant data. The routine words are plain casts of the
// routines' addresses, written straight into the initializers and not through
// a helper function, so the compiler lays the tables out at build time and
// the library runs no code of its own when it is loaded.
#include <iterator>

#include "class_records.h"
#include "host_callbacks.h"
#include "registration.h"
#include "stream_routines.h"

namespace zstream {
namespace {

// Texts that several records use, kept once.
constexpr const char kInteger[] = "Integer";
constexpr const char kMemoryBlock[] = "MemoryBlock";
constexpr const char kPosition[] = "Position";
constexpr const char kBuffer[] = "Buffer";
constexpr const char kWrite[] = "Write(data as String)";
constexpr const char kRead[] = "Read(count as Integer) as String";
constexpr const char kClose[] = "Close";
constexpr const char kSeek[] = "Seek(offset as Integer,relative as Boolean)";
constexpr const char kLastError[] = "LastError() as Integer";
constexpr const char kEndOfFile[] = "EOF() as Boolean";

// One method row: the routine, then setter 0 and flags 4 as in every record.
#define METHOD(declaration, routine) {reinterpret_cast<Routine>(&(routine)), nullptr, declaration, kMethodFlags}

MethodDefinition zstreamMethods[] = {
    //     declaration                                                                       routine
    METHOD("Constructor(f as FolderItem,write as Boolean)",                                  ZStreamConstructFile),
    METHOD("Constructor(write as Boolean,writer as IStreamWriter,reader as IStreamReader)",  ZStreamConstructObjects),
    METHOD(kWrite,                                                                           Write),
    METHOD(kRead,                                                                            Read),
    METHOD(kClose,                                                                           Close),
    METHOD(kSeek,                                                                            Seek),
    METHOD(kLastError,                                                                       LastError),
    METHOD(kEndOfFile,                                                                       EndOfFile),
};

MethodDefinition zstreamReaderMethods[] = {
    //     declaration                                                           routine
    METHOD("Constructor(src as FolderItem)",                                     ReaderConstructFile),
    METHOD("Constructor(reader as IBinaryStreamReader)",                         ReaderConstructReader),
    METHOD("Constructor(src as FolderItem,buffer as MemoryBlock)",               ReaderConstructFileBuffer),
    METHOD("Constructor(reader as IBinaryStreamReader,buffer as MemoryBlock)",   ReaderConstructReaderBuffer),
    METHOD(kRead,                                                                Read),
    METHOD(kClose,                                                               Close),
    METHOD(kSeek,                                                                Seek),
    METHOD(kLastError,                                                           LastError),
    METHOD(kEndOfFile,                                                           EndOfFile),
    METHOD("ReadBlock() as Integer",                                             ReadBlock),
    METHOD("Bind(writer as IBlockWriter)",                                       Bind),
    METHOD("ProcessBoundBlock()",                                                ProcessBoundBlock),
};

MethodDefinition zstreamWriterMethods[] = {
    //     declaration                                                           routine
    METHOD("Constructor(dst as FolderItem)",                                     WriterConstructFile),
    METHOD("Constructor(writer as IBinaryStreamWriter)",                         WriterConstructWriter),
    METHOD("Constructor(dst as FolderItem,buffer as MemoryBlock)",               WriterConstructFileBuffer),
    METHOD("Constructor(writer as IBinaryStreamWriter,buffer as MemoryBlock)",   WriterConstructWriterBuffer),
    METHOD("Constructor(writer as BinaryStream,includeGZHeader as Boolean)",     WriterConstructBinaryStream),
    METHOD(kWrite,                                                               Write),
    METHOD(kClose,                                                               Close),
    METHOD(kSeek,                                                                Seek),
    METHOD(kLastError,                                                           LastError),
    METHOD("WriteBlock(count as Integer)",                                       WriteBlock),
};

#undef METHOD

// One property row: word 0, flags 4, parameter 0 and the reserved words 0 as
// in every record. A read-only property has no setter.
#define PROPERTY(name, type, getter, setter) \
    {0, name, type, kPropertyFlags, reinterpret_cast<Routine>(&(getter)), setter, 0, {0, 0, 0}}
constexpr Routine kReadOnly = nullptr;

PropertyDefinition zstreamProperties[] = {
    //       name                         type          getter                            setter
    PROPERTY("ErrorValue",                kInteger,     ErrorValueGetter,                 kReadOnly),
    PROPERTY(kPosition,                   kInteger,     PositionGetter,                   kReadOnly),
};

PropertyDefinition zstreamReaderProperties[] = {
    //       name                         type          getter                            setter
    PROPERTY(kPosition,                   kInteger,     PositionGetter,                   kReadOnly),
    PROPERTY(kBuffer,                     kMemoryBlock, BufferGetter,                     reinterpret_cast<Routine>(&BufferSetter)),
    PROPERTY("CompressedBytesRead",       kInteger,     CompressedBytesReadGetter,        kReadOnly),
    PROPERTY("CompressedBytesProcessed",  kInteger,     CompressedBytesProcessedGetter,   kReadOnly),
};

PropertyDefinition zstreamWriterProperties[] = {
    //       name                         type          getter                            setter
    PROPERTY(kPosition,                   kInteger,     PositionGetter,                   kReadOnly),
    PROPERTY(kBuffer,                     kMemoryBlock, BufferGetter,                     reinterpret_cast<Routine>(&BufferSetter)),
    PROPERTY("CRC",                       kInteger,     CrcGetter,                        kReadOnly),
    PROPERTY("CompressedSize",            kInteger,     CompressedSizeGetter,             kReadOnly),
    PROPERTY("UncompressedSize",          kInteger,     UncompressedSizeGetter,           kReadOnly),
};

#undef PROPERTY

static_assert(std::size(zstreamMethods) == 8 && std::size(zstreamReaderMethods) == 12 &&
              std::size(zstreamWriterMethods) == 10);
static_assert(std::size(zstreamProperties) == 2 && std::size(zstreamReaderProperties) == 4 &&
              std::size(zstreamWriterProperties) == 5);

template <typename Entry, std::size_t N>
constexpr int32_t CountOf(const Entry (&)[N]) {
    return static_cast<int32_t>(N);
}

}  // namespace

// Words not named are zero: no superclass, no event tables, no second tables;
// dataOffset is written by the host, flags by RegisterClasses.
#define CLASS(name, properties, methods, interfaces)                                              \
    ClassDefinition {                                                                             \
        kRecordVersion, name, nullptr, sizeof(ZStreamData), 0,                                    \
        reinterpret_cast<Routine>(&ZStreamInitialize), reinterpret_cast<Routine>(&ZStreamDestroy), \
        properties, CountOf(properties), methods, CountOf(methods),                               \
        nullptr, 0, nullptr, 0, interfaces, {0, 0, 0, 0}, 0, nullptr, 0, nullptr, 0               \
    }

//                                         name             properties               methods               interfaces
ClassDefinition zstreamClass       = CLASS("ZStream",       zstreamProperties,       zstreamMethods,       "IStreamWriter,IStreamReader");
ClassDefinition zstreamReaderClass = CLASS("ZStreamReader", zstreamReaderProperties, zstreamReaderMethods, "IBinaryStreamReader,IBlockReader");
ClassDefinition zstreamWriterClass = CLASS("ZStreamWriter", zstreamWriterProperties, zstreamWriterMethods, "IBinaryStreamWriter,IBlockWriter");

#undef CLASS

void RegisterClasses() {
    if (host::HostVersion() < kMinimumHostVersion) return;
    host::ResolveEagerCallbacks();
    // All three flags are set before the first record reaches the host.
    for (ClassDefinition* definition : {&zstreamClass, &zstreamReaderClass, &zstreamWriterClass}) {
        definition->flags |= kClassFlags;
    }
    for (ClassDefinition* definition : {&zstreamClass, &zstreamReaderClass, &zstreamWriterClass}) {
        host::RegisterClassWithHost(*definition);
    }
}

}  // namespace zstream
