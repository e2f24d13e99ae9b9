/*
 * Supplies the fixture and data helpers that the ZStream tests share. zlib is the reference for
 * gzip and raw deflate data, with a check that all input was consumed, and the file helpers are
 * byte-exact. StartPlugins must run first: it starts the host, loads the interface library if
 * asked, then the ZStream library, then defines the scripted host classes. Those classes' methods
 * keep per-object state in maps keyed by object handle. NewReader, NewWriter and NewBlockWriter
 * add the entries, and ScriptOf, LogOf and BlockLogOf throw through at() for any object those
 * helpers did not make.
 */
#include "zstream_test_support.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace zstream_test {

// ----- data ---------------------------------------------------------------

uint32_t Crc32(std::string_view data) {
    const auto* bytes = reinterpret_cast<const Bytef*>(data.data());
    // Starting from 0 gives the standard CRC-32 of the bytes. The size is narrowed to uInt.
    return static_cast<uint32_t>(crc32(0, bytes, static_cast<uInt>(data.size())));
}

std::string TextData(std::size_t size) {
    // The running counter after each phrase makes the text compressible without being purely
    // periodic. For size 0 the loop never runs and the result is empty.
    static const std::string kWords = "gzip members carry raw deflate data between a header and a trailer. ";
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0; text.size() < size; ++i) {
        text += kWords;
        text += std::to_string(i);
    }
    // The last phrase usually overshoots, so the text is cut back to exactly size bytes.
    text.resize(size);
    return text;
}

std::string NoiseData(std::size_t size, uint32_t seed) {
    // A fixed seed gives the same bytes on every run. Each draw contributes its low 8 bits, giving
    // data that deflate cannot shrink.
    std::mt19937 generator(seed);
    std::string noise(size, '\0');
    for (char& byte : noise) byte = static_cast<char>(generator() & 0xFFu);
    return noise;
}

std::string LittleEndian32(uint32_t value) {
    std::string bytes(4, '\0');
    // Lowest byte first: 0x01020304 becomes the bytes 04 03 02 01, as in a gzip trailer.
    for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFFu);
    return bytes;
}

namespace {

// Adding 16 to 15 window bits makes zlib write and expect the gzip header and trailer. Negative
// bits mean raw deflate with neither.
constexpr int kGzipWindowBits = 16 + 15;
constexpr int kRawWindowBits = -15;

// Requires a non-empty string; every caller passes a buffer of at least 16384 bytes.
Bytef* Writable(std::string& text) { return reinterpret_cast<Bytef*>(&text[0]); }
Bytef* Input(std::string_view text) {
    // inflate and deflate only read their input; zlib's header declares it writable.
    return const_cast<Bytef*>(reinterpret_cast<const Bytef*>(text.data()));
}

// Inflates everything with the window bits; gzip input may hold several members.
std::optional<std::string> Inflate(std::string_view compressed, int windowBits) {
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK) return std::nullopt;
    std::string output;
    std::string chunk(16384, '\0');
    stream.next_in = Input(compressed);
    stream.avail_in = static_cast<uInt>(compressed.size());
    bool complete = false;
    for (;;) {
        stream.next_out = Writable(chunk);
        stream.avail_out = static_cast<uInt>(chunk.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        // Each pass starts with an empty chunk, so only the bytes produced by this call are
        // appended.
        output.append(chunk.data(), chunk.size() - stream.avail_out);
        if (status == Z_STREAM_END) {
            complete = true;
            // A gzip stream with input left after a member's end is reset and inflated as a
            // further member. Trailing bytes that are not a valid member then end in an error and
            // give nullopt.
            if (windowBits > 0 && stream.avail_in > 0) {
                inflateReset(&stream);  // a further member
                complete = false;
                continue;
            }
            break;
        }
        // Truncated input ends here with Z_BUF_ERROR, leaving complete false.
        if (status != Z_OK) break;
    }
    // In raw mode any bytes after the stream's end leave input unconsumed, so the result is
    // nullopt.
    const bool consumedAll = stream.avail_in == 0;
    inflateEnd(&stream);
    if (!complete || !consumedAll) return std::nullopt;
    return output;
}

}  // namespace

std::string Gzip(std::string_view data) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // The 32-byte margin over deflateBound lets one Z_FINISH call finish. If it does not, the call
    // throws at the status check.
    std::string output(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
    stream.next_in = Input(data);
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = Writable(output);
    stream.avail_out = static_cast<uInt>(output.size());
    const int status = deflate(&stream, Z_FINISH);
    output.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    return output;
}

std::optional<std::string> Gunzip(std::string_view compressed) { return Inflate(compressed, kGzipWindowBits); }

std::optional<std::string> RawInflate(std::string_view compressed) { return Inflate(compressed, kRawWindowBits); }

// ----- files --------------------------------------------------------------

