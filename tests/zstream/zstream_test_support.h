// What the tests of TarnZStream's classes share: a fixture that starts the
// stand-in host, loads the plug-ins and defines scripted host classes (readers,
// writers and block writers that record every call), temporary files, and
// gzip data built and checked with zlib directly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "temp_dir.h"
#include "testing/host_test.h"

namespace zstream_test {

using standin::Nil;
using standin::ObjectRef;
using standin::Settings;
using standin::StringRef;
using standin::Value;

// ----- data ---------------------------------------------------------------

uint32_t Crc32(std::string_view data);
// Text that compresses well, and bytes that hardly compress at all.
std::string TextData(std::size_t size);
std::string NoiseData(std::size_t size, uint32_t seed = 1);
std::string LittleEndian32(uint32_t value);

// One gzip member made by zlib (10-byte header without optional fields).
std::string Gzip(std::string_view data);
// Every member of a gzip stream decompressed; nullopt unless the input is
// complete, valid gzip data and nothing follows it.
std::optional<std::string> Gunzip(std::string_view compressed);
// Raw deflate data decompressed; nullopt unless it is complete.
std::optional<std::string> RawInflate(std::string_view compressed);

// The member header that TarnZStream writes.
inline const std::string kMemberHeader("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x0B", 10);
// How every member that Close finishes ends: the full flush's empty stored
// block, then the empty final block.
inline const std::string kFinishedDeflateEnd("\x00\x00\xFF\xFF\x03\x00", 6);

// ----- files --------------------------------------------------------------

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view bytes);

// ----- scripted host objects ---------------------------------------------

// A TestReader: serves `data` at most `chunk` bytes per Read. From the
// `failFromCall`-th Read on (1-based; 0 never) every Read gives nothing and
// LastError answers `failError`.
struct ReaderScript {
    std::string data;
    std::size_t chunk = SIZE_MAX;
    int failFromCall = 0;
    int32_t failError = 5;

    std::size_t position = 0;    // next byte to serve
    int readCalls = 0;
    int lastErrorCalls = 0;
    int32_t currentError = 0;    // what LastError answers
};

// A TestWriter: keeps what each Write gives. A Write whose 1-based number is
// in `failingCalls` keeps nothing and makes LastError 1 until the next Write.
struct WriterLog {
    std::set<int> failingCalls;

    std::vector<std::string> writes;  // every Write's bytes, failed ones included
    std::string bytes;                // what the successful Writes kept
    int32_t currentError = 0;
};

// A TestBlockWriter: the count of every WriteBlock.
struct BlockWriterLog {
    std::vector<int32_t> counts;
};

// Host classes the fixture defines on every host it starts:
//   TestReader       IStreamReader, IBinaryStreamReader: Read, LastError, EOF
//   TestWriter       IStreamWriter, IBinaryStreamWriter: Write, LastError
//   TestBlockWriter  IBlockWriter: WriteBlock, LastError
//   MutedWriter      lists the writer interfaces but has no Write
//   MutedBlockWriter lists IBlockWriter but has no WriteBlock
class ZStreamTest : public standin::testing::HostTest {
protected:
    // Starts a host with the settings, loads TarnVoskStreams (unless told not
    // to) and TarnZStream, and defines the scripted classes.
    void StartPlugins(Settings settings = Settings(), bool withInterfaces = true);
    // The same on the host already started, for a test that prepares the
    // host before the plug-ins come.
    void LoadPlugins(bool withInterfaces = true);
    std::size_t ZStreamLibrary() const { return zstreamLibrary_; }

    ObjectRef NewReader(std::string data, std::size_t chunk = SIZE_MAX);
    ObjectRef NewWriter();
    ObjectRef NewBlockWriter();
    ReaderScript& ScriptOf(const ObjectRef& reader);
    // Shared so that a log can be read after its object is gone.
    std::shared_ptr<WriterLog> LogOf(const ObjectRef& writer);
    std::shared_ptr<BlockWriterLog> BlockLogOf(const ObjectRef& writer);

    ObjectRef FileItem(const std::string& name) { return host().NewFolderItem(PathOf(name)); }
    std::string PathOf(const std::string& name) const { return dir_.File(name).string(); }

    // A gzip file of that name holding one member of the data; its length.
    std::size_t WriteGzipFile(const std::string& name, std::string_view data);

    // Reads by "Read" `chunk` bytes at a time until a Read gives nothing.
    std::string ReadAll(const ObjectRef& stream, int32_t chunk = 1000);

    static int32_t LastError(const ObjectRef& stream) { return stream.Call("LastError").AsInteger(); }
    static int32_t Integer(const ObjectRef& object, std::string_view property) {
        return object.Get(property).AsInteger();
    }

private:
    void DefineScriptedClasses();

    test_support::TempDir dir_;
    std::size_t zstreamLibrary_ = 0;
    std::map<HostObject, std::shared_ptr<ReaderScript>> readers_;
    std::map<HostObject, std::shared_ptr<WriterLog>> writers_;
    std::map<HostObject, std::shared_ptr<BlockWriterLog>> blockWriters_;
};

}  // namespace zstream_test
