// Opening streams, mode texts, the header check and freeing.
#include <algorithm>
#include <cstdio>
#include <string>

#include "gzip_test_support.h"

namespace gzip_test {
namespace {

class GzipOpenTest : public HostTest {
protected:
    TempDir dir;
};

TEST_F(GzipOpenTest, NullPathOrModeTextGivesNull) {
    EXPECT_EQ(GzipStreamOpen(nullptr, "rb", nullptr, nullptr, nullptr, nullptr, nullptr, true), nullptr);
    EXPECT_EQ(GzipStreamOpen(dir.File("x").string().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             true),
              nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir.File("x")));
}

TEST_F(GzipOpenTest, ModeTexts) {
    struct Case {
        std::string mode;
        char expected;  // 0: open fails
    };
    const Case cases[] = {
        {"rb", 'r'},  {"r", 'r'},   {"rb9", 'r'}, {"wb", 'w'}, {"w", 'w'},       {"wb9", 'w'},
        {"wbf", 'w'}, {"wbh", 'w'}, {"ab", 'w'},  {"b", 0},    {"", 0},          {"9fh", 0},
        // Settings characters are not copied, so a long text of them fits.
        {"wb" + std::string(100, '1'), 'w'},
        // The file-open part (w, b, 78 more b and the NUL) would not fit.
        {"wb" + std::string(78, 'b'), 0},
    };
    const Bytes member = Member(ToBytes("abc"));
    for (const Case& c : cases) {
        SCOPED_TRACE("mode \"" + c.mode + "\"");
        const std::filesystem::path path = dir.File("mode.gz");
        WriteFile(path, member);
        StreamHandle stream = OpenFile(path, c.mode.c_str());
        if (c.expected == 0) {
            EXPECT_EQ(stream, nullptr);
            EXPECT_EQ(ReadFile(path), member) << "the file was touched";
            continue;
        }
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->mode, c.expected);
        EXPECT_EQ(stream->status, Z_OK);
        if (c.expected == 'r') {
            EXPECT_EQ(ReadAll(stream.get()), ToBytes("abc"));
        }
    }
}

#ifdef __linux__
TEST_F(GzipOpenTest, FileOpenModeTextAtItsFullLengthIsAccepted) {
    // w, 78 b and the NUL: exactly the 80 characters of room.
    const std::string mode = "w" + std::string(78, 'b');
    StreamHandle stream = OpenFile(dir.File("long.gz"), mode.c_str());
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->mode, 'w');
}
#endif

TEST_F(GzipOpenTest, LevelAndStrategyComeFromTheModeText) {
    const Bytes data(10000, 'a');
    struct Case {
        std::string mode;
        uint32_t atLeast;
        uint32_t below;
    };
    const Case cases[] = {
        {"wb", 0, 100},
        {"wb1", 0, 200},
        {"wb0", 10000, 10100},  // stored blocks
        {"wbh", 1250, 3000},    // Huffman codes only: at least a bit a byte
        {"wb" + std::string(90, '9') + "0", 10000, 10100},  // the last digit counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode \"" + c.mode.substr(0, 8) + "\"");
        const std::filesystem::path path = dir.File("level.gz");
        StreamHandle stream = OpenFile(path, c.mode.c_str());
        ASSERT_NE(stream, nullptr);
        ASSERT_EQ(GzipStreamWrite(stream.get(), data.data(), static_cast<uint32_t>(data.size())), 10000);
        const ClosedMember closed = FlushAndClose(stream);
        EXPECT_EQ(closed.result, Z_OK);
        EXPECT_GE(closed.compressedSize, c.atLeast);
        EXPECT_LT(closed.compressedSize, c.below);

        StreamHandle reading = OpenFile(path, "rb");
        ASSERT_NE(reading, nullptr);
        EXPECT_EQ(ReadAll(reading.get()), data);
    }
}

