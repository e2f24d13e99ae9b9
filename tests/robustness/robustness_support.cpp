/*
 * Builds the inputs and scripted host objects that the robustness tests use, and zlib-based checks
 * for their output. Seeded generators make repeatable text-like or random data, and AppendMember
 * wraps such data in gzip members while recording where each part starts. InflateGzip and
 * InflateRaw decode what a stream wrote. PluginTest::SetUp defines ScriptedReader and
 * ScriptedWriter, whose methods find their per-object script by handle in readers_ or writers_, so
 * NewReader and NewWriter register a script right after creating each object. EndCase audits the
 * host and drops every script, so objects of a case must be released before it.
 */
#include "robustness_support.h"

#include <zlib.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace robustness {

using standin::Self;
using standin::StringRef;

namespace {

// Negative window bits select raw deflate with no header or trailer; adding 16 to 15 selects gzip
// wrapping.
constexpr int kRawWindowBits = -15;
constexpr int kGzipWindowBits = 16 + 15;
// ReadToEnd stops and flags a runaway once more than 4 MiB have been delivered.
constexpr std::size_t kReadLimit = std::size_t{4} << 20;  // far more than any case here delivers

struct Lcg {
    uint32_t state;
    // Next returns the top 24 bits of the state, so one seed always yields the same sequence.
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

void AppendLittleEndian32(std::string& out, uint32_t value) {
    // Writes the low byte first, as gzip stores its CRC and length: 0x12345678 becomes 78 56 34
    // 12.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFFu));
}

std::string RawDeflate(std::string_view data) {
    z_stream stream{};
    if (deflateInit2_(&stream, 6, Z_DEFLATED, kRawWindowBits, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                      static_cast<int>(sizeof(z_stream))) != Z_OK) {
        throw std::runtime_error("deflateInit2_ failed");
    }
    // deflateBound sizes the output for the whole input, so the single Z_FINISH call must reach
    // Z_STREAM_END or the helper throws.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // Trims to the bytes actually produced before the stream is released.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    return out;
}

}  // namespace

// Inflates gzip data member after member.
Inflated InflateGzip(std::string_view compressed) {
    // complete is set only when a member ends exactly at the end of the input. Any other stop,
    // such as a data error or input that runs out mid-member, leaves it false while keeping the
    // bytes inflated so far.
    Inflated result;
    z_stream stream{};
    if (inflateInit2_(&stream, kGzipWindowBits, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK) {
        throw std::runtime_error("inflateInit2_ failed");
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    char piece[4096];
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(piece);
        stream.avail_out = sizeof piece;
        const int code = inflate(&stream, Z_NO_FLUSH);
        result.bytes.append(piece, sizeof piece - stream.avail_out);
        if (code == Z_STREAM_END) {
            // Further members may follow.
            if (stream.avail_in == 0) {
                result.complete = true;
                break;
            }
            // Bytes left after a member's end are taken as a further member, so concatenated
            // members inflate as one.
            inflateReset(&stream);
            continue;
        }
        // Once input runs out before a member ends, inflate reports a buffer error rather than
        // Z_OK, so truncated data stops here instead of looping.
        if (code != Z_OK) break;
    }
    inflateEnd(&stream);
    return result;
}

RawInflated InflateRaw(std::string_view compressed) {
    RawInflated result;
    z_stream stream{};
    if (inflateInit2_(&stream, kRawWindowBits, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK) {
        throw std::runtime_error("inflateInit2_ failed");
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    char piece[4096];
    int code = Z_OK;
    while (code == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(piece);
        stream.avail_out = sizeof piece;
        code = inflate(&stream, Z_NO_FLUSH);
        result.bytes.append(piece, sizeof piece - stream.avail_out);
    }
    // ended tells whether the final deflate block was reached; consumed counts the input bytes
    // used, so any bytes after the raw stream are excluded.
    result.ended = code == Z_STREAM_END;
    result.consumed = compressed.size() - stream.avail_in;
    inflateEnd(&stream);
    return result;
}

std::string MixedData(std::size_t size, uint32_t seed) {
    static const char* const kWords[] = {"stream ", "member ", "deflate ", "the ", "of ", "header\n", "0123 "};
    Lcg random{seed};
    std::string out;
    while (out.size() < size) {
        // About one step in five adds a random byte and the rest add a word, giving compressible
        // text with some binary mixed in.
        if (random.Next() % 5 == 0) {
            out.push_back(static_cast<char>(random.Next() & 0xFFu));
        } else {
            out += kWords[random.Next() % std::size(kWords)];
        }
    }
    // The last word can overshoot, so the result is cut to exactly size bytes.
    out.resize(size);
    return out;
}

std::string NoiseData(std::size_t size, uint32_t seed) {
    Lcg random{seed};
    std::string out(size, '\0');
    // Every byte is random, so deflate gains little on this data.
    for (char& byte : out) byte = static_cast<char>(random.Next() & 0xFFu);
    return out;
}

uint32_t Crc32(std::string_view data) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string GzipData::DataBefore(std::size_t index) const {
    std::string out;
    // An index past the last member yields the data of every member.
    for (std::size_t i = 0; i < index && i < members.size(); ++i) out += members[i].data;
    return out;
}

void AppendMember(GzipData& stream, std::string_view data, HeaderKind header) {
    MemberLayout layout;
    // start, dataStart, crcStart and end are absolute offsets in stream.bytes, while the recorded
    // ranges are relative to the member's start.
    layout.start = stream.bytes.size();
    layout.data = std::string(data);
    std::string& out = stream.bytes;
    if (header == HeaderKind::Plain) {
        out += std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    } else {
        // FHCRC, FEXTRA, FNAME and FCOMMENT, with a time stamp.
        out += std::string("\x1F\x8B\x08\x1E\x12\x34\x56\x78\x02\x03", 10);
        out += std::string("\x05\x00", 2);
        // After the 10 fixed bytes and the 2-byte length, the 5 extra bytes lie at 12 to 17 of the
        // member.
        layout.inertHeaderRanges.push_back({12, 17});
        out += "EXTRA";
        // The name's 8 characters lie at 17 to 25, and its zero byte is outside the range; the
        // comment's one character then lies at 26 to 27.
        layout.textRanges.push_back({out.size() - layout.start, out.size() - layout.start + 8});
        out += std::string("name.txt\0", 9);
        layout.textRanges.push_back({out.size() - layout.start, out.size() - layout.start + 1});
        out += std::string("c\0", 2);
        layout.inertHeaderRanges.push_back({out.size() - layout.start, out.size() - layout.start + 2});
        out += std::string("\xAB\xCD", 2);
    }
    // This gives start + 10 for a plain header and start + 30 for the extended one.
    layout.dataStart = out.size();
    out += RawDeflate(data);
    layout.crcStart = out.size();
    AppendLittleEndian32(out, Crc32(data));
    // The stored length is the size cut to 32 bits, and end comes 8 bytes after crcStart.
    AppendLittleEndian32(out, static_cast<uint32_t>(data.size()));
    layout.end = out.size();
    stream.members.push_back(std::move(layout));
}


// ----- fixture ------------------------------------------------------------------

void PluginTest::SetUp() {
    HostTest::SetUp();
    host().Load(TARN_VOSK_STREAMS_PATH);
    host().Load(TARN_ZSTREAM_PATH);

    host().DefineClass("ScriptedReader", "IBinaryStreamReader")
        .Method("Read(count as Integer) as String",
                [this](Self self, int32_t count) -> StringRef {
                    // at() throws for an object without a script, for example one still used after
                    // EndCase.
                    ReaderScript& script = *readers_.at(self.object);
                    ++script.readCalls;
                    // readCalls is raised first, so the first Read is call 1.
                    const bool failing = script.readCalls == script.failAtCall;
                    // The error holds only for the failing call; the next Read clears it, so
                    // LastError reflects only the latest Read.
                    script.currentError = failing ? script.failError : 0;
                    // With keepBytesOnFailure the failing call still serves its bytes alongside
                    // the error.
                    if (failing && !script.keepBytesOnFailure) return StringRef();
                    const std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 0;
                    const std::size_t left = script.data.size() - script.position;
                    std::size_t served = std::min(wanted, script.chunk);
                    // Example: count 7, chunk 16, extra 100, 50 bytes left gives min(7, 16) = 7,
                    // then min(50, 107) = 50. A count of zero or less serves only the extra bytes.
                    served = std::min(left, served + script.extraBytes);
                    const std::string piece = script.data.substr(script.position, served);
                    script.position += served;
                    return host().NewString(piece);
                })
        .Method("EOF() as Boolean",
                [this](Self self) {
                    const ReaderScript& script = *readers_.at(self.object);
                    return script.position >= script.data.size();
                })
        .Method("LastError() as Integer", [this](Self self) { return readers_.at(self.object)->currentError; });

    host().DefineClass("ScriptedWriter", "IBinaryStreamWriter")
        .Method("Write(data as String)",
                [this](Self self, std::string data) {
                    WriterScript& script = *writers_.at(self.object);
                    // The call number comes from the log, which records every call, failed or not.
                    const int call = static_cast<int>(script.calls.size()) + 1;
                    // failAtCall 0 disables failures; with failFromThenOn each call from
                    // failAtCall onward fails.
                    const bool failing = script.failAtCall != 0 &&
                                         (call == script.failAtCall || (script.failFromThenOn && call > script.failAtCall));
                    script.calls.push_back({script.phase, data.size(), failing});
                    // A failing call reports 28 and keeps none of its data, so bytes holds only
                    // what was accepted.
                    script.currentError = failing ? 28 : 0;
                    if (!failing) script.bytes += data;
                })
        .Method("LastError() as Integer", [this](Self self) { return writers_.at(self.object)->currentError; });
}

ObjectRef PluginTest::NewReader(ReaderScript script) {
    ObjectRef reader = host().New("ScriptedReader");
    // A reused handle replaces the earlier script.
    readers_[reader.Handle()] = std::make_shared<ReaderScript>(std::move(script));
    return reader;
}

ObjectRef PluginTest::NewWriter(WriterScript script) {
    ObjectRef writer = host().New("ScriptedWriter");
    writers_[writer.Handle()] = std::make_shared<WriterScript>(std::move(script));
    return writer;
}

ObjectRef PluginTest::NewZStreamReader(const ObjectRef& reader) {
    ObjectRef object = host().New("ZStreamReader");
    object.CallDeclared("Constructor(reader as IBinaryStreamReader)", reader);
    return object;
}

ObjectRef PluginTest::NewZStreamWriter(const ObjectRef& writer) {
    ObjectRef object = host().New("ZStreamWriter");
    object.CallDeclared("Constructor(writer as IBinaryStreamWriter)", writer);
    return object;
}

void PluginTest::EndCase(const std::string& context) {
    const std::vector<std::string> issues = host().Audit();
    std::string report;
    for (const std::string& issue : issues) report += "\n  " + issue;
    EXPECT_TRUE(issues.empty()) << context << ": the host is not balanced:" << report;
    // Violations are cleared so one case's issues are not reported again by the next.
    host().ClearViolations();
    // Scripts of objects that are gone can no longer be reached.
    readers_.clear();
    writers_.clear();
}

ReadOutcome ReadToEnd(const ObjectRef& zstreamReader, int32_t count) {
    ReadOutcome outcome;
    for (;;) {
        const StringRef piece = zstreamReader.Call("Read", count).AsString();
        // An empty piece ends the loop, whether the stream reached its end or failed.
        if (piece.Length() == 0) break;
        // A piece longer than count is flagged as overlong.
        if (piece.Length() > count) outcome.overlong = true;
        outcome.delivered += piece.Str();
        if (outcome.delivered.size() > kReadLimit) {
            outcome.runaway = true;
            break;
        }
    }
    // The error, Position and EOF are read once, after the last Read.
    outcome.lastError = zstreamReader.Call("LastError").AsInteger();
    outcome.position = zstreamReader.Get("Position").AsInteger();
    outcome.endOfFile = zstreamReader.Call("EOF").AsBoolean();
    return outcome;
}

}  // namespace robustness
