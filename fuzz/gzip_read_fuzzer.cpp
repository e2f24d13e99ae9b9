// Reading at the gzip layer. The input holds a source and a script: the
// source is read either from a file or from a reader object whose Reads give
// sizes the script chooses (shorter or longer than asked, failing with or
// without bytes), and the script interleaves reads of varying counts with
// seeks, position queries and end checks. Every byte delivered must be the
// byte at that position of an independent reading of the whole source with
// zlib; statuses and results must be among those reading allows; once the
// source is read to its end the stream must have arrived where the reference
// did; and no String may be left alive.
//
// Input: flags (1 byte: bit 0 = file source), source length (2 bytes,
// little-endian), the source, the reader's plan (a count byte, then one byte
// per step: low 6 bits a size, high 2 bits the kind), then operations.
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "gzip_stream.h"

namespace {

using fuzz::Require;

constexpr const char* kReaderInterface = "IBinaryStreamReader";

// A file for sources read from a file, one per process.
const std::string& SourcePath() {
    static const std::string path = [] {
        std::string name = fuzz::TemporaryDirectory() + "/tarn-fuzz-read-XXXXXX";
        const int descriptor = mkstemp(name.data());
        Require(descriptor >= 0, "a temporary file");
        close(descriptor);
        std::atexit([] { std::remove(SourcePath().c_str()); });
        return name;
    }();
    return path;
}

void WriteSource(const std::vector<uint8_t>& source) {
    std::FILE* file = std::fopen(SourcePath().c_str(), "wb");
    Require(file != nullptr, "the source file opens");
    if (!source.empty()) Require(std::fwrite(source.data(), 1, source.size(), file) == source.size(), "the source is written");
    std::fclose(file);
}

std::vector<fuzz::ScriptedReader::Step> ReadPlan(fuzz::ByteReader& input) {
    std::vector<fuzz::ScriptedReader::Step> plan;
    const uint8_t steps = input.Byte();
    for (uint8_t i = 0; i < steps && !input.Empty(); ++i) {
        const uint8_t step = input.Byte();
        const std::size_t sizeCode = step & 0x3Fu;
        // Sizes 1 to 47 as they are; larger codes are whole kilobytes.
        const std::size_t size = sizeCode < 48 ? sizeCode : (sizeCode - 47) * 1024;
        plan.push_back({static_cast<fuzz::ScriptedReader::Kind>(step >> 6), size});
    }
    return plan;
}

bool IsReadStatus(int32_t status) {
    return status == Z_OK || status == Z_STREAM_END || status == Z_ERRNO || status == Z_DATA_ERROR ||
           status == Z_BUF_ERROR;
}

// The stream under test next to what the reference says it must deliver.
class Check {
public:
    Check(GzipStream* stream, const fuzz::Reference& reference, bool fileSource)
        : stream_(stream), reference_(reference), fileSource_(fileSource) {}

    // Gives what the read gave.
    int32_t Read(uint32_t count) {
        buffer_.resize(count > 0 ? count : 1);
        const int32_t got = GzipStreamRead(stream_, buffer_.data(), count);
        Require(got >= -1 && got <= static_cast<int32_t>(count), "a read gives -1 to count");
        Require(IsReadStatus(stream_->status), "a read leaves a reading status");
        if (got == -1) {
            Require(stream_->status == Z_ERRNO || stream_->status == Z_DATA_ERROR, "-1 only from a failed stream");
            return got;
        }
        if (got == 0 || !positionKnown_) return got;
        const std::string& expected = reference_.bytes;
        Require(position_ + static_cast<std::size_t>(got) <= expected.size(), "no more bytes than the reference");
        Require(std::memcmp(buffer_.data(), expected.data() + position_, static_cast<std::size_t>(got)) == 0,
                "the bytes delivered are the reference's at that position");
        position_ += static_cast<std::size_t>(got);
        return got;
    }

    void Seek(int32_t offset, int origin) {
        const int64_t current = static_cast<int64_t>(position_);
        const int64_t target = origin == SEEK_CUR ? current + offset : offset;
        const int32_t got = GzipStreamSeek(stream_, offset, origin);
        Require(got >= -1, "a seek gives a position or -1");
        if (got >= 0) {
            Require(origin != SEEK_END, "a seek from the end is refused");
            if (positionKnown_) Require(got == target, "a seek that succeeds reaches its target");
            Require(static_cast<std::size_t>(got) <= reference_.bytes.size() || PositionsAreSourcePositions(),
                    "a seek into compressed data stays within the data");
            position_ = static_cast<std::size_t>(got);
            positionKnown_ = true;
            return;
        }
        const bool refusedWithoutMoving = origin == SEEK_END || (positionKnown_ && target < 0) ||
                                          (!fileSource_ && positionKnown_ && target < current);
        const int32_t now = GzipStreamTell(stream_);
        if (now >= 0) {
            if (refusedWithoutMoving) Require(now == current, "a refused seek leaves the stream where it was");
            position_ = static_cast<std::size_t>(now);
            positionKnown_ = true;
        } else if (!refusedWithoutMoving && !(PositionsAreSourcePositions() && !fileSource_)) {
            // Skipping stopped somewhere on a stream that has failed since.
            positionKnown_ = false;
        }
    }

