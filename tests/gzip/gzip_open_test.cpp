// Opening streams, mode texts, the header check and freeing.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>

#include "gzip_test_support.h"

namespace gzip_test {
namespace {

class GzipOpenTest : public HostTest {
protected:
    TempDir dir;
};

// A null path or a null mode text gives no stream, and the existence check below shows the refusal
// comes before any file is created at the path.
TEST_F(GzipOpenTest, NullPathOrModeTextGivesNull) {
    EXPECT_EQ(GzipStreamOpen(nullptr, "rb", nullptr, nullptr, nullptr, nullptr, nullptr, true), nullptr);
    EXPECT_EQ(GzipStreamOpen(dir.File("x").string().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             true),
              nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir.File("x")));
}

// Each mode is tried on a file holding one valid member of "abc". A refused mode must leave that
// file byte for byte as written, and an accepted read mode must give back "abc".
TEST_F(GzipOpenTest, ModeTexts) {
    struct Case {
        std::string mode;
        char expected;  // 0: open fails
    };
    // "ab" opens as 'w'. "b", "" and "9fh" hold none of r, w or a, so they are refused. The long
    // "wb"+78 b text is 2 + 78 = 80 characters, and with its NUL that is 81, one more than the
    // room.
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
        // The file is written afresh each round because a write mode in an earlier round may have
        // emptied it.
        WriteFile(path, member);
        StreamHandle stream = OpenFile(path, c.mode.c_str());
        if (c.expected == 0) {
            EXPECT_EQ(stream, nullptr);
            // A refused open must not even truncate the file.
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
// This checks the other side of the bound: "w" plus 78 b is 79 characters, so with the NUL it
// fills the 80 exactly and is accepted. In ModeTexts, "wb" plus 78 b is one over and is refused.
TEST_F(GzipOpenTest, FileOpenModeTextAtItsFullLengthIsAccepted) {
    // w, 78 b and the NUL: exactly the 80 characters of room.
    const std::string mode = "w" + std::string(78, 'b');
    StreamHandle stream = OpenFile(dir.File("long.gz"), mode.c_str());
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->mode, 'w');
}
#endif

// The size of the closed member shows which setting the mode picked. 10000 'a' bytes shrink to
// under 100 at the default level and under 200 at level 1. Level 0 stores them, giving at least
// 10000. Huffman-only coding needs at least 10000 bits, which is 1250 bytes.
TEST_F(GzipOpenTest, LevelAndStrategyComeFromTheModeText) {
    const Bytes data(10000, 'a');
    struct Case {
        std::string mode;
        uint32_t atLeast;
        uint32_t below;
    };
    // The last case has ninety 9s and then a 0, and it must come out stored. So a later digit
    // replaces an earlier one, and only the last digit sets the level.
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

        // Reading the file back shows that every setting still gives a member that decompresses to
        // the same 10000 bytes.
        StreamHandle reading = OpenFile(path, "rb");
        ASSERT_NE(reading, nullptr);
        EXPECT_EQ(ReadAll(reading.get()), data);
    }
}

// The data of the settings test: copies of one line of four letters, each
// with one letter changed. Older copies match further than newer ones, so
// every level's search depth and match lengths give other output, and the
// filtered strategy passes over the short matches around each change.
Bytes ChangedCopiesOfALine() {
    // The fixed seed makes the data the same on every run, which the rival check in
    // TheModeTextChoosesZlibsLevelAndStrategy depends on. Each step returns the upper 16 bits of
    // the 32-bit state.
    uint32_t state = 777;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 16;
    };
    auto letter = [&next] { return static_cast<unsigned char>('a' + next() % 4); };
    Bytes line(300);
    for (unsigned char& byte : line) byte = letter();
    Bytes data;
    for (int copy = 0; copy < 100; ++copy) {
        Bytes changed = line;
        // The changed byte is x, y or z, outside the line's letters a to d, so it breaks every
        // match running through it.
        changed[next() % line.size()] = static_cast<unsigned char>('x' + next() % 3);
        data.insert(data.end(), changed.begin(), changed.end());
        // Zero to seven random letters between copies shift where each copy starts.
        for (uint32_t gap = next() % 8; gap > 0; --gap) data.push_back(letter());
    }
    return data;
}

