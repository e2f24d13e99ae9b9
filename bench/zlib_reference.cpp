/*
 * Implements the direct zlib limits. MemberWriter writes the fixed header when it is constructed.
 * Each Write goes through raw deflate into one fixed output buffer, and Finish drains with a full
 * flush and then a finish before writing the CRC-32 and length trailer. InflateMember works the
 * other way: it requires the same header byte for byte, inflates into a buffer of the caller's
 * size, hands each filled buffer to the delivery callback and checks the trailer's CRC-32.
 * DeflateToFile and InflateFile wrap the two around a file opened by path.
 */
#include "zlib_reference.h"

#include <zlib.h>

#include <stdexcept>

namespace bench {
namespace {

// Both the deflate output buffer and InflateMember's input refills use this size, so compressed
// output reaches the file in writes of 16384 bytes until Finish drains what is left.
constexpr uInt kBufferSize = 16384;
// The fixed header is written before any deflate data and required byte for byte on reading;
// because the streams use negative window bits, zlib itself neither writes nor checks it.
constexpr unsigned char kMemberHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B};

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File Open(const std::string& path, const char* mode) {
    File file(std::fopen(path.c_str(), mode), &std::fclose);
    if (!file) throw std::runtime_error("cannot open " + path);
    return file;
}

// Releases the pointer first so the deleter cannot close the file a second time, and turns a
// failed fclose, which can also report buffered data that never reached the file, into an
// exception.
void Close(File file, const std::string& path) {
    if (std::fclose(file.release()) != 0) throw std::runtime_error("cannot close " + path);
}

// Owns a raw inflate stream so that inflateEnd runs on every exit, including the exceptions
// InflateMember throws in the middle of a member.
struct Inflater {
    z_stream z{};
    Inflater() {
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2 failed");
    }
    ~Inflater() { inflateEnd(&z); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

void Put(std::FILE* file, const unsigned char* bytes, std::size_t size) {
    if (std::fwrite(bytes, 1, size, file) != size) throw std::runtime_error("short write");
}

// Writes the low 32 bits least significant byte first; for example, 0x12345678 goes out as 78 56
// 34 12.
void PutLong(std::FILE* file, uLong value) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(value & 0xFF), static_cast<unsigned char>((value >> 8) & 0xFF),
                                    static_cast<unsigned char>((value >> 16) & 0xFF),
                                    static_cast<unsigned char>((value >> 24) & 0xFF)};
    Put(file, bytes, 4);
}

}  // namespace

// Kept behind a pointer so that the header does not need zlib; crc starts at crc32's initial value
// and advances once per Write.
struct MemberWriter::State {
    std::FILE* file;
    z_stream z{};
    std::unique_ptr<unsigned char[]> out{new unsigned char[kBufferSize]};
    uLong crc = crc32(0L, Z_NULL, 0);

    // Runs deflate with the flush mode until it leaves room in the buffer,
    // handing every filled part of the buffer to the file, as the plug-ins'
    // drain does.
    void Drain(int flush) {
        bool done = false;
        for (;;) {
            // The bytes deflate produced since the buffer last went out; on the first pass these
            // are whatever earlier Writes left behind.
            const uInt pending = kBufferSize - z.avail_out;
            if (pending != 0) {
                Put(file, out.get(), pending);
                z.next_out = out.get();
                z.avail_out = kBufferSize;
            }
            // Returns only after the output of the last deflate call has been written.
            if (done) return;
            int status = deflate(&z, flush);
            // With the whole buffer free, Z_BUF_ERROR only means deflate had nothing more to
            // produce, for example a flush with nothing pending, so it is not treated as a
            // failure.
            if (pending == 0 && status == Z_BUF_ERROR) status = Z_OK;
            if (status != Z_OK && status != Z_STREAM_END) throw std::runtime_error("deflate failed");
            // Room left means the flush is complete; a full buffer may hide more output, so the
            // loop writes it out and calls deflate again.
            done = z.avail_out != 0 || status == Z_STREAM_END;
        }
    }
};

MemberWriter::MemberWriter(std::FILE* file) : state_(new State{file}) {
    z_stream& z = state_->z;
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    z.next_out = state_->out.get();
    z.avail_out = kBufferSize;
    Put(file, kMemberHeader, sizeof kMemberHeader);
}

MemberWriter::~MemberWriter() { deflateEnd(&state_->z); }

