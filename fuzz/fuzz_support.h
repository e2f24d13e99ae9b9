// What the fuzz targets share: the check that stops a run on a broken
// invariant, a reader of the fuzzer's bytes, a minimal host for the gzip
// layer's object procedures (Strings it builds and counts, scripted reader
// and writer objects), and an independent reading of gzip data with zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gzip_stream.h"
#include "plugin_abi.h"

namespace fuzz {

// Stops the run when an invariant does not hold; `what` names it on stderr
// before the trap, so that the crash report says which one.
void Require(bool condition, const char* what);

// Takes the fuzzer's bytes in order; past the end every value reads as 0.
class ByteReader {
public:
    ByteReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    std::size_t Left() const { return at_ < size_ ? size_ - at_ : 0; }
    uint8_t Byte();
    uint16_t Word();     // 2 bytes, least significant first
    int32_t Integer();   // 4 bytes, least significant first
    // Up to `count` bytes, fewer when the input ends.
    std::vector<uint8_t> Bytes(std::size_t count);

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Where the targets put their files: $TMPDIR, else /tmp.
std::string TemporaryDirectory();

// A stream of the gzip layer, freed when its handle goes.
struct StreamFreer {
    void operator()(GzipStream* stream) const { GzipStreamFree(stream); }
};
using StreamHandle = std::unique_ptr<GzipStream, StreamFreer>;

// ----- a minimal host for the gzip layer ------------------------------------

// Installs the host's resolver into the gzip layer's callback table (once).
void InstallFakeHost();
// Strings built through REALBuildString and not yet released.
int LiveStrings();
HostString MakeString(const uint8_t* bytes, int32_t count);
void ReleaseString(HostString string);

// A reader object: each Read follows the next step of `plan` (cycling), or
// gives what was asked when there is no plan.
struct ScriptedReader {
    enum class Kind : uint8_t {
        Normal,       // at most the step's size, never more than asked
        Longer,       // the step's size more than asked
        Fail,         // nothing, and LastError non-zero
        FailWithBytes // the bytes as Normal, and LastError non-zero
    };
    struct Step {
        Kind kind;
        std::size_t size;  // 0: as many as asked
    };

    std::vector<uint8_t> source;
    std::vector<Step> plan;
    std::size_t position = 0;  // next source byte
    std::size_t calls = 0;
    int32_t error = 0;         // what LastError answers
    bool failed = false;       // a Read failed without bytes

    HostObject Handle() { return reinterpret_cast<HostObject>(this); }
};

// A writer object that records what it was given; the Writes numbered in
// `failingCalls` (1-based) keep nothing and make LastError non-zero.
struct RecordingWriter {
    std::vector<uint32_t> failingCalls;
    std::string bytes;
    uint32_t calls = 0;
    int32_t error = 0;
    bool failed = false;  // some Write failed
    std::vector<uint32_t> failedCalls;  // the Writes that failed, in order

    HostObject Handle() { return reinterpret_cast<HostObject>(this); }
};

using ReadRoutineFn = HostString(HostObject reader, int32_t count);
using LastErrorRoutineFn = int32_t(HostObject object);
using WriteRoutineFn = void(HostObject writer, HostString data);

// The routines that the fake host's GetInterfaceRoutine hands out for
// "Read" and "LastError" (the reader), and the writer's two.
ReadRoutineFn ReaderRead;
LastErrorRoutineFn ReaderLastError;
WriteRoutineFn WriterWrite;
LastErrorRoutineFn WriterLastError;

// ----- an independent reading of gzip data -----------------------------------

// How reading a whole source ends: the stream status the gzip layer must
// arrive at once it has read everything.
enum class Ending : int32_t {
    End = 1,           // complete members, nothing after them
    PassThrough = 0,   // bytes without the gzip magic, handed on unchanged
    DataError = -3,    // a bad header, bad deflate data, a wrong or cut CRC
    Truncated = -5,    // the source ends inside deflate data
};

struct Reference {
    std::string bytes;                  // everything reading delivers
    Ending ending = Ending::End;
    bool passThroughFromStart = false;  // the source has no gzip magic at its start
};

// Reads the whole source at once with zlib: members with each CRC-32
// checked, and bytes without the gzip magic after them handed on.
Reference ReadReference(const uint8_t* source, std::size_t size);

// Everything zlib decompresses from one gzip member (windowBits 16 + 15) or
// from raw deflate data (-15); `complete` only for a clean end.
struct Decompressed {
    std::string bytes;
    bool complete = false;
};
Decompressed Decompress(const std::string& compressed, int windowBits);

}  // namespace fuzz