// Level and strategy as deflateInit2 takes them. The level may be Z_DEFAULT_COMPRESSION, which is
// -1.
struct DeflateSettings {
    int level;
    int strategy;
};

// zlib's raw deflate data for `data` with the settings, ended as a stream's
// close ends it: a full flush, then the finish.
Bytes ReferenceDeflate(const Bytes& data, DeflateSettings settings) {
    z_stream zstream{};
    // windowBits -15 asks zlib for raw deflate data with a 2^15 window and no zlib wrapper. That
    // is the form a gzip member carries between its header and trailer.
    EXPECT_EQ(deflateInit2_(&zstream, settings.level, Z_DEFLATED, -15, 8, settings.strategy, ZLIB_VERSION,
                            static_cast<int>(sizeof(z_stream))),
              Z_OK);
    // deflateBound covers one finish. The 64 extra bytes leave room for what the full flush emits,
    // so both calls complete without running out of output.
    Bytes out(deflateBound(&zstream, static_cast<uLong>(data.size())) + 64);
    zstream.next_in = const_cast<Bytef*>(data.data());
    zstream.avail_in = static_cast<uInt>(data.size());
    zstream.next_out = out.data();
    zstream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zstream, Z_FULL_FLUSH), Z_OK);
    EXPECT_EQ(deflate(&zstream, Z_FINISH), Z_STREAM_END);
    // total_out is the count actually written, so the buffer is cut down to the deflate data.
    out.resize(zstream.total_out);
    deflateEnd(&zstream);
    return out;
}

// The settings next to `settings` whose output zlib makes differ from its
// own: the levels one below and one above (zlib takes the default as 6, so
// the default's are 5 and 7), and the other strategies at the same level.
// Huffman-only coding has no use for the level, level 0 stores the data
// whatever the strategy, and levels 1 to 3 ignore the filtered strategy, so
// those pairs are no rivals.
std::vector<DeflateSettings> Rivals(DeflateSettings settings) {
    // Two worked cases. {6, Z_FILTERED} gives {5,F}, {7,F}, {6,default} and {6,Huffman}. {2,
    // default} gives {1,d}, {3,d} and {2,Huffman}, with filtered skipped because level 2 is fast.
    // Strategy rivals keep settings.level, so a default-level case keeps -1 in its rivals.
    std::vector<DeflateSettings> rivals;
    const int level = settings.level == Z_DEFAULT_COMPRESSION ? 6 : settings.level;
    if (settings.strategy != Z_HUFFMAN_ONLY) {
        if (level > 0) rivals.push_back({level - 1, settings.strategy});
        if (level < 9) rivals.push_back({level + 1, settings.strategy});
    }
    if (level == 0) return rivals;
    const bool fast = level >= 1 && level <= 3;
    for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY}) {
        if (strategy == settings.strategy) continue;
        if (fast && strategy != Z_HUFFMAN_ONLY && settings.strategy != Z_HUFFMAN_ONLY) continue;
        rivals.push_back({settings.level, strategy});
    }
    return rivals;
}

