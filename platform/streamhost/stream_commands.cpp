// compress, decompress and recompress. The plug-in objects reach their
// compressed file either through a FolderItem or, with --objects and always
// for '-', through a FileReader or FileWriter over the program's own byte
// source or sink; the uncompressed side is the program's own file.
//
// Every plug-in object is declared after the byte source or sink that its
// host object serves, so it is destroyed first: destruction finishes an
// unclosed write stream, which still writes through that sink.
#include "stream_commands.h"

#include <zlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "refillable_string.h"

namespace streamhost {
namespace {

using standin::Arg;
using standin::Host;
using standin::ObjectRef;
using standin::StringRef;

constexpr int32_t kChunkSize = 65536;  // bytes per Write and per Read
constexpr int32_t kBlockSize = 65536;  // size of the Buffer that recompress shares
constexpr uint64_t kGzipFraming = 18;  // 10-byte header and 8-byte trailer around the deflate data

Outcome Failed(const std::string& file, int32_t errorValue, Step step) {
    Outcome outcome;
    outcome.failure = Failure{file, errorValue, step};
    return outcome;
}

int32_t LastError(const ObjectRef& object) {
    return object.Call("LastError").AsInteger();
}

// Integer properties cross as 32-bit signed; counts and CRCs are their bit patterns.
uint32_t UnsignedProperty(const ObjectRef& object, const char* property) {
    return static_cast<uint32_t>(object.Get(property).AsInteger());
}

std::optional<uint64_t> FileSize(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(std::filesystem::path(path), error);
    if (error) return std::nullopt;
    return static_cast<uint64_t>(size);
}

bool UsesHostObject(const Options& options, const std::string& operand) {
    return options.objects || operand == kStdioOperand;
}

uint32_t AddToCrc(uint32_t crc, std::string_view bytes) {
    if (bytes.empty()) return crc;
    return static_cast<uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The compressed file as the plug-in object is given it.
struct CompressedEnd {
    std::unique_ptr<ByteSource> source;  // the program's source behind a FileReader; null otherwise
    std::unique_ptr<ByteSink> sink;      // the program's sink behind a FileWriter; null otherwise
    ObjectRef handle;                    // the FileReader, FileWriter or FolderItem
};

// Opens the compressed source for a ZStreamReader; false when the program's
// own open of the file failed.
bool OpenCompressedSource(const Options& options, Host& host, StreamObjectClasses& objects, CompressedEnd& end) {
    if (!UsesHostObject(options, options.source)) {
        end.handle = host.NewFolderItem(options.source);
        return true;
    }
    end.source = ByteSource::Open(options.source);
    if (end.source == nullptr) return false;
    end.handle = objects.NewReader(*end.source);
    return true;
}

bool OpenCompressedSink(const Options& options, Host& host, StreamObjectClasses& objects, CompressedEnd& end) {
    if (!UsesHostObject(options, options.destination)) {
        end.handle = host.NewFolderItem(options.destination);
        return true;
    }
    end.sink = ByteSink::Open(options.destination);
    if (end.sink == nullptr) return false;
    end.handle = objects.NewWriter(*end.sink);
    return true;
}

// Runs the constructor that fits the end (FolderItem or object) and whether
// a Buffer is given.
void ConstructReader(const ObjectRef& reader, const CompressedEnd& end, const ObjectRef* buffer) {
    const bool overObject = end.source != nullptr;
    std::vector<Arg> args{Arg(end.handle)};
    if (buffer != nullptr) args.emplace_back(*buffer);
    const char* declaration = nullptr;
    if (buffer == nullptr) {
        declaration = overObject ? "Constructor(reader as IBinaryStreamReader)" : "Constructor(src as FolderItem)";
    } else {
        declaration = overObject ? "Constructor(reader as IBinaryStreamReader,buffer as MemoryBlock)"
                                 : "Constructor(src as FolderItem,buffer as MemoryBlock)";
    }
    reader.CallDeclaredWith(declaration, args);
}

void ConstructWriter(const ObjectRef& writer, const CompressedEnd& end, const ObjectRef* buffer) {
    const bool overObject = end.sink != nullptr;
    std::vector<Arg> args{Arg(end.handle)};
    if (buffer != nullptr) args.emplace_back(*buffer);
    const char* declaration = nullptr;
    if (buffer == nullptr) {
        declaration = overObject ? "Constructor(writer as IBinaryStreamWriter)" : "Constructor(dst as FolderItem)";
    } else {
        declaration = overObject ? "Constructor(writer as IBinaryStreamWriter,buffer as MemoryBlock)"
                                 : "Constructor(dst as FolderItem,buffer as MemoryBlock)";
    }
    writer.CallDeclaredWith(declaration, args);
}

// Compressed bytes that went through: the program's own count over an
// object, else the file's size, else the plug-in's figure.
uint64_t CompressedBytes(const CompressedEnd& end, const std::string& path, uint64_t pluginFigure) {
    if (end.source != nullptr) return end.source->Total();
    if (end.sink != nullptr) return end.sink->Total();
    return FileSize(path).value_or(pluginFigure);
}

// A read that gave nothing without an error is the end of the data; the
// reader must then have found its source used up, or it stopped short.
bool ReaderAtEnd(const ObjectRef& reader) {
    return reader.Call("EOF").AsBoolean();
}

Outcome Compress(const Options& options, Host& host, StreamObjectClasses& objects) {
    const std::string sourceName = DisplayName(options.source, true);
    const std::string sinkName = DisplayName(options.destination, false);

    std::unique_ptr<ByteSource> source = ByteSource::Open(options.source);
    if (source == nullptr) return Failed(sourceName, 1, Step::Open);
    CompressedEnd end;
    if (!OpenCompressedSink(options, host, objects, end)) return Failed(sinkName, 1, Step::Open);

    ObjectRef writer = host.New("ZStreamWriter");
    ConstructWriter(writer, end, nullptr);
    if (const int32_t error = LastError(writer); error != 0) return Failed(sinkName, error, Step::Open);

    // Each chunk is read straight into the String that Write is given.
    RefillableString chunk(host);
    for (;;) {
        const StringRef& string = chunk.Fresh(kChunkSize);
        const std::size_t got = source->Read(string.Data(), static_cast<std::size_t>(kChunkSize));
        string.SetLength(static_cast<int32_t>(got));
        if (got > 0) {
            writer.Call("Write", string);
            if (const int32_t error = LastError(writer); error != 0) return Failed(sinkName, error, Step::Write);
        }
        if (source->Failed()) return Failed(sourceName, -1, Step::Read);
        if (got == 0) break;
    }

    writer.Call("Close");
    if (const int32_t error = LastError(writer); error != 0) return Failed(sinkName, error, Step::Close);
    if (end.sink != nullptr && !end.sink->Finish()) return Failed(sinkName, -1, Step::Write);

    Outcome outcome;
    outcome.figures.uncompressed = source->Total();
    outcome.figures.compressedOut =
        CompressedBytes(end, options.destination, UnsignedProperty(writer, "CompressedSize") + kGzipFraming);
    outcome.figures.crc = UnsignedProperty(writer, "CRC");
    return outcome;
}

Outcome Decompress(const Options& options, Host& host, StreamObjectClasses& objects) {
    const std::string sourceName = DisplayName(options.source, true);
    const std::string sinkName = DisplayName(options.destination, false);

    CompressedEnd end;
    if (!OpenCompressedSource(options, host, objects, end)) return Failed(sourceName, 1, Step::Open);
    ObjectRef reader = host.New("ZStreamReader");
    ConstructReader(reader, end, nullptr);
    if (const int32_t error = LastError(reader); error != 0) return Failed(sourceName, error, Step::Open);

    std::unique_ptr<ByteSink> sink = ByteSink::Open(options.destination);
    if (sink == nullptr) return Failed(sinkName, 1, Step::Open);

    // The reader has checked each member's CRC already; the CRC of all the
    // data is worked out only for -v, which prints it.
    uint32_t crc = 0;
    for (;;) {
        // The bytes of a read that met a fault are kept before the fault is
        // reported; they are written from the String where they are.
        const StringRef result = reader.Call("Read", kChunkSize).AsString();
        const std::string_view bytes = result.View();
        if (!sink->Write(bytes.data(), bytes.size())) return Failed(sinkName, -1, Step::Write);
        if (options.verbose) crc = AddToCrc(crc, bytes);
        if (const int32_t error = LastError(reader); error != 0) return Failed(sourceName, error, Step::Read);
        if (bytes.empty()) break;
    }
    if (!ReaderAtEnd(reader)) return Failed(sourceName, -2, Step::Read);
    const uint32_t compressedRead = UnsignedProperty(reader, "CompressedBytesRead");

    reader.Call("Close");
    if (const int32_t error = LastError(reader); error != 0) return Failed(sourceName, error, Step::Close);
    if (!sink->Finish()) return Failed(sinkName, -1, Step::Write);

    Outcome outcome;
    outcome.figures.compressedIn = CompressedBytes(end, options.source, compressedRead);
    outcome.figures.uncompressed = sink->Total();
    outcome.figures.crc = crc;
    return outcome;
}

// The reader decompresses each block into the Buffer that it shares with the
// writer, and hands the block's size to the writer's WriteBlock, which
// compresses it from that same Buffer.
Outcome Recompress(const Options& options, Host& host, StreamObjectClasses& objects) {
    const std::string sourceName = DisplayName(options.source, true);
    const std::string sinkName = DisplayName(options.destination, false);

    CompressedEnd in;
    if (!OpenCompressedSource(options, host, objects, in)) return Failed(sourceName, 1, Step::Open);
    CompressedEnd out;
    if (!OpenCompressedSink(options, host, objects, out)) return Failed(sinkName, 1, Step::Open);

    const ObjectRef buffer = host.NewMemoryBlock(kBlockSize);
    ObjectRef reader = host.New("ZStreamReader");
    ConstructReader(reader, in, &buffer);
    if (const int32_t error = LastError(reader); error != 0) return Failed(sourceName, error, Step::Open);
    ObjectRef writer = host.New("ZStreamWriter");
    ConstructWriter(writer, out, &buffer);
    if (const int32_t error = LastError(writer); error != 0) return Failed(sinkName, error, Step::Open);

    reader.Call("Bind", writer);
    // ProcessBoundBlock gives no result: the block's size shows as the growth
    // of what the writer has taken in (a 32-bit count, so the difference is
    // taken modulo 2^32; a block is far smaller).
    uint64_t uncompressed = 0;
    uint32_t takenBefore = UnsignedProperty(writer, "UncompressedSize");
    for (;;) {
        reader.Call("ProcessBoundBlock");
        // A failed read also hands the writer a negative count, so the reader's
        // error is the cause and is reported first.
        if (const int32_t error = LastError(reader); error != 0) return Failed(sourceName, error, Step::Read);
        if (const int32_t error = LastError(writer); error != 0) return Failed(sinkName, error, Step::Write);
        const uint32_t takenAfter = UnsignedProperty(writer, "UncompressedSize");
        const uint32_t block = takenAfter - takenBefore;
        takenBefore = takenAfter;
        uncompressed += block;
        if (block == 0) break;
    }
    if (!ReaderAtEnd(reader)) return Failed(sourceName, -2, Step::Read);
    const uint32_t compressedRead = UnsignedProperty(reader, "CompressedBytesRead");

    reader.Call("Close");
    if (const int32_t error = LastError(reader); error != 0) return Failed(sourceName, error, Step::Close);
    writer.Call("Close");
    if (const int32_t error = LastError(writer); error != 0) return Failed(sinkName, error, Step::Close);
    if (out.sink != nullptr && !out.sink->Finish()) return Failed(sinkName, -1, Step::Write);

    Outcome outcome;
    outcome.figures.compressedIn = CompressedBytes(in, options.source, compressedRead);
    outcome.figures.uncompressed = uncompressed;
    outcome.figures.compressedOut =
        CompressedBytes(out, options.destination, UnsignedProperty(writer, "CompressedSize") + kGzipFraming);
    outcome.figures.crc = UnsignedProperty(writer, "CRC");
    return outcome;
}

}  // namespace

Outcome RunCommand(const Options& options, Host& host, StreamObjectClasses& objects) {
    switch (options.command) {
        case Command::Compress: return Compress(options, host, objects);
        case Command::Decompress: return Decompress(options, host, objects);
        case Command::Recompress: return Recompress(options, host, objects);
    }
    return Failed(DisplayName(options.source, true), -2, Step::Open);
}

}  // namespace streamhost