TEST_F(GzipOpenTest, AppendModeAddsAMemberToTheFile) {
    const std::filesystem::path path = dir.File("append.gz");
    for (const char* text : {"first,", "second"}) {
        StreamHandle stream = OpenFile(path, text[0] == 'f' ? "wb" : "ab");
        ASSERT_NE(stream, nullptr);
        GzipStreamWrite(stream.get(), text, static_cast<uint32_t>(std::char_traits<char>::length(text)));
        EXPECT_EQ(FlushAndClose(stream).result, Z_OK);
    }
    StreamHandle stream = OpenFile(path, "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream.get()), ToBytes("first,second"));
}

TEST_F(GzipOpenTest, MissingFileGivesNull) {
    EXPECT_EQ(OpenFile(dir.File("absent.gz"), "rb"), nullptr);
    EXPECT_EQ(OpenFile(dir.File("no") / "such" / "dir.gz", "wb"), nullptr);
    EXPECT_EQ(OpenFile("", "rb"), nullptr);
}

// ----- the header check ---------------------------------------------------

struct HeaderCase {
    const char* name;
    Bytes source;
    int32_t status;
    int32_t passThrough;
    int32_t dataStart;
};

std::vector<HeaderCase> HeaderCases() {
    const Bytes data = ToBytes("the data of the member");
    const Bytes deflated = RawDeflate(data);
    const Bytes trailer = Trailer(Crc32(data), static_cast<uint32_t>(data.size()));
    auto header = [](unsigned char method, unsigned char flags) {
        return Bytes{0x1F, 0x8B, method, flags, 1, 2, 3, 4, 0, 3};
    };
    const Bytes allFields = Concat({header(8, 0x1E), {3, 0, 'x', 'y', 'z'}, {'n', 0}, {'c', 0}, {0xAB, 0xCD}});
    return {
        {"empty source", {}, Z_STREAM_END, 0, 0},
        {"plain text", ToBytes("Hello, world"), Z_OK, 1, 0},
        {"1F then not 8B", {0x1F, 0x41, 'x', 'y'}, Z_OK, 1, 0},
        {"a lone 1F", {0x1F}, Z_OK, 0, 0},
        {"plain member", Concat({header(8, 0), deflated, trailer}), Z_OK, 0, 10},
        {"FTEXT is ignored", Concat({header(8, 0x01), deflated, trailer}), Z_OK, 0, 10},
        {"every optional field", Concat({allFields, deflated, trailer}), Z_OK, 0, 21},
        {"CM 7", Concat({header(7, 0), deflated, trailer}), Z_DATA_ERROR, 0, 4},
        {"reserved flag 0x20", Concat({header(8, 0x20), deflated, trailer}), Z_DATA_ERROR, 0, 4},
        {"reserved flag 0x40", Concat({header(8, 0x40), deflated, trailer}), Z_DATA_ERROR, 0, 4},
        {"reserved flag 0x80", Concat({header(8, 0x80), deflated, trailer}), Z_DATA_ERROR, 0, 4},
        {"only the magic", {0x1F, 0x8B}, Z_DATA_ERROR, 0, 2},
        {"cut in the fixed part", {0x1F, 0x8B, 8, 0, 0}, Z_DATA_ERROR, 0, 5},
        {"cut in the extra field", Concat({header(8, 0x04), {5, 0, 'a', 'b'}}), Z_DATA_ERROR, 0, 14},
        {"cut in the name", Concat({header(8, 0x08), {'n', 'a', 'm'}}), Z_DATA_ERROR, 0, 13},
        {"cut in the header CRC", Concat({header(8, 0x02), {0xAB}}), Z_DATA_ERROR, 0, 11},
    };
}

void ExpectVerdict(const HeaderCase& c, GzipStream& stream) {
    EXPECT_EQ(stream.status, c.status);
    EXPECT_EQ(stream.passThrough, c.passThrough);
    EXPECT_EQ(stream.dataStart, c.dataStart);
}

TEST_F(GzipOpenTest, HeaderCheckOverReadersOfEveryChunkSize) {
    for (const HeaderCase& c : HeaderCases()) {
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, SIZE_MAX}) {
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
            FakeReader reader(c.source, chunk);
            StreamHandle stream = OpenReader(reader);
            ASSERT_NE(stream, nullptr);
            ExpectVerdict(c, *stream);
            if (c.passThrough != 0) {
                EXPECT_EQ(ReadAll(stream.get(), 100), c.source) << "not passed through from the first byte";
            }
        }
    }
}