// Each mode first has to show that the data tells its settings apart from every rival, so that a
// match below can only come from those settings. Then the stream's output between header and
// trailer is compared with zlib's own. "wbfh" expects Huffman-only and "wbhf9" expects filtered,
// so the last strategy letter wins.
TEST_F(GzipOpenTest, TheModeTextChoosesZlibsLevelAndStrategy) {
    const Bytes data = ChangedCopiesOfALine();
    struct Case {
        const char* mode;
        DeflateSettings settings;
    };
    const Case cases[] = {
        {"wb", {Z_DEFAULT_COMPRESSION, Z_DEFAULT_STRATEGY}}, {"wbf", {Z_DEFAULT_COMPRESSION, Z_FILTERED}},
        {"wbh", {Z_DEFAULT_COMPRESSION, Z_HUFFMAN_ONLY}},    {"wbfh", {Z_DEFAULT_COMPRESSION, Z_HUFFMAN_ONLY}},
        // Every level, each told apart from the levels next to it.
        {"wb0", {0, Z_DEFAULT_STRATEGY}},                    {"wb1f", {1, Z_FILTERED}},
        {"wb2", {2, Z_DEFAULT_STRATEGY}},                    {"wb3", {3, Z_DEFAULT_STRATEGY}},
        {"wb4", {4, Z_DEFAULT_STRATEGY}},                    {"wb5", {5, Z_DEFAULT_STRATEGY}},
        {"wb6", {6, Z_DEFAULT_STRATEGY}},                    {"wb7", {7, Z_DEFAULT_STRATEGY}},
        {"wb8f", {8, Z_FILTERED}},                           {"wbhf9", {9, Z_FILTERED}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const Bytes expected = ReferenceDeflate(data, c.settings);
        for (const DeflateSettings rival : Rivals(c.settings)) {
            // This is an ASSERT and not an EXPECT: if two settings gave the same bytes, the
            // comparison below would prove nothing.
            ASSERT_NE(ReferenceDeflate(data, rival), expected)
                << "the data does not tell level " << rival.level << ", strategy " << rival.strategy << " apart";
        }
        const std::filesystem::path path = dir.File("settings.gz");
        StreamHandle stream = OpenFile(path, c.mode);
        ASSERT_NE(stream, nullptr);
        ASSERT_EQ(GzipStreamWrite(stream.get(), data.data(), static_cast<uint32_t>(data.size())),
                  static_cast<int32_t>(data.size()));
        ASSERT_EQ(FlushAndClose(stream).result, Z_OK);
        const Bytes file = ReadFile(path);
        // The header is 10 bytes and the trailer 8, so a file of 18 bytes or fewer holds no
        // deflate data.
        ASSERT_GT(file.size(), 18u);
        EXPECT_EQ(Bytes(file.begin() + 10, file.end() - 8), expected);
    }
}

// "first," is written with "wb", which creates the file. "second" is added with "ab" as a second
// member, and reading the file back gives both texts joined.
TEST_F(GzipOpenTest, AppendModeAddsAMemberToTheFile) {
    const std::filesystem::path path = dir.File("append.gz");
    for (const char* text : {"first,", "second"}) {
        StreamHandle stream = OpenFile(path, text[0] == 'f' ? "wb" : "ab");
        ASSERT_NE(stream, nullptr);
        // The length leaves out the NUL, so only the text's characters go into the member.
        GzipStreamWrite(stream.get(), text, static_cast<uint32_t>(std::char_traits<char>::length(text)));
        EXPECT_EQ(FlushAndClose(stream).result, Z_OK);
    }
    StreamHandle stream = OpenFile(path, "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream.get()), ToBytes("first,second"));
}

// These opens go through host objects, with an empty path and a reader or writer handle. A refused
// mode must not call the reader's Read or any writer routine.
TEST_F(GzipOpenTest, AModeTextWithoutReadOrWriteIsRefusedOverHostObjects) {
    for (const char* mode : {"b", "", "9fh", "+"}) {
        SCOPED_TRACE(std::string("mode \"") + mode + "\"");
        FakeReader reader(Member(ToBytes("abc")));
        EXPECT_EQ(GzipStreamOpen("", mode, nullptr, reader.Handle(), kReaderInterface, nullptr, nullptr, true), nullptr);
        EXPECT_EQ(reader.readCalls, 0);

        FakeWriter writer;
        EXPECT_EQ(GzipStreamOpen("", mode, writer.Handle(), nullptr, nullptr, FakeWriter::WriteRoutine(),
                                 FakeWriter::LastErrorRoutineOf(), true),
                  nullptr);
        EXPECT_TRUE(writer.calls.empty());
    }
}

// An open that succeeds is counted first, and then each of its allocations is refused in turn. The
// four kinds of open are: over a reader, over a writer, from a file for reading and from a file
// for writing.
TEST_F(GzipOpenTest, AnAllocationThatFailsGivesNullAndLeavesNothing) {
    const Bytes member = Member(ToBytes("abc"));
    const std::filesystem::path source = dir.File("source.gz");
    const std::filesystem::path target = dir.File("target.gz");
    WriteFile(source, member);
    FakeReader reader(member);
    FakeWriter writer;
    const std::function<StreamHandle()> opens[] = {
        [&] { return OpenReader(reader); },
        [&] { return OpenWriter(writer); },
        [&] { return OpenFile(source, "rb"); },
        [&] { return OpenFile(target, "wb"); },
    };
    for (std::size_t which = 0; which < std::size(opens); ++which) {
        // The record and one buffer: every allocation that open makes.
        const int before = test_allocator::Allocations();
        ASSERT_NE(opens[which](), nullptr);
        // It must be exactly two, because the loop below refuses only the first and the second
        // allocation of an open.
        ASSERT_EQ(test_allocator::Allocations() - before, 2);
        // The successful write open created target. Removing it lets the existence check below
        // show that a failed open created nothing.
        std::filesystem::remove(target);
        for (int refused = 1; refused <= 2; ++refused) {
            SCOPED_TRACE("open " + std::to_string(which) + ", allocation " + std::to_string(refused) + " refused");
            reader.readCalls = 0;
            writer.calls.clear();
            // The refused number is the next open's first allocation, then its second.
            test_allocator::RefuseAllocation(test_allocator::Allocations() + refused);
            EXPECT_EQ(opens[which](), nullptr);
            // No block is left live, so a failure at the second allocation has freed the first.
            EXPECT_EQ(test_allocator::LiveBlocks(), 0);
            EXPECT_EQ(reader.readCalls, 0);
            EXPECT_TRUE(writer.calls.empty());
            EXPECT_FALSE(std::filesystem::exists(target));
        }
    }
}

// A missing file, a write into a missing directory and an empty path each give no stream at all,
// not a stream with an error status.
TEST_F(GzipOpenTest, MissingFileGivesNull) {
    EXPECT_EQ(OpenFile(dir.File("absent.gz"), "rb"), nullptr);
    EXPECT_EQ(OpenFile(dir.File("no") / "such" / "dir.gz", "wb"), nullptr);
    EXPECT_EQ(OpenFile("", "rb"), nullptr);
}

// ----- the header check ---------------------------------------------------

struct HeaderCase {
    // status, passThrough and dataStart are the values the stream holds right after open, once the
    // header check is done.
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
        // A fixed 10-byte header: the magic 1F 8B, the method, the flags, four time bytes and two
        // more bytes.
        return Bytes{0x1F, 0x8B, method, flags, 1, 2, 3, 4, 0, 3};
    };
    // Flags 0x1E set the gzip extra, name, comment and header-CRC bits. The fields follow in that
    // order: XLEN 3 with three bytes, "n" with its NUL, "c" with its NUL, and two CRC bytes. The
    // data then starts at 10+2+3+2+2+2 = 21.
    const Bytes allFields = Concat({header(8, 0x1E), {3, 0, 'x', 'y', 'z'}, {'n', 0}, {'c', 0}, {0xAB, 0xCD}});
    // A rejected header leaves dataStart at how far the check had read. That is 4 after the method
    // and flags, 2 when only the magic came, and 14 for an extra field of 5 cut after 2 of its
    // bytes (10+2+2). A source that does not start with the magic is passed through from offset 0.
    return {
        {"empty source", {}, Z_STREAM_END, 0, 0},
        {"plain text", ToBytes("Hello, world"), Z_OK, 1, 0},
        {"1F then not 8B", {0x1F, 0x41, 'x', 'y'}, Z_OK, 1, 0},
        {"a lone 1F", {0x1F}, Z_OK, 0, 0},
        {"plain member", Concat({header(8, 0), deflated, trailer}), Z_OK, 0, 10},
        {"FTEXT is ignored", Concat({header(8, 0x01), deflated, trailer}), Z_OK, 0, 10},
        {"every optional field", Concat({allFields, deflated, trailer}), Z_OK, 0, 21},
        // XLEN 0x0102: its second byte counts 256 each.
        {"extra field over 255 bytes", Concat({header(8, 0x04), {0x02, 0x01}, Bytes(258, 0x1F), deflated, trailer}),
         Z_OK, 0, 270},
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

// This compares the three fields that open sets from the header check.
void ExpectVerdict(const HeaderCase& c, GzipStream& stream) {
    EXPECT_EQ(stream.status, c.status);
    EXPECT_EQ(stream.passThrough, c.passThrough);
    EXPECT_EQ(stream.dataStart, c.dataStart);
}

// A chunk of 1, 7 or SIZE_MAX makes the reader give one byte per Read, seven, or everything at
// once. The check must therefore piece together headers split across any number of reads.
TEST_F(GzipOpenTest, HeaderCheckOverReadersOfEveryChunkSize) {
    for (const HeaderCase& c : HeaderCases()) {
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, SIZE_MAX}) {
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
            FakeReader reader(c.source, chunk);
            StreamHandle stream = OpenReader(reader);
            ASSERT_NE(stream, nullptr);
            ExpectVerdict(c, *stream);
            // Pass-through must give back the whole source, including the bytes the header check
            // already consumed.
            if (c.passThrough != 0) {
                EXPECT_EQ(ReadAll(stream.get(), 100), c.source) << "not passed through from the first byte";
            }
        }
    }
}

// This runs the same table through a file opened with "rb" instead of a reader.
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

// Only accepted members are decompressed: status Z_OK, not passed through, and at least 4 bytes,
// which drops "a lone 1F". Chunks of 3 split each header form at awkward places, and the data
// after each one must come out whole and end cleanly.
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

// After a lone 0x1F the check does not pass through. The byte goes to inflate, which rejects it,
// so the read gives 0 and the status becomes Z_DATA_ERROR.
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
    // The first Read returns just one byte. Later Reads give the full count asked for, capped at
    // what is left.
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
    // 16385 is the 0x1F given back, plus a full 16384-byte block read behind it.
    EXPECT_EQ(stream->zstream.avail_in, 16385u);
    // Reads of 7 bytes check that the given-back byte stays first and that nothing is lost or
    // doubled.
    EXPECT_EQ(ReadAll(stream.get(), 7), source);
}

