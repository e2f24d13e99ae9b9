#include "plugin_runs.h"

#include <zlib.h>

#include <stdexcept>

namespace bench {
namespace {

// Finds a method by the exact declaration text it was registered with and casts its routine to Fn.
// Fn must match the routine's real signature, because nothing checks it.
template <typename Fn>
Fn* MethodRoutine(const standin::Host& host, const char* className, const char* declaration) {
    const standin::ClassInfo* cls = host.FindClass(className);
    Require(cls != nullptr, std::string("the host has no class ") + className);
    const standin::MethodEntry* method = cls->FindMethodByText(declaration);
    Require(method != nullptr && method->routine != nullptr,
            std::string(className) + " has no routine for " + declaration);
    return reinterpret_cast<Fn*>(method->routine);
}

template <typename Fn>
Fn* GetterRoutine(const standin::Host& host, const char* className, const char* property) {
    const standin::ClassInfo* cls = host.FindClass(className);
    Require(cls != nullptr, std::string("the host has no class ") + className);
    const standin::PropertyEntry* entry = cls->FindProperty(property);
    Require(entry != nullptr && entry->getter != nullptr, std::string(className) + " has no getter " + property);
    return reinterpret_cast<Fn*>(entry->getter);
}

}  // namespace

void Require(bool condition, const std::string& what) {
    if (!condition) throw std::runtime_error(what);
}

PluginRuns::PluginRuns(standin::Host& host, const std::string& voskStreamsPath, const std::string& zstreamPath)
    : host_(host) {
    host_.Load(voskStreamsPath);
    host_.Load(zstreamPath);
    // Each routine is found once here and kept in the public members, so the runs and the
    // allocation checks can call it without a host lookup.
    write = MethodRoutine<WriteFn>(host_, "ZStreamWriter", "Write(data as String)");
    writeBlock = MethodRoutine<WriteBlockFn>(host_, "ZStreamWriter", "WriteBlock(count as Integer)");
    read = MethodRoutine<ReadFn>(host_, "ZStreamReader", "Read(count as Integer) as String");
    readBlock = MethodRoutine<ReadBlockFn>(host_, "ZStreamReader", "ReadBlock() as Integer");
    processBoundBlock = MethodRoutine<ProcessFn>(host_, "ZStreamReader", "ProcessBoundBlock()");
    readerPosition = GetterRoutine<IntegerGetterFn>(host_, "ZStreamReader", "Position");
    readerLastError = MethodRoutine<LastErrorFn>(host_, "ZStreamReader", "LastError() as Integer");
    writerLastError = MethodRoutine<LastErrorFn>(host_, "ZStreamWriter", "LastError() as Integer");
}

void PluginRuns::WriteAll(const standin::ObjectRef& writer, const std::vector<HostString>& pieces) const {
    // Checked once before the first Write, to catch a writer that failed as it was constructed.
    Require(writerLastError(writer.Handle()) == 0, "the ZStreamWriter did not open");
    HostObject object = writer.Handle();
    for (HostString piece : pieces) {
        write(object, piece);
        // The loop stops at the first failing piece, and the later pieces are not written.
        if (writerLastError(object) != 0) throw std::runtime_error("ZStreamWriter Write failed");
    }
}

void PluginRuns::CloseWriter(const standin::ObjectRef& writer, const std::string& what) const {
    writer.Call("Close");
    const int32_t error = writerLastError(writer.Handle());
    Require(error == 0, what + ": Close gave " + std::to_string(error));
}

void PluginRuns::CompressToFile(const std::vector<HostString>& pieces, const std::string& path) const {
    standin::ObjectRef item = host_.NewFolderItem(path);
    standin::ObjectRef writer = host_.Construct("ZStreamWriter", item);
    WriteAll(writer, pieces);
    CloseWriter(writer, "ZStreamWriter over " + path);
}

void PluginRuns::CompressToWriter(const std::vector<HostString>& pieces, const std::string& path,
                                  HostFileClasses& classes) const {
    standin::ObjectRef sink = classes.NewWriter(path);
    {
        standin::ObjectRef writer = host_.Construct("ZStreamWriter", sink);
        WriteAll(writer, pieces);
        CloseWriter(writer, "ZStreamWriter over a host writer into " + path);
    }
    classes.CloseFile(sink);
}

uint64_t PluginRuns::ReadAll(const standin::ObjectRef& reader, int32_t readSize, uint32_t* crc) const {
    HostObject object = reader.Handle();
    Require(readerLastError(object) == 0, "the ZStreamReader did not open");
    uLong sum = crc32(0L, Z_NULL, 0);
    uint64_t total = 0;
    for (;;) {
        // The String's one reference passes to us and goes with the handle.
        standin::StringRef piece(host_, read(object, readSize));
        const int32_t error = readerLastError(object);
        Require(error == 0, "ZStreamReader Read gave the error value " + std::to_string(error));
        const int32_t length = piece.Length();
        // An empty or missing piece ends the data, but only after the error check has passed.
        if (length <= 0) break;
        // The bytes start at text + 1. The CRC carries across pieces, so it covers the whole
        // output.
        if (crc != nullptr) sum = crc32(sum, piece.Handle()->text + 1, static_cast<uInt>(length));
        total += static_cast<uint64_t>(length);
    }
    if (crc != nullptr) *crc = static_cast<uint32_t>(sum);
    reader.Call("Close");
    return total;
}

uint64_t PluginRuns::DecompressFile(const std::string& path, int32_t readSize, uint32_t* crc) const {
    standin::ObjectRef item = host_.NewFolderItem(path);
    standin::ObjectRef reader = host_.Construct("ZStreamReader", item);
    return ReadAll(reader, readSize, crc);
}

uint64_t PluginRuns::DecompressReader(const std::string& path, int32_t readSize, HostFileClasses& classes,
                                      uint32_t* crc) const {
    standin::ObjectRef source = classes.NewReader(path);
    uint64_t total = 0;
    {
        standin::ObjectRef reader = host_.Construct("ZStreamReader", source);
        total = ReadAll(reader, readSize, crc);
    }
    classes.CloseFile(source);
    return total;
}

void PluginRuns::Recompress(const std::string& source, const std::string& destination, int32_t blockSize) const {
    // The one MemoryBlock passed to both constructors is the buffer that the reader and the writer
    // share.
    standin::ObjectRef block = host_.NewMemoryBlock(blockSize);
    standin::ObjectRef sourceItem = host_.NewFolderItem(source);
    standin::ObjectRef destinationItem = host_.NewFolderItem(destination);
    standin::ObjectRef reader = host_.Construct("ZStreamReader", sourceItem, block);
    standin::ObjectRef writer = host_.Construct("ZStreamWriter", destinationItem, block);
    // Bind joins the reader to the writer before the loop, and the join is undone before either
    // object is closed.
    reader.Call("Bind", writer);

    HostObject object = reader.Handle();
    Require(readerLastError(object) == 0 && writerLastError(writer.Handle()) == 0, "the pipeline did not open");
    // Position is read through its getter with parameter 0. The loop stops when a
    // ProcessBoundBlock call leaves it unchanged; for example, 65536 followed by 65536 again ends
    // the loop.
    int32_t position = readerPosition(object, 0);
    for (;;) {
        processBoundBlock(object);
        const int32_t error = readerLastError(object);
        Require(error == 0, "ProcessBoundBlock: the reader's error value is " + std::to_string(error));
        const int32_t now = readerPosition(object, 0);
        // A block that brings nothing is the end of the data.
        if (now == position) break;
        position = now;
    }
    // The writer's error is checked once, after the loop, because only the reader is polled inside
    // it.
    Require(writerLastError(writer.Handle()) == 0, "the bound ZStreamWriter failed");
    reader.Call("Bind", nullptr);
    CloseWriter(writer, "the bound ZStreamWriter");
    reader.Call("Close");
}

}  // namespace bench
