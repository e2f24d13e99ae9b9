// Test scaffolding for the gzip stream layer: a small stand-in for the host
// (Strings it builds and counts, interface look-ups of test objects), scripted
// reader and writer objects, temporary files and ways to build gzip data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "gzip_stream.h"
#include "temp_dir.h"

namespace gzip_test {

using Bytes = std::vector<unsigned char>;

Bytes ToBytes(std::string_view text);
Bytes Concat(std::initializer_list<Bytes> parts);
uint32_t Crc32(const Bytes& data);

// Deterministic data of the given size: runs of text with binary noise.
Bytes MixedData(std::size_t size, uint32_t seed = 1);

// ----- stand-in host -----------------------------------------------------

// Installs a resolver that answers REALBuildString, REALUnlockString and
// GetInterfaceRoutine, except the names listed as missing.
void InstallFakeHost(std::initializer_list<const char*> missing = {});
void RemoveFakeHost();
int LiveStrings();                                  // Strings built and not yet released
HostString MakeString(const Bytes& bytes);          // one reference for the caller
void ReleaseString(HostString string);

// A host object whose routines the fake GetInterfaceRoutine finds.
class FakeObject {
public:
    virtual ~FakeObject() = default;
    HostObject Handle() { return reinterpret_cast<HostObject>(this); }
    static FakeObject& From(HostObject object) { return *reinterpret_cast<FakeObject*>(object); }
    virtual Routine Lookup(const std::string& method) = 0;

    std::vector<std::string> lookups;  // "Interface.Method" of each look-up
};

// A reader over bytes. Each Read gives at most `chunk` bytes; scripted calls
// fail (nothing, with `failError` as LastError).
class FakeReader : public FakeObject {
public:
    explicit FakeReader(Bytes bytes = {}, std::size_t chunkSize = SIZE_MAX)
        : data(std::move(bytes)), chunk(chunkSize) {}

    Routine Lookup(const std::string& method) override;

    Bytes data;
    std::size_t position = 0;           // next byte to give
    std::size_t chunk;                  // most bytes per Read
    std::set<int> failingCalls;         // 1-based Read calls that fail
    int failFromCall = 0;               // from this call on every Read fails; 0: never
    int32_t failError = 5;              // LastError after a failing Read
    bool findRead = true;               // whether the host finds the Read routine
    bool findLastError = true;          // whether it finds LastError
    std::function<HostString(FakeReader&, int32_t)> customRead;  // replaces the scripted Read

    int readCalls = 0;
    int emptyReads = 0;                 // scripted Reads that gave nothing
    int lastErrorCalls = 0;
    std::vector<int32_t> requested;     // count of each Read
    int32_t currentError = 0;           // what LastError answers
};

// A writer that records each Write. A failing call keeps nothing and makes
// LastError non-zero until the next Write.
class FakeWriter : public FakeObject {
public:
    Routine Lookup(const std::string& method) override;
    static WriterWriteRoutine WriteRoutine();
    static LastErrorRoutine LastErrorRoutineOf();

    std::set<int> failingCalls;   // 1-based Write calls that fail
    int failFromCall = 0;         // from this call on every Write fails; 0: never
    std::vector<Bytes> calls;     // the bytes of every Write
    Bytes output;                 // the bytes of the Writes that succeeded
    int32_t currentError = 0;
};

// ----- the layer's allocations ----------------------------------------------

// Takes the place of the C heap for the layer's own blocks: each block comes
// filled with garbage (so that nothing can count on fresh memory being
// zero) and guarded by a few bytes behind its end, the blocks still held are
// counted, and a chosen allocation can be refused.
namespace test_allocator {
void Install();
void Remove();
int LiveBlocks();          // blocks given out and not yet released
int CorruptedBlocks();     // blocks, released or held, written past their end since Install
int Allocations();         // allocations asked for since Install
void RefuseAllocation(int number);  // the number-th allocation since Install fails; 0: none
inline constexpr unsigned char kGarbage = 0xA5;
}  // namespace test_allocator

// Fixture that installs the stand-in host and the test allocator, and checks
// that every String the host built and every block the layer took was
// released.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallFakeHost();
        test_allocator::Install();
    }
    void TearDown() override {
        EXPECT_EQ(LiveStrings(), 0) << "Strings left unreleased";
        EXPECT_EQ(test_allocator::LiveBlocks(), 0) << "layer blocks left unreleased";
        EXPECT_EQ(test_allocator::CorruptedBlocks(), 0) << "layer blocks written past their end";
        test_allocator::Remove();
        RemoveFakeHost();
    }
};

// ----- streams -----------------------------------------------------------

struct StreamFreer {
    void operator()(GzipStream* stream) const { GzipStreamFree(stream); }
};
using StreamHandle = std::unique_ptr<GzipStream, StreamFreer>;

inline constexpr const char* kReaderInterface = "IBinaryStreamReader";

// A cleared record on the layer's own heap, as GzipStreamFree releases it.
StreamHandle NewRecord();

StreamHandle OpenReader(FakeReader& reader);
StreamHandle OpenWriter(FakeWriter& writer, bool includeHeader = true, bool reportFailures = true);
StreamHandle OpenFile(const std::filesystem::path& path, const char* mode);

// Reads until the stream gives no more, `chunk` bytes at a time.
Bytes ReadAll(GzipStream* stream, uint32_t chunk = 65536);

// The full flush and close that the stream objects perform; gives the close's
// result.
struct ClosedMember {
    int32_t result = 0;
    uint32_t uncompressedSize = 0xDEADBEEF;
    uint32_t compressedSize = 0xDEADBEEF;
    uint32_t crc = 0xDEADBEEF;
};
ClosedMember FlushAndClose(StreamHandle& stream);

// ----- gzip data ---------------------------------------------------------

Bytes RawDeflate(const Bytes& data, int level = Z_DEFAULT_COMPRESSION);
Bytes Trailer(uint32_t crc, uint32_t length);
inline const Bytes kPlainHeader = {0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0x03};
// A member with the plain 10-byte header, its deflate data and its trailer.
Bytes Member(const Bytes& data);

// ----- files -------------------------------------------------------------

using test_support::TempDir;

Bytes ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const Bytes& bytes);

}  // namespace gzip_test
