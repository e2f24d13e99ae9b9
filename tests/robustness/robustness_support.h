// What the robustness tests share: gzip members built with zlib together with
// their layout, a fixture that loads both plug-ins into the stand-in host and
// defines scripted reader and writer classes whose calls can fail or
// misbehave on purpose, and a way to read a ZStreamReader to its end.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "testing/host_test.h"

namespace robustness {

using standin::ObjectRef;

// ----- data and gzip members ----------------------------------------------

// Deterministic bytes of the given size: runs of words with binary noise, so
// that deflate uses literals, matches and varied codes.
std::string MixedData(std::size_t size, uint32_t seed);
// Bytes that hardly compress.
std::string NoiseData(std::size_t size, uint32_t seed);
uint32_t Crc32(std::string_view data);

// Where the parts of one member lie in a stream of members.
struct MemberLayout {
    std::size_t start = 0;      // the member's first byte (0x1F)
    std::size_t dataStart = 0;  // the first byte of its deflate data
    std::size_t crcStart = 0;   // the first byte of its stored CRC-32
    std::size_t end = 0;        // one past its stored length
    std::string data;           // what it decompresses to

    // Header parts that a bit flip may change without harm, as offsets from
    // the member's start: extra-field payload and the header CRC-16.
    std::vector<std::pair<std::size_t, std::size_t>> inertHeaderRanges;
    // The file name's and the comment's bytes, their zero bytes left out: a
    // flip there is harmless unless it makes a byte zero.
    std::vector<std::pair<std::size_t, std::size_t>> textRanges;
};

// A stream of members and what each holds.
struct GzipData {
    std::string bytes;
    std::vector<MemberLayout> members;

    // The data of the members before `index`, in order.
    std::string DataBefore(std::size_t index) const;
    std::string AllData() const { return DataBefore(members.size()); }
};

enum class HeaderKind {
    Plain,           // the fixed 10-byte header
    EveryOptional,   // FEXTRA, FNAME, FCOMMENT and FHCRC, in that order
};

// Appends one member holding `data` (raw deflate by zlib, level 6).
void AppendMember(GzipData& stream, std::string_view data, HeaderKind header);

// Everything a gzip stream decompresses to with zlib's own gzip decoding;
// `complete` is false unless the data ended cleanly with a matching check.
struct Inflated {
    std::string bytes;
    bool complete = false;
};
Inflated InflateGzip(std::string_view compressed);

// Raw deflate data inflated up to its final block; `consumed` is where that
// block ended, `ended` whether it came.
struct RawInflated {
    std::string bytes;
    std::size_t consumed = 0;
    bool ended = false;
};
RawInflated InflateRaw(std::string_view compressed);

// ----- scripted host objects -------------------------------------------------

// What a ScriptedReader does. Each Read gives at most `chunk` bytes (plus
// `extraBytes` beyond the count asked for, as a misbehaving reader may).
struct ReaderScript {
    std::string data;
    std::size_t chunk = SIZE_MAX;
    std::size_t extraBytes = 0;      // bytes served beyond the count asked
    int failAtCall = 0;              // 1-based Read that fails; 0 never
    bool keepBytesOnFailure = false; // the failing Read still gives its bytes
    int32_t failError = 7;           // what LastError answers after a failure

    std::size_t position = 0;  // next byte to serve
    int readCalls = 0;
    int32_t currentError = 0;  // what LastError answers now
};

// What a ScriptedWriter does and what it received. A failing Write keeps
// nothing and makes LastError non-zero until the next Write.
struct WriterScript {
    int failAtCall = 0;            // 1-based Write that fails; 0 never
    bool failFromThenOn = false;   // every later Write fails too
    std::string phase;             // set by the test; recorded with each Write

    struct Call {
        std::string phase;
        std::size_t size;
        bool failed;
    };
    std::vector<Call> calls;
    std::string bytes;             // what the Writes that succeeded carried
    int32_t currentError = 0;
};

// Loads TarnVoskStreams and TarnZStream into the test's host and defines
// ScriptedReader (IBinaryStreamReader) and ScriptedWriter
// (IBinaryStreamWriter).
class PluginTest : public standin::testing::HostTest {
protected:
    void SetUp() override;

    ObjectRef NewReader(ReaderScript script);
    ObjectRef NewWriter(WriterScript script = WriterScript());
    ReaderScript& ReaderOf(const ObjectRef& reader) { return *readers_.at(reader.Handle()); }
    WriterScript& WriterOf(const ObjectRef& writer) { return *writers_.at(writer.Handle()); }

    ObjectRef NewZStreamReader(const ObjectRef& reader);
    ObjectRef NewZStreamWriter(const ObjectRef& writer);

    // Ends one case of a sweep, after its objects are gone: nothing may be
    // left alive in the host and no violation recorded.
    void EndCase(const std::string& context);

private:
    std::map<HostObject, std::shared_ptr<ReaderScript>> readers_;
    std::map<HostObject, std::shared_ptr<WriterScript>> writers_;
};

// What reading a ZStreamReader to its end gave.
struct ReadOutcome {
    std::string delivered;
    int32_t lastError = 0;      // after the last Read
    int32_t position = 0;       // Position after the last Read
    bool endOfFile = false;     // EOF() after the last Read
    bool overlong = false;      // a Read gave more than it was asked for
    bool runaway = false;       // reading did not come to an end
};

// Reads with `count` until a Read gives nothing.
ReadOutcome ReadToEnd(const ObjectRef& zstreamReader, int32_t count);

}  // namespace robustness
