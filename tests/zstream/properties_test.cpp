// The accessors: live values while a stream is open, the values kept once
// it is closed or never opened, and the 32-bit patterns the host reads.
#include <zlib.h>

#include <vector>

#include "zstream_test_support.h"

namespace zstream_test {
namespace {

class Properties : public ZStreamTest {
protected:
    void SetUp() override {
        ZStreamTest::SetUp();
        StartPlugins();
    }

    struct WriterCounts {
        int32_t uncompressed;
        int32_t compressed;
        int32_t crc;
        int32_t position;
    };
    static WriterCounts CountsOf(const ObjectRef& writer) {
        return {Integer(writer, "UncompressedSize"), Integer(writer, "CompressedSize"), Integer(writer, "CRC"),
                Integer(writer, "Position")};
    }

    struct ReaderCounts {
        int32_t read;
        int32_t processed;
        int32_t position;
        bool endOfFile;
    };
    static ReaderCounts CountsOfReader(const ObjectRef& reader) {
        return {Integer(reader, "CompressedBytesRead"), Integer(reader, "CompressedBytesProcessed"),
                Integer(reader, "Position"), reader.Call("EOF").AsBoolean()};
    }
};

int32_t AsInteger(uint32_t pattern) { return static_cast<int32_t>(pattern); }

TEST_F(Properties, AWriterReportsLiveCountsThenTheOnesCloseKept) {
    const ObjectRef writer = host().Construct("ZStreamWriter", FileItem("abc.gz"));
    WriterCounts counts = CountsOf(writer);
    EXPECT_EQ(counts.uncompressed, 0);
    EXPECT_EQ(counts.compressed, 0);
    EXPECT_EQ(counts.crc, 0);
    EXPECT_EQ(counts.position, 0);

    writer.Call("Write", "abc");
    counts = CountsOf(writer);
    EXPECT_EQ(counts.uncompressed, 3);
    EXPECT_EQ(counts.position, 3);
    EXPECT_EQ(counts.crc, AsInteger(Crc32("abc")));
    EXPECT_EQ(counts.compressed, 0);  // deflate holds three bytes back: it has produced nothing yet

    writer.Call("Close");
    EXPECT_EQ(LastError(writer), 0);
    const std::size_t fileLength = ReadFile(PathOf("abc.gz")).size();
    for (int close = 0; close < 2; ++close) {  // a second Close changes nothing
        counts = CountsOf(writer);
        EXPECT_EQ(counts.uncompressed, 3);
        EXPECT_EQ(counts.crc, AsInteger(Crc32("abc")));
        EXPECT_EQ(counts.compressed, static_cast<int32_t>(fileLength) - 18);
        EXPECT_EQ(counts.position, 0);
        EXPECT_EQ(LastError(writer), 0);
        writer.Call("Close");
    }
}

// The raw deflate bytes that zlib has produced after these writes, made as a
// writer's stream makes them: level 6, default strategy, and a 16384-byte
// output buffer that is emptied only when full and more input waits.
uLong DeflatedSoFar(const std::vector<std::string>& writes) {
    z_stream zstream{};
    EXPECT_EQ(deflateInit2(&zstream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<Bytef> buffer(16384);
    zstream.next_out = buffer.data();
    zstream.avail_out = static_cast<uInt>(buffer.size());
    for (const std::string& write : writes) {
        zstream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(write.data()));
        zstream.avail_in = static_cast<uInt>(write.size());
        while (zstream.avail_in != 0) {
            if (zstream.avail_out == 0) {
                zstream.next_out = buffer.data();
                zstream.avail_out = static_cast<uInt>(buffer.size());
            }
            EXPECT_EQ(deflate(&zstream, Z_NO_FLUSH), Z_OK);
        }
    }
    const uLong produced = zstream.total_out;
    deflateEnd(&zstream);
    return produced;
}

// While compressed bytes wait in the stream's output buffer, CompressedSize
// counts each byte produced once: those handed to the sink and those waiting.
TEST_F(Properties, AWritersCompressedSizeCountsWaitingBytesOnce) {
    const std::vector<std::string> writes = {NoiseData(20000, 1), TextData(30000), NoiseData(20000, 2)};
    const ObjectRef sink = NewWriter();
    const ObjectRef writer = host().Construct("ZStreamWriter", sink);
    for (const std::string& data : writes) writer.Call("Write", data);
    const int32_t compressed = Integer(writer, "CompressedSize");
    const int32_t handedOver = static_cast<int32_t>(LogOf(sink)->bytes.size()) - 10;
    ASSERT_GT(compressed, handedOver) << "no compressed bytes wait for the sink";
    EXPECT_LE(compressed - handedOver, 16384);
    EXPECT_EQ(compressed, static_cast<int32_t>(DeflatedSoFar(writes)));

    writer.Call("Close");
    EXPECT_EQ(LastError(writer), 0);
    EXPECT_EQ(Integer(writer, "CompressedSize"), static_cast<int32_t>(LogOf(sink)->bytes.size()) - 18);
}

// A CRC-32 with its top bit set crosses as a negative Integer.
TEST_F(Properties, ACrcWithItsTopBitSetReadsNegative) {
    ASSERT_EQ(Crc32("a"), 0xE8B7BE43u);
    const ObjectRef binaryStream = host().NewBinaryStream();
    const ObjectRef writer = host().Construct("ZStreamWriter", binaryStream, true);
    writer.Call("Write", "a");
    EXPECT_EQ(Integer(writer, "CRC"), AsInteger(0xE8B7BE43u));
    writer.Call("Close");
    EXPECT_EQ(Integer(writer, "CRC"), AsInteger(0xE8B7BE43u));
}

TEST_F(Properties, AHeaderlessBinaryStreamStillReportsItsCounts) {
    const std::string data = TextData(5000);
    const ObjectRef binaryStream = host().NewBinaryStream();
    const ObjectRef writer = host().Construct("ZStreamWriter", binaryStream, false);
    writer.Call("Write", data);
    writer.Call("Close");
    const WriterCounts counts = CountsOf(writer);
    EXPECT_EQ(counts.uncompressed, 5000);
    EXPECT_EQ(counts.crc, AsInteger(Crc32(data)));
    EXPECT_EQ(counts.compressed, static_cast<int32_t>(host().BinaryStreamBytes(binaryStream).size()));
}

// Right after opening, the header check has made one read of up to 16384
// bytes and taken the 10 header bytes.
TEST_F(Properties, AReaderRightAfterOpening) {
    const std::size_t smallLength = WriteGzipFile("small.gz", TextData(2000));
    const std::size_t largeLength = WriteGzipFile("large.gz", NoiseData(40000));
    ASSERT_GT(largeLength, 16384u);
    struct Case {
        const char* file;
        int32_t read;
    };
    for (const Case& c : {Case{"small.gz", static_cast<int32_t>(smallLength)}, Case{"large.gz", 16384}}) {
        SCOPED_TRACE(c.file);
        const ReaderCounts counts = CountsOfReader(host().Construct("ZStreamReader", FileItem(c.file)));
        EXPECT_EQ(counts.read, c.read);
        EXPECT_EQ(counts.processed, 10);
        EXPECT_EQ(counts.position, 0);
        EXPECT_FALSE(counts.endOfFile);
    }
    // Over a reader object: the bytes its Read calls gave so far.
    const ReaderCounts counts = CountsOfReader(host().Construct("ZStreamReader", NewReader(Gzip(TextData(2000)), 100)));
    EXPECT_EQ(counts.read, 100);
    EXPECT_EQ(counts.processed, 10);
    EXPECT_EQ(counts.position, 0);
}

TEST_F(Properties, AReaderAtTheEndOfItsFileAndOnceClosed) {
    const std::string data = TextData(30000);
    const int32_t fileLength = static_cast<int32_t>(WriteGzipFile("in.gz", data));
    const ObjectRef reader = host().Construct("ZStreamReader", FileItem("in.gz"));
    EXPECT_EQ(ReadAll(reader), data);
    ReaderCounts counts = CountsOfReader(reader);
    EXPECT_TRUE(counts.endOfFile);
    EXPECT_EQ(counts.position, 30000);
    EXPECT_EQ(counts.read, fileLength);
    EXPECT_EQ(counts.processed, fileLength);

    reader.Call("Close");
    counts = CountsOfReader(reader);
    EXPECT_FALSE(counts.endOfFile);  // a closed reader is not at its end
    EXPECT_EQ(counts.position, 0);
    EXPECT_EQ(counts.read, 0);
    EXPECT_EQ(counts.processed, 0);
}

// A backward Seek over a file starts again behind the header: the file's
// position, and so what was read and processed, go back with it, and the
// reader is no longer at its end. A writer is never at an end.
TEST_F(Properties, ARewindTakesTheCountsBackAndClearsTheEnd) {
    const std::string data = NoiseData(40000);
    const int32_t fileLength = static_cast<int32_t>(WriteGzipFile("in.gz", data));
    const ObjectRef reader = host().Construct("ZStreamReader", FileItem("in.gz"));
    EXPECT_EQ(ReadAll(reader), data);
    ASSERT_TRUE(reader.Call("EOF").AsBoolean());
    ASSERT_EQ(Integer(reader, "CompressedBytesRead"), fileLength);
    reader.Call("Seek", 0, false);
    ASSERT_EQ(LastError(reader), 0);
    ReaderCounts counts = CountsOfReader(reader);
    EXPECT_FALSE(counts.endOfFile);
    EXPECT_EQ(counts.read, 10);
    EXPECT_EQ(counts.processed, 10);
    EXPECT_EQ(counts.position, 0);
    EXPECT_EQ(reader.Call("Read", 5).AsString().Str(), data.substr(0, 5));
    counts = CountsOfReader(reader);
    EXPECT_EQ(counts.read, 10 + 16384);

    const ObjectRef writer = host().Construct("ZStream", FileItem("out.gz"), true);
    writer.Call("Write", data);
    writer.Call("Seek", 100, true);
    EXPECT_FALSE(writer.Call("EOF").AsBoolean());
}

// Data without the gzip magic passes through; its positions are the source's,
// which a reader object cannot be asked for: Position is -1 there, while the
// data still reads. Over a file the position is known.
TEST_F(Properties, APassThroughReaderObjectHasNoPosition) {
    const std::string plain = "plain text, no gzip magic";
    const ObjectRef overObject = host().Construct("ZStreamReader", NewReader(plain, 7));
    EXPECT_EQ(Integer(overObject, "Position"), -1);
    EXPECT_EQ(overObject.Call("Read", 5).AsString().Str(), "plain");
    EXPECT_EQ(Integer(overObject, "Position"), -1);
    EXPECT_EQ(LastError(overObject), 0);  // the accessor changes no error value
    EXPECT_EQ(ReadAll(overObject), plain.substr(5));

    WriteFile(PathOf("plain.txt"), plain);
    const ObjectRef overFile = host().Construct("ZStreamReader", FileItem("plain.txt"));
    EXPECT_EQ(overFile.Call("Read", 5).AsString().Str(), "plain");
    EXPECT_EQ(Integer(overFile, "Position"), 5);
}

TEST_F(Properties, AReaderThatFailedToOpenReportsZeros) {
    const ObjectRef reader = host().Construct("ZStreamReader", FileItem("missing.gz"));
    EXPECT_EQ(LastError(reader), 1);
    const ReaderCounts counts = CountsOfReader(reader);
    EXPECT_EQ(counts.read, 0);
    EXPECT_EQ(counts.processed, 0);
    EXPECT_EQ(counts.position, 0);
    EXPECT_FALSE(counts.endOfFile);
}

// A stored CRC that differs: every byte is delivered, then the stream has
// failed for good and has no position, whatever Seek tries.
TEST_F(Properties, ACrcMismatchLeavesNoPositionWhileOpen) {
    const std::string data = TextData(500);
    std::string member = Gzip(data);
    member[member.size() - 8] = static_cast<char>(member[member.size() - 8] ^ 0x01);
    WriteFile(PathOf("bad-crc.gz"), member);
    const ObjectRef reader = host().Construct("ZStreamReader", FileItem("bad-crc.gz"));
    EXPECT_EQ(reader.Call("Read", 1000).AsString().Str(), data);
    EXPECT_EQ(LastError(reader), -3);
    EXPECT_EQ(Integer(reader, "Position"), -1);
    reader.Call("Seek", 0, false);
    EXPECT_EQ(LastError(reader), -1);
    EXPECT_EQ(Integer(reader, "Position"), -1);
}

TEST_F(Properties, ErrorValueAndLastErrorAlwaysAgree) {
    WriteFile(PathOf("corrupt.gz"), Gzip("hello") + kMemberHeader + std::string(8, '\xFF'));
    const ObjectRef failed = host().Construct("ZStream", FileItem("missing.gz"), false);
    const ObjectRef stream = host().Construct("ZStream", FileItem("corrupt.gz"), false);
    const auto agree = [](const ObjectRef& object, int32_t expected) {
        EXPECT_EQ(object.Get("ErrorValue").AsInteger(), expected);
        EXPECT_EQ(LastError(object), expected);
    };
    agree(failed, 1);
    agree(stream, 0);
    stream.Call("Seek", 3, false);
    agree(stream, 3);
    stream.Call("Read", 100);
    agree(stream, -3);
    stream.Call("Close");
    agree(stream, -3);
}

}  // namespace
}  // namespace zstream_test