TEST_F(GzipOpenTest, HeaderCheckOverFiles) {
    for (const HeaderCase& c : HeaderCases()) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = dir.File("header.gz");
        WriteFile(path, c.source);
        StreamHandle stream = OpenFile(path, "rb");
        ASSERT_NE(stream, nullptr);
        ExpectVerdict(c, *stream);
        if (c.passThrough != 0) {
            EXPECT_EQ(ReadAll(stream.get(), 100), c.source);
        }
    }
}

TEST_F(GzipOpenTest, AcceptedHeadersLeadToTheirData) {
    const Bytes data = ToBytes("the data of the member");
    for (const HeaderCase& c : HeaderCases()) {
        if (c.status != Z_OK || c.passThrough != 0 || c.source.size() < 4) continue;
        SCOPED_TRACE(c.name);
        FakeReader reader(c.source, 3);
        StreamHandle stream = OpenReader(reader);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(ReadAll(stream.get()), data);
        EXPECT_EQ(stream->status, Z_STREAM_END);
    }
}

TEST_F(GzipOpenTest, ALoneMagicByteIsTakenAsDeflateData) {
    FakeReader reader({0x1F});
    StreamHandle stream = OpenReader(reader);
    ASSERT_NE(stream, nullptr);
    unsigned char buffer[16];
    EXPECT_EQ(GzipStreamRead(stream.get(), buffer, sizeof buffer), 0);
    EXPECT_EQ(stream->status, Z_DATA_ERROR);
}

TEST_F(GzipOpenTest, AMagicByteGivenBackInFrontOfAFullBlockKeepsEveryByte) {
    // The 0x1F comes alone, the next Read fills the whole input buffer: both
    // must reach the caller in their order.
    Bytes source = MixedData(40000, 3);
    source[0] = 0x1F;
    source[1] = 'A';
    FakeReader reader(source);
    reader.customRead = [](FakeReader& self, int32_t count) {
        const std::size_t given = std::min<std::size_t>(self.readCalls == 1 ? 1 : static_cast<std::size_t>(count),
                                                        self.data.size() - self.position);
        const Bytes piece(self.data.begin() + static_cast<std::ptrdiff_t>(self.position),
                          self.data.begin() + static_cast<std::ptrdiff_t>(self.position + given));
        self.position += given;
        self.currentError = 0;
        return MakeString(piece);
    };
    StreamHandle stream = OpenReader(reader);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->passThrough, 1);
    EXPECT_EQ(stream->zstream.avail_in, 16385u);
    EXPECT_EQ(ReadAll(stream.get(), 7), source);
}

TEST_F(GzipOpenTest, OpeningReadsTheFirstBlockThroughTheReaderInterface) {
    const Bytes member = Member(MixedData(4000));
    ASSERT_GT(member.size(), 100u);
    FakeReader reader(member, 100);
    StreamHandle stream = OpenReader(reader);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(reader.lookups, (std::vector<std::string>{"IBinaryStreamReader.Read", "IBinaryStreamReader.LastError"}));
    EXPECT_EQ(reader.requested, std::vector<int32_t>{16384});
    EXPECT_EQ(reader.lastErrorCalls, 1);
    EXPECT_EQ(stream->readerTotal, 100);
    EXPECT_EQ(stream->dataStart, 10);
    EXPECT_EQ(stream->status, Z_OK);
}

