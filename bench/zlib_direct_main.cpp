// tarn_zlib_direct: the whole-process limit for streamhost. It does what
// streamhost's compress, decompress and recompress do over files, with zlib
// driven directly and nothing else: the plug-ins' settings, buffers, framing
// and file calls on the compressed side (MemberWriter, InflateMember), and
// streamhost's own 64 KiB pieces on the uncompressed side, read and written
// without a stdio buffer.
//
//   tarn_zlib_direct compress|decompress|recompress SRC DST
//
// Exit status 0 on success, 1 with a message on standard error on failure,
// 2 on a usage error.
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "zlib_reference.h"

namespace {

constexpr std::size_t kPieceSize = 65536;  // streamhost's Read and Write size, and its recompress Buffer

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The compressed side opens its file as the plug-ins do, buffered; the
// uncompressed side as streamhost does, unbuffered.
File Open(const std::string& path, const char* mode, bool buffered) {
    File file(std::fopen(path.c_str(), mode), &std::fclose);
    if (!file) throw std::runtime_error("cannot open " + path);
    if (!buffered) std::setvbuf(file.get(), nullptr, _IONBF, 0);
    return file;
}

void Close(File file, const std::string& path) {
    if (std::fclose(file.release()) != 0) throw std::runtime_error("cannot close " + path);
}

void Compress(const std::string& source, const std::string& destination) {
    File in = Open(source, "rb", false);
    File out = Open(destination, "wb", true);
    {
        bench::MemberWriter writer(out.get());
        std::unique_ptr<unsigned char[]> piece(new unsigned char[kPieceSize]);
        for (;;) {
            const std::size_t got = std::fread(piece.get(), 1, kPieceSize, in.get());
            if (got > 0) writer.Write(piece.get(), got);
            if (std::ferror(in.get()) != 0) throw std::runtime_error("cannot read " + source);
            if (got == 0) break;
        }
        writer.Finish();
    }
    Close(std::move(out), destination);
}

void Decompress(const std::string& source, const std::string& destination) {
    File in = Open(source, "rb", true);
    File out = Open(destination, "wb", false);
    bench::InflateMember(
        in.get(), kPieceSize,
        [&](const unsigned char* bytes, std::size_t size) {
            if (std::fwrite(bytes, 1, size, out.get()) != size) throw std::runtime_error("cannot write " + destination);
        },
        source);
    Close(std::move(out), destination);
}

void Recompress(const std::string& source, const std::string& destination) {
    File in = Open(source, "rb", true);
    File out = Open(destination, "wb", true);
    {
        bench::MemberWriter writer(out.get());
        bench::InflateMember(
            in.get(), kPieceSize, [&](const unsigned char* bytes, std::size_t size) { writer.Write(bytes, size); },
            source);
        writer.Finish();
    }
    Close(std::move(out), destination);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: tarn_zlib_direct compress|decompress|recompress SRC DST\n", stderr);
        return 2;
    }
    const std::string command = argv[1];
    try {
        if (command == "compress") {
            Compress(argv[2], argv[3]);
        } else if (command == "decompress") {
            Decompress(argv[2], argv[3]);
        } else if (command == "recompress") {
            Recompress(argv[2], argv[3]);
        } else {
            std::fprintf(stderr, "tarn_zlib_direct: unknown command '%s'\n", command.c_str());
            return 2;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tarn_zlib_direct: %s\n", error.what());
        return 1;
    }
    return 0;
}
