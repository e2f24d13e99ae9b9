// Writing at the gzip layer into a writer object that records every Write.
// The script makes writes of chosen sizes and contents, flushes with every
// flush mode that leaves the stream open, forward seeks (zero fill), refused
// seeks and position queries, optionally with the writer failing at chosen
// calls. While the writer works, every write is taken whole, every position
// is the count of bytes taken, and data flushed so far decompresses to what
// was written. Unless a call reported a failure, the closed member
// decompresses with zlib to exactly the bytes written plus the zero fill,
// with the sizes and CRC-32 reported to match.
//
// Input: flags (1 byte: bit 0 = no header and trailer, bit 1 = failing
// writer, bits 2-4 = the mode text), with a failing writer a count byte and
// that many call numbers (2 bytes each), then operations.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "gzip_stream.h"

namespace {

using fuzz::Require;

constexpr std::size_t kMostData = std::size_t{256} << 10;  // some sixteen full buffers of noise; keeps runs quick
constexpr std::size_t kMostCheckedFlush = std::size_t{64} << 10;
// The stream objects use "wb"; the others choose levels and strategies.
constexpr const char* kModes[] = {"wb", "wb0", "wb1", "wb6", "wb9", "wbf", "wbh", "w9h"};
constexpr int kFlushModes[] = {Z_NO_FLUSH, Z_PARTIAL_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK};
const std::string kHeader("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x0B", 10);
const std::string kFinishedEnd("\x00\x00\xFF\xFF\x03\x00", 6);

// The bytes of one write: taken from the input, zeros, noise or a pattern.
std::string MakeData(uint8_t kind, std::size_t length, const uint8_t* input, std::size_t inputSize) {
    std::string out(length, '\0');
    uint32_t state = static_cast<uint32_t>(length) * 2654435761u + kind;
    for (std::size_t i = 0; i < length; ++i) {
        switch (kind % 4) {
        case 0: out[i] = inputSize > 0 ? static_cast<char>(input[i % inputSize]) : 'x'; break;
        case 1: break;
        case 2:
            state = state * 1664525u + 1013904223u;
            out[i] = static_cast<char>(state >> 24);
            break;
        case 3: out[i] = static_cast<char>('a' + i % (static_cast<std::size_t>(kind >> 2) + 1)); break;
        }
    }
    return out;
}

uint32_t Crc32(const std::string& data) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

uint32_t LittleEndianAt(const std::string& bytes, std::size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::InstallFakeHost();
    fuzz::ByteReader input(data, size);
    const uint8_t flags = input.Byte();
    const bool omitHeader = (flags & 1u) != 0;
    const bool failingWriter = (flags & 2u) != 0;
    const char* mode = kModes[(flags >> 2) & 7u];
    // How the data ends (the full flush, then an empty final block of fixed
    // codes) is fixed for the default level and strategy only.
    const bool defaultSettings = std::strcmp(mode, "wb") == 0;

    fuzz::RecordingWriter writer;
    if (failingWriter) {
        const uint8_t count = input.Byte();
        for (uint8_t i = 0; i < count; ++i) writer.failingCalls.push_back(input.Word() % 64u + 1u);
    }

    std::string expected;   // everything taken, the zero fill included
    GzipStream* opened = GzipStreamOpen("", mode, writer.Handle(), nullptr, nullptr, &fuzz::WriterWrite,
                                        &fuzz::WriterLastError, !omitHeader);
    Require(opened != nullptr, "a write stream opens");
    fuzz::StreamHandle stream(opened);
    Require(GzipStreamTell(stream.get()) == 0, "a new write stream stands at 0");
    const std::size_t headerSize = omitHeader ? 0 : kHeader.size();
    bool failureReported = false;  // some call gave the caller a sign of the sink's failure

    while (!input.Empty()) {
        const uint8_t operation = input.Byte();
        const bool working = !writer.failed;
        switch (operation % 6) {
        case 0: {  // write
            const uint8_t kind = input.Byte();
            const std::size_t length = input.Word();
            if (expected.size() + length > kMostData) break;
            const std::string bytes = MakeData(kind, length, data, size);
            const int32_t taken = GzipStreamWrite(stream.get(), bytes.data(), static_cast<uint32_t>(length));
            Require(taken >= 0 && static_cast<std::size_t>(taken) <= length, "a write takes 0 to count bytes");
            if (static_cast<std::size_t>(taken) < length) failureReported = true;
            if (!writer.failed) {
                Require(static_cast<std::size_t>(taken) == length, "a working sink takes every byte");
                Require(length == 0 || stream->status == Z_OK, "a write to a working sink leaves status 0");
            }
            expected.append(bytes, 0, static_cast<std::size_t>(taken));
            break;
        }
        case 1: {  // flush
            const int flush = kFlushModes[input.Byte() % std::size(kFlushModes)];
            const int32_t result = GzipStreamFlush(stream.get(), flush);
            if (result == Z_ERRNO) failureReported = true;
            if (writer.failed) {
                Require(result == 0 || result == Z_ERRNO || result == Z_BUF_ERROR, "a flush gives 0, -1 or -5");
                break;
            }
            // Nothing new for a flush without a flush mode is zlib's -5.
            Require(result == 0 || (flush == Z_NO_FLUSH && result == Z_BUF_ERROR), "a flush to a working sink succeeds");
            if (flush != Z_NO_FLUSH && flush != Z_BLOCK && writer.bytes.size() < kMostCheckedFlush) {
                const fuzz::Decompressed sofar = fuzz::Decompress(writer.bytes.substr(headerSize), -15);
                Require(sofar.bytes == expected, "everything written so far has reached the sink");
            }
            break;
        }
        case 2: {  // forward seek from the current position
            const uint8_t scale = input.Byte();
            const std::size_t distance = static_cast<std::size_t>(input.Word()) << (scale % 4);
            if (expected.size() + distance > kMostData) break;
            const int32_t reached = GzipStreamSeek(stream.get(), static_cast<int32_t>(distance), SEEK_CUR);
            if (reached == -1) failureReported = true;
            if (working && !writer.failed) {
                Require(reached == static_cast<int32_t>(expected.size() + distance), "a forward seek reaches its target");
                expected.append(distance, '\0');
            } else {
                // The zeros taken before the sink failed stay part of the data;
                // the position shows how many once the stream reports it again.
                Require(reached == -1 || reached >= static_cast<int32_t>(expected.size()), "a seek gives -1 or the position");
            }
            break;
        }
        case 3: {  // seek to a position before the current one
            const int32_t back = static_cast<int32_t>(input.Word()) + 1;
            const int32_t target = static_cast<int32_t>(expected.size()) - back;
            Require(GzipStreamSeek(stream.get(), target, SEEK_SET) == -1, "a write stream refuses to move back");
            break;
        }
        case 4: break;  // the position is checked after every operation
        case 5:
            Require(GzipStreamSeek(stream.get(), 0, SEEK_END) == -1, "a seek from the end is refused");
            Require(GzipStreamAtEnd(stream.get()) == 0, "a write stream is never at its end");
            break;
        }
        const int32_t now = GzipStreamTell(stream.get());
        if (!writer.failed) {
            Require(now == static_cast<int32_t>(expected.size()), "the position is the count of bytes taken");
        } else if (now < 0) {
            Require(stream->status == Z_ERRNO, "the position is unknown only while the sink has failed");
        } else {
            Require(now >= static_cast<int32_t>(expected.size()), "a write stream never moves back");
            expected.resize(static_cast<std::size_t>(now), '\0');
        }
    }

    // As the stream objects close: a full flush, then the finish.
    // A failed full flush is not reported: the finish offers its bytes again.
    const bool fullyFlushed = GzipStreamFlush(stream.get(), Z_FULL_FLUSH) == Z_OK;
    uint32_t uncompressedSize = 0;
    uint32_t compressedSize = 0;
    uint32_t crc = 0;
    const int32_t closed = GzipStreamClose(stream.release(), &uncompressedSize, &compressedSize, &crc);
    Require(fuzz::LiveStrings() == 0, "every String is released");

    Require(closed == 0 || (writer.failed && closed == Z_ERRNO), "a close gives 0, or -1 after a failed Write");
    // A failed Write whose bytes were offered again loses nothing. Unless a
    // call reported the failure, the member must be whole; only the header's
    // write is never looked at.
    const bool headerFailed = !omitHeader && !writer.failedCalls.empty() && writer.failedCalls[0] == 1;
    if (failureReported || closed != 0 || headerFailed) return 0;
    Require(uncompressedSize == expected.size(), "the uncompressed size counts the bytes taken");
    Require(crc == Crc32(expected), "the CRC is that of the bytes taken");
    const std::string& output = writer.bytes;
    if (omitHeader) {
        Require(compressedSize == output.size(), "without framing every byte is deflate data");
        const fuzz::Decompressed raw = fuzz::Decompress(output, -15);
        Require(raw.complete && raw.bytes == expected, "the raw deflate data decompresses to the bytes written");
        Require(!defaultSettings || !fullyFlushed || (output.size() >= 6 && output.compare(output.size() - 6, 6, kFinishedEnd) == 0),
                "the data ends with the full flush and the final block");
        return 0;
    }
    Require(compressedSize + 18 == output.size(), "the compressed size leaves out header and trailer");
    Require(output.compare(0, kHeader.size(), kHeader) == 0, "the member begins with the fixed header");
    Require(!defaultSettings || !fullyFlushed || output.compare(output.size() - 14, 6, kFinishedEnd) == 0,
            "the data ends with the full flush and the final block");
    Require(LittleEndianAt(output, output.size() - 8) == crc, "the trailer holds the CRC");
    Require(LittleEndianAt(output, output.size() - 4) == static_cast<uint32_t>(expected.size()), "the trailer holds the length");
    const fuzz::Decompressed member = fuzz::Decompress(output, 16 + 15);
    Require(member.complete && member.bytes == expected, "the member decompresses to the bytes written");
    return 0;
}