TEST_F(GzipOpenTest, ASourceThatFailsReadsAsFailedNotAsEmpty) {
    const Bytes member = Member(ToBytes("some data"));
    struct Case {
        const char* name;
        std::size_t chunk;
        int failingCall;
    };
    const Case cases[] = {
        {"first read", SIZE_MAX, 1},
        {"inside the header", 4, 2},
        {"right after the magic", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeReader reader(member, c.chunk);
        reader.failingCalls = {c.failingCall};
        StreamHandle stream = OpenReader(reader);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->status, Z_ERRNO);
        EXPECT_EQ(stream->inputDone, 1);
        unsigned char buffer[16];
        EXPECT_EQ(GzipStreamRead(stream.get(), buffer, sizeof buffer), -1);
    }
}

TEST_F(GzipOpenTest, ADirectoryReadsAsAFailedSource) {
    StreamHandle stream = OpenFile(dir.Path(), "rb");
    if (stream == nullptr) GTEST_SKIP() << "this system does not open directories as files";
    EXPECT_EQ(stream->status, Z_ERRNO);
}

TEST_F(GzipOpenTest, AReaderWithoutItsRoutinesIsNeverOpened) {
    for (const bool findRead : {false, true}) {
        SCOPED_TRACE(findRead ? "no LastError" : "no Read");
        FakeReader reader(Member(ToBytes("x")));
        reader.findRead = findRead;
        reader.findLastError = !findRead;
        EXPECT_EQ(OpenReader(reader), nullptr);
        EXPECT_EQ(reader.readCalls, 0);
        EXPECT_EQ(reader.lastErrorCalls, 0);
    }
}

TEST(GzipOpenWithoutHost, AReaderIsNeverOpenedWhenTheHostCannotFindRoutines) {
    InstallFakeHost({"GetInterfaceRoutine"});
    FakeReader reader(Member(ToBytes("x")));
    EXPECT_EQ(OpenReader(reader), nullptr);
    EXPECT_EQ(reader.readCalls, 0);
    RemoveFakeHost();
}

TEST_F(GzipOpenTest, AWriterWithoutItsWriteRoutineIsNeverOpened) {
    FakeWriter writer;
    EXPECT_EQ(GzipStreamOpen("", "wb", writer.Handle(), nullptr, nullptr, nullptr, FakeWriter::LastErrorRoutineOf(),
                             true),
              nullptr);
}

// ----- freeing -----------------------------------------------------------

TEST_F(GzipOpenTest, FreeResults) {
    EXPECT_EQ(GzipStreamFree(nullptr), Z_STREAM_ERROR);

    FakeReader good(Member(ToBytes("abc")));
    StreamHandle ended = OpenReader(good);
    ReadAll(ended.get());
    ASSERT_EQ(ended->status, Z_STREAM_END);
    EXPECT_EQ(GzipStreamFree(ended.release()), Z_OK);

    FakeReader bad(Concat({{0x1F, 0x8B, 7, 0, 0, 0, 0, 0, 0, 3}, RawDeflate(ToBytes("abc"))}));
    StreamHandle damaged = OpenReader(bad);
    ASSERT_EQ(damaged->status, Z_DATA_ERROR);
    EXPECT_EQ(GzipStreamFree(damaged.release()), Z_DATA_ERROR);
}

#ifdef __linux__
TEST_F(GzipOpenTest, FreeReportsAFileThatFailsToClose) {
    // The header waits in the file's buffer, and /dev/full refuses it at close.
    StreamHandle stream = OpenFile("/dev/full", "wb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(GzipStreamFree(stream.release()), Z_ERRNO);

    // A negative status wins over the failed close.
    stream = OpenFile("/dev/full", "wb");
    ASSERT_NE(stream, nullptr);
    stream->status = Z_DATA_ERROR;
    EXPECT_EQ(GzipStreamFree(stream.release()), Z_DATA_ERROR);
}
#endif

}  // namespace
}  // namespace gzip_test
