#include "gzip_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <new>

#include "gzip_internal.h"
#include "host_accessors.h"
#include "host_callbacks.h"

namespace gzip_test {

Bytes ToBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

uint32_t Crc32(const Bytes& data) {
    // crc32 with a null buffer gives zlib's initial CRC, which is returned unchanged for empty
    // data.
    const uLong initial = crc32(0, nullptr, 0);
    if (data.empty()) return static_cast<uint32_t>(initial);
    return static_cast<uint32_t>(crc32(initial, data.data(), static_cast<uInt>(data.size())));
}

// Deterministic for a given seed. It mixes compressible word runs with random byte runs, so
// deflate output has a realistic mix.
Bytes MixedData(std::size_t size, uint32_t seed) {
    static const std::string_view kWords[] = {"gzip ", "member ", "deflate ", "stream\n", "trailer ",
                                               "header ", "0123456789 ", "CRC-32 "};
    Bytes data;
    data.reserve(size);
    // For seed 0 the state starts at 1 rather than 0, a state xorshift would never leave.
    uint32_t state = seed * 2654435761u + 1;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    while (data.size() < size) {
        const uint32_t pick = next();
        // A pick with its low two bits clear adds a random run of 64 to 319 bytes (64 plus the top
        // byte of the pick).
        if ((pick & 3) == 0) {
            for (uint32_t i = 0; i < 64 + (pick >> 24) && data.size() < size; ++i) {
                data.push_back(static_cast<unsigned char>(next() & 0xFF));
            }
        } else {
            const std::string_view word = kWords[(pick >> 8) % std::size(kWords)];
            for (const char c : word) {
                // Words are cut at `size`, so the result is exactly `size` bytes long.
                if (data.size() < size) data.push_back(static_cast<unsigned char>(c));
            }
        }
    }
    return data;
}

// ----- stand-in host -----------------------------------------------------

namespace {

// Counts Strings built and not yet fully unlocked, which LiveStrings reports for leak checks.
int liveStrings = 0;
// Routine names Resolve must report as absent, set by InstallFakeHost.
std::set<std::string> missingNames;

HostString BuildString(const void* bytes, int32_t count) {
    // A count of 0 or less gives a null String, so an empty reader chunk comes back as null.
    if (count <= 0) return nullptr;
    auto* record = new StringRecord{};
    const std::size_t size = static_cast<std::size_t>(count);
    record->referenceCount = 1;
    // text[0] holds the length's low byte, and the bytes start at text + 1. The extra, zeroed byte
    // leaves a 0 after them.
    record->text = new unsigned char[size + 2]();
    record->text[0] = static_cast<unsigned char>(size & 0xFF);
    if (bytes != nullptr) std::memcpy(record->text + 1, bytes, size);
    record->capacity = static_cast<uint32_t>(count);
    record->length = count;
    record->encoding = kNoEncoding;
    ++liveStrings;
    return record;
}

void UnlockString(HostString string) {
    if (string == nullptr) return;
    // The record is freed only when its last reference is unlocked.
    if (--string->referenceCount == 0) {
        delete[] string->text;
        delete string;
        --liveStrings;
    }
}

Routine GetInterfaceRoutine(HostObject object, const char* interfaceName, const char* methodName) {
    FakeObject& fake = FakeObject::From(object);
    // Each lookup is recorded as "interface.method", with a null interface shown as "(null)".
    fake.lookups.push_back(std::string(interfaceName != nullptr ? interfaceName : "(null)") + "." + methodName);
    return fake.Lookup(methodName);
}

Routine Resolve(const char* name) {
    // Names listed as missing resolve to null, so a test can run the layer against a host lacking
    // a routine.
    if (missingNames.count(name) != 0) return nullptr;
    const std::string_view wanted = name;
    if (wanted == "REALBuildString") return reinterpret_cast<Routine>(&BuildString);
    if (wanted == "REALUnlockString") return reinterpret_cast<Routine>(&UnlockString);
    if (wanted == "GetInterfaceRoutine") return reinterpret_cast<Routine>(&GetInterfaceRoutine);
    return nullptr;
}

// ----- scripted objects --------------------------------------------------

bool Fails(const std::set<int>& failing, int failFrom, int call) {
    // Call numbers start at 1. failFrom of 0 disables the "from this call on" rule.
    return failing.count(call) != 0 || (failFrom != 0 && call >= failFrom);
}

HostString ReaderRead(HostObject object, int32_t count) {
    auto& reader = static_cast<FakeReader&>(FakeObject::From(object));
    ++reader.readCalls;
    reader.requested.push_back(count);
    // A customRead takes over completely, including setting currentError.
    if (reader.customRead) return reader.customRead(reader, count);
    if (Fails(reader.failingCalls, reader.failFromCall, reader.readCalls)) {
        reader.currentError = reader.failError;
        return nullptr;
    }
    reader.currentError = 0;
    const std::size_t left = reader.data.size() - reader.position;
    // Hands out the smallest of what is left, the chunk size and the count asked for. A negative
    // count counts as 0.
    const std::size_t given = std::min({left, reader.chunk, static_cast<std::size_t>(std::max(count, 0))});
    if (given == 0) ++reader.emptyReads;
    // A zero-byte hand-out gives a null String.
    HostString string = BuildString(reader.data.data() + reader.position, static_cast<int32_t>(given));
    reader.position += given;
    return string;
}

int32_t ReaderLastError(HostObject object) {
    auto& reader = static_cast<FakeReader&>(FakeObject::From(object));
    ++reader.lastErrorCalls;
    return reader.currentError;
}

void WriterWrite(HostObject object, HostString data) {
    auto& writer = static_cast<FakeWriter&>(FakeObject::From(object));
    const unsigned char* bytes = host::StringBytes(data);
    Bytes received(bytes, bytes + host::StringLength(data));
    // Every call is recorded, including failing ones. Only successful writes reach `output`.
    writer.calls.push_back(received);
    const int call = static_cast<int>(writer.calls.size());
    if (Fails(writer.failingCalls, writer.failFromCall, call)) {
        writer.currentError = 7;
        return;
    }
    writer.currentError = 0;
    writer.output.insert(writer.output.end(), received.begin(), received.end());
}

int32_t WriterLastError(HostObject object) {
    return static_cast<FakeWriter&>(FakeObject::From(object)).currentError;
}

}  // namespace

void InstallFakeHost(std::initializer_list<const char*> missing) {
    // The missing names are set before the eager resolve, so routines resolved now already see
    // them.
    missingNames = std::set<std::string>(missing.begin(), missing.end());
    host::callbacks = host::HostCallbacks{};
    host::callbacks.resolver = &Resolve;
    host::ResolveEagerCallbacks();
}

void RemoveFakeHost() {
    host::callbacks = host::HostCallbacks{};
    missingNames.clear();
}

int LiveStrings() {
    return liveStrings;
}

HostString MakeString(const Bytes& bytes) {
    return BuildString(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void ReleaseString(HostString string) {
    UnlockString(string);
}

Routine FakeReader::Lookup(const std::string& method) {
    // findRead and findLastError let a test hide either routine from lookup.
    if (method == "Read" && findRead) return reinterpret_cast<Routine>(&ReaderRead);
    if (method == "LastError" && findLastError) return reinterpret_cast<Routine>(&ReaderLastError);
    return nullptr;
}

Routine FakeWriter::Lookup(const std::string& method) {
    if (method == "Write") return reinterpret_cast<Routine>(&WriterWrite);
    if (method == "LastError") return reinterpret_cast<Routine>(&WriterLastError);
    return nullptr;
}

WriterWriteRoutine FakeWriter::WriteRoutine() {
    return &WriterWrite;
}

LastErrorRoutine FakeWriter::LastErrorRoutineOf() {
    return &WriterLastError;
}

// ----- the layer's allocations ----------------------------------------------

namespace test_allocator {
namespace {

// Bytes of a known pattern behind each block, checked when it is released: a
// write past the block's end shows as a test failure, not only under a
// sanitizer. The block itself comes straight from malloc, so it starts as
// aligned as the layer's blocks ever are.
constexpr std::size_t kGuardBytes = 8;
constexpr unsigned char kGuard = 0x5C;  // not kGarbage, so a garbage-filled copy past the end shows

// Keyed by the block pointer, so Release can find each block's size and check its guard.
std::map<void*, std::size_t> liveSizes;  // every block given out and not yet released: its size
int corruptedBlocks = 0;
int allocations = 0;
int refused = 0;

bool GuardIntact(const void* block, std::size_t bytes) {
    const unsigned char* guard = static_cast<const unsigned char*>(block) + bytes;
    return std::all_of(guard, guard + kGuardBytes, [](unsigned char byte) { return byte == kGuard; });
}

void* Allocate(std::size_t bytes) {
    // The counter rises before the check, so RefuseAllocation(n) refuses the n-th allocation since
    // Install, and later ones succeed again.
    if (++allocations == refused) return nullptr;
    void* block = std::malloc(bytes + kGuardBytes);
    if (block == nullptr) return nullptr;
    // The block is filled with kGarbage, so reading bytes the layer never set gives visible
    // garbage instead of zeros.
    std::memset(block, kGarbage, bytes);
    std::memset(static_cast<unsigned char*>(block) + bytes, kGuard, kGuardBytes);
    liveSizes[block] = bytes;
    return block;
}

void Release(void* block) {
    const auto live = liveSizes.find(block);
    if (live == liveSizes.end()) {
        ADD_FAILURE() << "the layer released a block that the test allocator did not give out";
        return;
    }
    // A damaged guard is counted, not reported at once, and the block is still freed.
    if (!GuardIntact(block, live->second)) ++corruptedBlocks;
    liveSizes.erase(live);
    std::free(block);
}

const gzip_detail::AllocationHooks kHooks = {&Allocate, &Release};

}  // namespace

void Install() {
    liveSizes.clear();
    corruptedBlocks = allocations = refused = 0;
    // Counters reset before the hooks go in, so allocation numbers start again at 1 for each test.
    gzip_detail::allocationHooks = &kHooks;
}

void Remove() {
    gzip_detail::allocationHooks = nullptr;
}

int LiveBlocks() {
    return static_cast<int>(liveSizes.size());
}

int CorruptedBlocks() {
    // Adds blocks already released with a broken guard to live blocks whose guard is broken now.
    int corrupted = corruptedBlocks;
    for (const auto& [block, bytes] : liveSizes) {
        if (!GuardIntact(block, bytes)) ++corrupted;
    }
    return corrupted;
}

int Allocations() {
    return allocations;
}

void RefuseAllocation(int number) {
    refused = number;
}

}  // namespace test_allocator

// ----- streams -----------------------------------------------------------

StreamHandle NewRecord() {
    // Allocated through the layer's allocation path, so the test allocator counts it and can
    // refuse it; a refusal gives a null handle.
    void* memory = gzip_detail::Allocate(sizeof(GzipStream));
    return StreamHandle(memory != nullptr ? new (memory) GzipStream{} : nullptr);
}

StreamHandle OpenReader(FakeReader& reader) {
    return StreamHandle(
        GzipStreamOpen("", "rb", nullptr, reader.Handle(), kReaderInterface, nullptr, nullptr, true));
}

StreamHandle OpenWriter(FakeWriter& writer, bool includeHeader, bool reportFailures) {
    return StreamHandle(GzipStreamOpen("", "wb", writer.Handle(), nullptr, nullptr, FakeWriter::WriteRoutine(),
                                       reportFailures ? FakeWriter::LastErrorRoutineOf() : nullptr,
                                       includeHeader));
}

StreamHandle OpenFile(const std::filesystem::path& path, const char* mode) {
    return StreamHandle(GzipStreamOpen(path.string().c_str(), mode, nullptr, nullptr, nullptr, nullptr, nullptr, true));
}

Bytes ReadAll(GzipStream* stream, uint32_t chunk) {
    Bytes all;
    Bytes buffer(chunk);
    for (;;) {
        // Stops at the first result of 0 or less, so the end and an error both end the loop.
        const int32_t produced = GzipStreamRead(stream, buffer.data(), chunk);
        if (produced <= 0) break;
        all.insert(all.end(), buffer.begin(), buffer.begin() + produced);
    }
    return all;
}

ClosedMember FlushAndClose(StreamHandle& stream) {
    ClosedMember closed;
    // Flushes before closing. release() hands the stream to GzipStreamClose, so the handle does
    // not release it again.
    GzipStreamFlush(stream.get(), Z_FULL_FLUSH);
    closed.result = GzipStreamClose(stream.release(), &closed.uncompressedSize, &closed.compressedSize, &closed.crc);
    return closed;
}

// ----- gzip data ---------------------------------------------------------

Bytes RawDeflate(const Bytes& data, int level) {
    z_stream zstream{};
    // windowBits of -15 gives raw deflate with no zlib header or trailer, ready to sit between a
    // gzip header and trailer.
    EXPECT_EQ(deflateInit2_(&zstream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                            static_cast<int>(sizeof(z_stream))),
              Z_OK);
    // deflateBound covers the worst case for one Z_FINISH call; the output is trimmed to total_out
    // afterward.
    Bytes out(deflateBound(&zstream, static_cast<uLong>(data.size())) + 16);
    zstream.next_in = const_cast<Bytef*>(data.data());
    zstream.avail_in = static_cast<uInt>(data.size());
    zstream.next_out = out.data();
    zstream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zstream, Z_FINISH), Z_STREAM_END);
    out.resize(zstream.total_out);
    deflateEnd(&zstream);
    return out;
}

Bytes Trailer(uint32_t crc, uint32_t length) {
    Bytes bytes;
    // CRC then length, each as four little-endian bytes, in the order of the gzip trailer.
    for (const uint32_t value : {crc, length}) {
        for (unsigned shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<unsigned char>(value >> shift));
    }
    return bytes;
}

Bytes Member(const Bytes& data) {
    // One complete member: the fixed header, the raw deflate data, then the trailer for `data`.
    return Concat({kPlainHeader, RawDeflate(data), Trailer(Crc32(data), static_cast<uint32_t>(data.size()))});
}

// ----- files -------------------------------------------------------------

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    // The file is truncated and written in binary, so bytes go out unchanged.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace gzip_test