    void Tell() {
        const int32_t now = GzipStreamTell(stream_);
        if (now >= 0) {
            if (positionKnown_) Require(static_cast<std::size_t>(now) == position_, "Tell gives the position");
            return;
        }
        Require(stream_->status == Z_ERRNO || stream_->status == Z_DATA_ERROR ||
                    (PositionsAreSourcePositions() && !fileSource_),
                "Tell fails only on a failed stream or a source that cannot be positioned");
    }

    void AtEnd() const {
        const int32_t atEnd = GzipStreamAtEnd(stream_);
        Require(atEnd == 0 || atEnd == 1, "AtEnd gives 0 or 1");
    }

    // Reads until nothing more comes; then the stream must stand where the
    // reference ended, unless the source failed on purpose.
    void ReadToEnd(const fuzz::ScriptedReader& reader) {
        bool ended = false;
        for (std::size_t rounds = 0; rounds < reference_.bytes.size() + 8 && !ended; ++rounds) {
            ended = Read(4096) <= 0;
        }
        Require(ended, "reading comes to an end");
        if (reader.failed) {
            Require(stream_->status == Z_ERRNO || stream_->status == Z_DATA_ERROR || stream_->status == Z_STREAM_END ||
                        stream_->status == Z_OK || stream_->status == Z_BUF_ERROR,
                    "a failed source leaves a reading status");
            return;
        }
        if (stream_->status != static_cast<int32_t>(reference_.ending)) {
            std::fprintf(stderr, "status %d, the reference ends with %d after %zu bytes\n", stream_->status,
                         static_cast<int>(reference_.ending), reference_.bytes.size());
        }
        Require(stream_->status == static_cast<int32_t>(reference_.ending), "reading ends where the reference ends");
        if (positionKnown_) {
            Require(position_ == reference_.bytes.size() ||
                        (position_ > reference_.bytes.size() && PositionsAreSourcePositions() && fileSource_),
                    "everything the reference holds was delivered");
        }
    }

private:
    bool PositionsAreSourcePositions() const { return reference_.passThroughFromStart; }

    GzipStream* stream_;
    const fuzz::Reference& reference_;
    bool fileSource_;
    std::size_t position_ = 0;
    bool positionKnown_ = true;
    std::vector<unsigned char> buffer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::InstallFakeHost();
    fuzz::ByteReader input(data, size);
    const uint8_t flags = input.Byte();
    const bool fileSource = (flags & 1u) != 0;
    const std::vector<uint8_t> source = input.Bytes(input.Word());
    const fuzz::Reference reference = fuzz::ReadReference(source.data(), source.size());

    fuzz::ScriptedReader reader;
    reader.source = source;
    if (!fileSource) reader.plan = ReadPlan(input);
    if (fileSource) WriteSource(source);

    {
        GzipStream* opened = fileSource
                                 ? GzipStreamOpen(SourcePath().c_str(), "rb", nullptr, nullptr, nullptr, nullptr, nullptr, true)
                                 : GzipStreamOpen("", "rb", nullptr, reader.Handle(), kReaderInterface, nullptr, nullptr, true);
        Require(opened != nullptr, "a read stream opens");
        fuzz::StreamHandle stream(opened);
        Require(IsReadStatus(stream->status), "the header check leaves a reading status");

        Check check(stream.get(), reference, fileSource);
        while (!input.Empty()) {
            const uint8_t operation = input.Byte();
            switch (operation % 6) {
            case 0: check.Read(input.Word() % 20000u); break;
            case 1: check.Seek(static_cast<int32_t>(input.Word() % (reference.bytes.size() + 64)), SEEK_SET); break;
            case 2: check.Seek(static_cast<int16_t>(input.Word()), SEEK_CUR); break;
            case 3: check.Seek(input.Integer(), input.Byte() % 3); break;
            case 4: check.Tell(); break;
            case 5: check.AtEnd(); break;
            }
        }
        check.ReadToEnd(reader);
        Require(GzipStreamRead(stream.get(), nullptr, 0) <= 0, "a read of nothing gives nothing");
    }
    Require(fuzz::LiveStrings() == 0, "every String is released with the stream");
    return 0;
}