// Open looks up Read and then LastError by name and asks for one 16384-byte block. The reader
// gives 100 bytes, which is enough for the 10-byte header, so readerTotal is 100 and dataStart is
// 10.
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

// A failure at the first Read, inside the header (chunk 4, call 2) or just after the magic (chunk
// 2, call 2) marks the stream Z_ERRNO with inputDone set. The next read then returns -1, not the 0
// of a clean end.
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

// Where the system opens a directory as a file, reading it fails and the stream is marked Z_ERRNO
// instead of being taken as empty.
TEST_F(GzipOpenTest, ADirectoryReadsAsAFailedSource) {
    StreamHandle stream = OpenFile(dir.Path(), "rb");
    if (stream == nullptr) GTEST_SKIP() << "this system does not open directories as files";
    EXPECT_EQ(stream->status, Z_ERRNO);
}

TEST_F(GzipOpenTest, AReaderWithoutItsRoutinesIsNeverOpened) {
    // In each round exactly one of the two routines cannot be found, and the open must call
    // neither one.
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
    // This test installs its own fake host instead of the fixture's and removes it at the end, so
    // later tests keep their host. Open over a reader must fail before any Read.
    InstallFakeHost({"GetInterfaceRoutine"});
    FakeReader reader(Member(ToBytes("x")));
    EXPECT_EQ(OpenReader(reader), nullptr);
    EXPECT_EQ(reader.readCalls, 0);
    RemoveFakeHost();
}