std::string ReadFile(const std::string& path) {
    // A missing file reads as an empty string.
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// ----- fixture ------------------------------------------------------------

void ZStreamTest::StartPlugins(Settings settings, bool withInterfaces) {
    StartHost(std::move(settings));
    LoadPlugins(withInterfaces);
}

void ZStreamTest::LoadPlugins(bool withInterfaces) {
    // The maps are emptied so that handles from an earlier load do not keep stale entries.
    readers_.clear();
    writers_.clear();
    blockWriters_.clear();
    // The interface library loads before ZStream, which looks up the interface routines; without
    // it the object constructors fail with error 1.
    if (withInterfaces) host().Load(TARN_VOSK_STREAMS_PATH);
    zstreamLibrary_ = host().Load(TARN_ZSTREAM_PATH);
    DefineScriptedClasses();
}

void ZStreamTest::DefineScriptedClasses() {
    using standin::Self;
    host().DefineClass("TestReader", "IStreamReader,IBinaryStreamReader")
        .Method("Read(count as Integer) as String",
                [this](Self self, int32_t count) {
                    ReaderScript& script = *readers_.at(self.object);
                    ++script.readCalls;
                    // failFromCall 0 disables failure. Otherwise every call from that number on
                    // fails: with 3, calls 1 and 2 serve data and later calls return an empty
                    // string with failError.
                    if (script.failFromCall != 0 && script.readCalls >= script.failFromCall) {
                        script.currentError = script.failError;
                        return std::string();
                    }
                    script.currentError = 0;
                    const std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 0;
                    // Serves the smallest of the request, the chunk and what remains. For example,
                    // 2000 bytes with chunk 100 and Read(16384) give 100 bytes, and a negative
                    // count gives none.
                    const std::size_t served =
                        std::min({wanted, script.chunk, script.data.size() - script.position});
                    std::string piece = script.data.substr(script.position, served);
                    script.position += served;
                    return piece;
                })
        .Method("LastError() as Integer",
                [this](Self self) {
                    ReaderScript& script = *readers_.at(self.object);
                    ++script.lastErrorCalls;
                    return script.currentError;
                })
        .Method("EOF() as Boolean", [this](Self self) {
            const ReaderScript& script = *readers_.at(self.object);
            return script.position == script.data.size();
        });
    host().DefineClass("TestWriter", "IStreamWriter,IBinaryStreamWriter")
        .Method("Write(data as String)",
                [this](Self self, std::string data) {
                    WriterLog& log = *writers_.at(self.object);
                    log.writes.push_back(data);
                    // failingCalls holds 1-based call numbers. A failing write is still logged in
                    // writes but adds nothing to bytes and sets error 1.
                    const bool fails = log.failingCalls.count(static_cast<int>(log.writes.size())) != 0;
                    log.currentError = fails ? 1 : 0;
                    if (!fails) log.bytes += data;
                })
        .Method("LastError() as Integer", [this](Self self) { return writers_.at(self.object)->currentError; });
    host().DefineClass("TestBlockWriter", "IBlockWriter")
        .Method("WriteBlock(count as Integer)",
                [this](Self self, int32_t count) { blockWriters_.at(self.object)->counts.push_back(count); })
        .Method("LastError() as Integer", [] { return 0; });
    // MutedWriter and MutedBlockWriter define only LastError, so a lookup of their Write or
    // WriteBlock routine finds nothing.
    host().DefineClass("MutedWriter", "IStreamWriter,IBinaryStreamWriter")
        .Method("LastError() as Integer", [] { return 0; });
    host().DefineClass("MutedBlockWriter", "IBlockWriter").Method("LastError() as Integer", [] { return 0; });
}

ObjectRef ZStreamTest::NewReader(std::string data, std::size_t chunk) {
    ObjectRef reader = host().New("TestReader");
    auto script = std::make_shared<ReaderScript>();
    script->data = std::move(data);
    script->chunk = chunk;
    readers_[reader.Handle()] = script;
    return reader;
}

ObjectRef ZStreamTest::NewWriter() {
    ObjectRef writer = host().New("TestWriter");
    writers_[writer.Handle()] = std::make_shared<WriterLog>();
    return writer;
}

ObjectRef ZStreamTest::NewBlockWriter() {
    ObjectRef writer = host().New("TestBlockWriter");
    blockWriters_[writer.Handle()] = std::make_shared<BlockWriterLog>();
    return writer;
}

ReaderScript& ZStreamTest::ScriptOf(const ObjectRef& reader) { return *readers_.at(reader.Handle()); }

std::shared_ptr<WriterLog> ZStreamTest::LogOf(const ObjectRef& writer) { return writers_.at(writer.Handle()); }

std::shared_ptr<BlockWriterLog> ZStreamTest::BlockLogOf(const ObjectRef& writer) {
    return blockWriters_.at(writer.Handle());
}

std::size_t ZStreamTest::WriteGzipFile(const std::string& name, std::string_view data) {
    const std::string member = Gzip(data);
    WriteFile(PathOf(name), member);
    return member.size();
}

std::string ZStreamTest::ReadAll(const ObjectRef& stream, int32_t chunk) {
    std::string all;
    // Stops at the first empty piece. The cap reports a stream that never returns empty instead of
    // looping forever.
    for (int calls = 0; calls < 100000; ++calls) {
        const StringRef piece = stream.Call("Read", chunk).AsString();
        if (piece.Length() == 0) return all;
        all += piece.Str();
    }
    ADD_FAILURE() << "Read never came to an end";
    return all;
}

}  // namespace zstream_test