void MemberWriter::Write(const unsigned char* bytes, std::size_t size) {
    State& state = *state_;
    z_stream& z = state.z;
    z.next_in = const_cast<Bytef*>(bytes);
    z.avail_in = static_cast<uInt>(size);
    while (z.avail_in != 0) {
        // A full buffer goes out only when more input waits for room.
        if (z.avail_out == 0) {
            Put(state.file, state.out.get(), kBufferSize);
            z.next_out = state.out.get();
            z.avail_out = kBufferSize;
        }
        // With Z_NO_FLUSH, deflate may take all the input without giving output; whatever stays in
        // the buffer waits for the next Write or for Finish.
        if (deflate(&z, Z_NO_FLUSH) != Z_OK) throw std::runtime_error("deflate failed");
    }
    state.crc = crc32(state.crc, bytes, static_cast<uInt>(size));
}

// Call this once, after the last Write; without it the member gets no end of deflate data and no
// trailer, because the destructor only frees the stream.
void MemberWriter::Finish() {
    State& state = *state_;
    state.z.avail_in = 0;
    // The full-flush output is written before the fflush so that the file's own buffer carries it
    // to the file; Z_FINISH then ends the deflate stream.
    state.Drain(Z_FULL_FLUSH);
    std::fflush(state.file);
    state.Drain(Z_FINISH);
    PutLong(state.file, state.crc);
    // total_in is the number of uncompressed bytes given to deflate, and PutLong keeps only its
    // low 32 bits.
    PutLong(state.file, state.z.total_in);
}

uint64_t InflateMember(std::FILE* file, std::size_t readSize, const Delivery& deliver, const std::string& name) {
    Inflater inflater;
    z_stream& z = inflater.z;
    std::unique_ptr<unsigned char[]> in(new unsigned char[kBufferSize]);
    std::unique_ptr<unsigned char[]> out(new unsigned char[readSize]);
    bool inputDone = false;

    // A zero-byte read marks the input finished, so no later refill is tried.
    auto refill = [&] {
        z.avail_in = static_cast<uInt>(std::fread(in.get(), 1, kBufferSize, file));
        z.next_in = in.get();
        if (z.avail_in == 0) inputDone = true;
    };
    // Header and trailer bytes come from the same buffer inflate reads from, so bytes that inflate
    // leaves unread after the deflate data are the start of the trailer.
    auto nextByte = [&]() -> int {
        if (z.avail_in == 0 && !inputDone) refill();
        if (z.avail_in == 0) return -1;
        --z.avail_in;
        return *z.next_in++;
    };
    auto readLong = [&]() -> uLong {
        uLong value = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const int byte = nextByte();
            if (byte < 0) throw std::runtime_error("trailer cut short in " + name);
            value |= static_cast<uLong>(byte) << shift;
        }
        return value;
    };

    // The member was written by MemberWriter or the plug-ins: the fixed header.
    for (unsigned char expected : kMemberHeader) {
        if (nextByte() != expected) throw std::runtime_error("unexpected gzip header in " + name);
    }

    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t total = 0;
    bool ended = false;
    // Each pass fills the buffer until it is full or the stream ends, so every delivery except the
    // last is exactly readSize bytes; for example, 100000 bytes with readSize 65536 arrive as
    // 65536 then 34464.
    while (!ended) {
        z.next_out = out.get();
        z.avail_out = static_cast<uInt>(readSize);
        while (z.avail_out > 0) {
            if (z.avail_in == 0 && !inputDone) refill();
            const int status = inflate(&z, Z_NO_FLUSH);
            if (status == Z_STREAM_END) {
                ended = true;
                break;
            }
            if (status != Z_OK) throw std::runtime_error("inflate failed on " + name);
            if (inputDone) throw std::runtime_error("data cut short in " + name);
        }
        const std::size_t produced = readSize - z.avail_out;
        crc = crc32(crc, out.get(), static_cast<uInt>(produced));
        total += produced;
        // When the output is an exact multiple of readSize, the pass that sees Z_STREAM_END
        // produces nothing, and no empty piece is delivered.
        if (produced > 0) deliver(out.get(), produced);
    }
    // The stored CRC-32 must match the bytes delivered; the length that follows is read but not
    // compared, and a short trailer throws inside readLong.
    if (readLong() != crc) throw std::runtime_error("CRC mismatch in " + name);
    readLong();
    return total;
}

// The writer is scoped so that Finish and deflateEnd run before the file is closed and any failure
// to close is reported.
void DeflateToFile(const std::vector<Piece>& pieces, const std::string& path) {
    File file = Open(path, "wb");
    {
        MemberWriter writer(file.get());
        for (const Piece& piece : pieces) writer.Write(piece.bytes, piece.size);
        writer.Finish();
    }
    Close(std::move(file), path);
}

// Inflates only for timing: the delivered bytes are dropped and only their count is returned.
uint64_t InflateFile(const std::string& path, std::size_t readSize) {
    File file = Open(path, "rb");
    return InflateMember(
        file.get(), readSize, [](const unsigned char*, std::size_t) {}, path);
}

}  // namespace bench