TEST_F(GzipOpenTest, AWriterWithoutItsWriteRoutineIsNeverOpened) {
    FakeWriter writer;
    // The write routine is null while LastError is given, and that alone makes the open fail.
    EXPECT_EQ(GzipStreamOpen("", "wb", writer.Handle(), nullptr, nullptr, nullptr, FakeWriter::LastErrorRoutineOf(),
                             true),
              nullptr);
}

// ----- freeing -----------------------------------------------------------

TEST_F(GzipOpenTest, FreeResults) {
    // A null stream gives Z_STREAM_ERROR.
    EXPECT_EQ(GzipStreamFree(nullptr), Z_STREAM_ERROR);

    FakeReader good(Member(ToBytes("abc")));
    StreamHandle ended = OpenReader(good);
    ReadAll(ended.get());
    ASSERT_EQ(ended->status, Z_STREAM_END);
    // release hands the stream to Free so the handle does not free it a second time. A stream that
    // ended cleanly reports Z_OK and not its Z_STREAM_END.
    EXPECT_EQ(GzipStreamFree(ended.release()), Z_OK);

    FakeReader bad(Concat({{0x1F, 0x8B, 7, 0, 0, 0, 0, 0, 0, 3}, RawDeflate(ToBytes("abc"))}));
    StreamHandle damaged = OpenReader(bad);
    ASSERT_EQ(damaged->status, Z_DATA_ERROR);
    // The damaged stream's Z_DATA_ERROR status is what Free returns.
    EXPECT_EQ(GzipStreamFree(damaged.release()), Z_DATA_ERROR);
}

#ifdef __linux__
// /dev/full opens for writing, but every write to it fails because the device reports no space.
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
