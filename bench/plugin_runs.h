// The plug-in paths under measurement, driven through the stand-in host as a
// compiled host program drives them: objects made with their constructors,
// then the hot methods called straight through the routines the plug-in
// registered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_io_classes.h"
#include "standin/host.h"

namespace bench {

class PluginRuns {
public:
    // Loads TarnVoskStreams and TarnZStream into the host and finds the
    // routines; throws std::runtime_error when something is missing.
    PluginRuns(standin::Host& host, const std::string& voskStreamsPath, const std::string& zstreamPath);

    // ZStreamWriter over a FolderItem, or over a host writer object into the
    // file, given each piece with Write, then Close.
    void CompressToFile(const std::vector<HostString>& pieces, const std::string& path) const;
    void CompressToWriter(const std::vector<HostString>& pieces, const std::string& path,
                          HostFileClasses& classes) const;

    // ZStreamReader over a FolderItem, or over a host reader object on the
    // file, read with Read(readSize) until the data ends. Gives the bytes
    // delivered; with `crc`, also their CRC-32.
    uint64_t DecompressFile(const std::string& path, int32_t readSize, uint32_t* crc = nullptr) const;
    uint64_t DecompressReader(const std::string& path, int32_t readSize, HostFileClasses& classes,
                              uint32_t* crc = nullptr) const;

    // A ZStreamReader over the source bound to a ZStreamWriter into the
    // destination, both over FolderItems and one shared Buffer of blockSize
    // bytes, driven with ProcessBoundBlock until the data ends.
    void Recompress(const std::string& source, const std::string& destination, int32_t blockSize) const;

    // The routines, for the allocation checks.
    using WriteFn = void(HostObject object, HostString data);
    using WriteBlockFn = void(HostObject object, int32_t count);
    using ReadFn = HostString(HostObject object, int32_t count);
    using ReadBlockFn = int32_t(HostObject object);
    using ProcessFn = void(HostObject object);
    using IntegerGetterFn = int32_t(HostObject object, int32_t parameter);
    using LastErrorFn = int32_t(HostObject object);

    WriteFn* write = nullptr;            // ZStreamWriter "Write(data as String)"
    WriteBlockFn* writeBlock = nullptr;  // ZStreamWriter "WriteBlock(count as Integer)"
    ReadFn* read = nullptr;              // ZStreamReader "Read(count as Integer) as String"
    ReadBlockFn* readBlock = nullptr;    // ZStreamReader "ReadBlock() as Integer"
    ProcessFn* processBoundBlock = nullptr;  // ZStreamReader "ProcessBoundBlock()"
    IntegerGetterFn* readerPosition = nullptr;  // ZStreamReader property Position
    LastErrorFn* readerLastError = nullptr;     // ZStreamReader "LastError() as Integer"
    LastErrorFn* writerLastError = nullptr;     // ZStreamWriter "LastError() as Integer"

    standin::Host& Host() const { return host_; }

private:
    void WriteAll(const standin::ObjectRef& writer, const std::vector<HostString>& pieces) const;
    uint64_t ReadAll(const standin::ObjectRef& reader, int32_t readSize, uint32_t* crc) const;
    void CloseWriter(const standin::ObjectRef& writer, const std::string& what) const;

    standin::Host& host_;
};

// Throws std::runtime_error with the text when the condition fails.
void Require(bool condition, const std::string& what);

}  // namespace bench
