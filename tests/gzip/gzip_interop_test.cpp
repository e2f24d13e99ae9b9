// Interop with real tools: members written by the layer decompress with the
// system's gzip and with Python's gzip module, and files made by gzip, pigz
// and Python read back through the layer as gzip -dc reads them.
#include <cstdlib>
#include <string>

#include "gzip_test_support.h"

namespace gzip_test {
namespace {

// Single quotes keep the shell from splitting a temporary path that contains spaces.
std::string Quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

// True only when std::system reports a zero status; a command that fails, or a shell that cannot
// start, gives false.
bool RunCommand(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// The probe's output is thrown away, and only whether it succeeds counts.
bool HaveTool(const std::string& probe) {
    return RunCommand(probe + " >/dev/null 2>&1");
}

// Writes to standard output every byte that Python's gzip.open reads from the file named by
// argv[1].
const char* const kPythonDecompress =
    "python3 -c 'import gzip,sys; sys.stdout.buffer.write(gzip.open(sys.argv[1]).read())'";

class GzipInteropTest : public ::testing::Test {
protected:
    // Every test needs both gzip and python3; pigz is checked separately, in its own test.
    void SetUp() override {
        if (!HaveTool("gzip --version") || !HaveTool("python3 -c 'import gzip'")) {
            GTEST_SKIP() << "gzip or python3 is not available";
        }
    }

    // What gzip -dc makes of the file.
    Bytes GzipDecompressed(const std::filesystem::path& file) {
        // The same output file in the temporary directory is overwritten on each call.
        const std::filesystem::path out = dir.File("gzip-dc.out");
        EXPECT_TRUE(RunCommand("gzip -dc " + Quoted(file) + " > " + Quoted(out))) << "gzip -dc failed";
        return ReadFile(out);
    }

    Bytes PythonDecompressed(const std::filesystem::path& file) {
        const std::filesystem::path out = dir.File("python.out");
        EXPECT_TRUE(RunCommand(std::string(kPythonDecompress) + " " + Quoted(file) + " > " + Quoted(out)))
            << "python's gzip failed";
        return ReadFile(out);
    }

    // Reads the file through the layer with every read size.
    void ExpectReadsBackAsGzipDoes(const std::filesystem::path& file, const Bytes& expected) {
        // The file must first decompress with gzip -dc to the expected bytes, so that a failure in
        // the loop points at the layer.
        ASSERT_EQ(GzipDecompressed(file), expected);
        // The sizes run from single bytes and an odd 7 up to reads of 64 KiB.
        for (const uint32_t readSize : {1u, 7u, 16384u, 65536u}) {
            SCOPED_TRACE("reads of " + std::to_string(readSize));
            // Each read size opens a fresh stream, so no state carries over between sizes.
            StreamHandle stream = OpenFile(file, "rb");
            ASSERT_NE(stream, nullptr);
            EXPECT_EQ(ReadAll(stream.get(), readSize), expected);
            EXPECT_EQ(stream->status, Z_STREAM_END);
        }
    }

    TempDir dir;
};

TEST_F(GzipInteropTest, MembersWrittenByTheLayerDecompressWithGzipAndPython) {
    // The sizes are an empty member, one byte, sizes on either side of 16384, and a little over 3
    // MiB.
    const std::size_t sizes[] = {0, 1, 16383, 16384, 16385, 3 * 1024 * 1024 + 17};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        // The seed is size + 1, so each size gets different data.
        const Bytes data = MixedData(size, static_cast<uint32_t>(size) + 1);
        const std::filesystem::path file = dir.File("layer.gz");
        StreamHandle stream = OpenFile(file, "wb");
        ASSERT_NE(stream, nullptr);
        // Written in uneven pieces, as a host program would.
        std::size_t offset = 0;
        // The piece sizes grow 1, 4, 13, 40, 121 and so on, and the last piece is cut to what is
        // left.
        for (std::size_t piece = 1; offset < data.size(); piece = piece * 3 + 1) {
            const std::size_t count = std::min(piece, data.size() - offset);
            ASSERT_EQ(GzipStreamWrite(stream.get(), data.data() + offset, static_cast<uint32_t>(count)),
                      static_cast<int32_t>(count));
            offset += count;
        }
        const ClosedMember closed = FlushAndClose(stream);
        ASSERT_EQ(closed.result, Z_OK);
        EXPECT_EQ(closed.uncompressedSize, size);
        // gzip -t checks the member's CRC and length without writing anything out.
        EXPECT_TRUE(RunCommand("gzip -t " + Quoted(file))) << "gzip -t refused the member";
        EXPECT_EQ(GzipDecompressed(file), data);
        EXPECT_EQ(PythonDecompressed(file), data);
    }
}

TEST_F(GzipInteropTest, FilesMadeByGzip) {
    const Bytes data = MixedData(700000, 11);
    const std::filesystem::path input = dir.File("input.dat");
    WriteFile(input, data);
    struct Case {
        const char* name;
        std::string command;
    };
    const std::filesystem::path output = dir.File("made.gz");
    // Reading from standard input stores no name, naming the file stores its name and time, -n
    // leaves them out, and -1 and -9 change the compression level.
    const Case cases[] = {
        {"default, from standard input", "gzip -c < " + Quoted(input) + " > " + Quoted(output)},
        {"with the stored name and time", "gzip -c " + Quoted(input) + " > " + Quoted(output)},
        {"-n", "gzip -n -c " + Quoted(input) + " > " + Quoted(output)},
        {"-1", "gzip -1 -c " + Quoted(input) + " > " + Quoted(output)},
        {"-9", "gzip -9 -c " + Quoted(input) + " > " + Quoted(output)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(RunCommand(c.command));
        ExpectReadsBackAsGzipDoes(output, data);
    }
}

TEST_F(GzipInteropTest, FilesMadeByPigz) {
    if (!HaveTool("pigz --version")) GTEST_SKIP() << "pigz is not available";
    const Bytes data = MixedData(900000, 12);
    const std::filesystem::path input = dir.File("input.dat");
    WriteFile(input, data);
    const std::filesystem::path output = dir.File("pigz.gz");
    // Small blocks make pigz join several independently compressed pieces.
    ASSERT_TRUE(RunCommand("pigz -c -b 128 " + Quoted(input) + " > " + Quoted(output)));
    ExpectReadsBackAsGzipDoes(output, data);
    // If the -11 run fails, the || runs the -9 command instead, so the step passes while either
    // one works.
    ASSERT_TRUE(RunCommand("pigz -c -11 -n " + Quoted(input) + " > " + Quoted(output) + " 2>/dev/null || pigz -c -9 -n " +
                    Quoted(input) + " > " + Quoted(output)));
    ExpectReadsBackAsGzipDoes(output, data);
}

TEST_F(GzipInteropTest, FileMadeByPythonWithANameAndATimeStamp) {
    const Bytes data = MixedData(200000, 13);
    const std::filesystem::path input = dir.File("input.dat");
    WriteFile(input, data);
    const std::filesystem::path output = dir.File("python.gz");
    ASSERT_TRUE(RunCommand("python3 -c 'import gzip,sys\n"
                    "data = open(sys.argv[1], \"rb\").read()\n"
                    "with open(sys.argv[2], \"wb\") as raw:\n"
                    "    with gzip.GzipFile(filename=\"named.txt\", mode=\"wb\", fileobj=raw, mtime=1234567890) as f:\n"
                    "        f.write(data)' " +
                    Quoted(input) + " " + Quoted(output)));
    const Bytes file = ReadFile(output);
    // A gzip header is at least ten fixed bytes, so file[3] is the flag byte.
    ASSERT_GT(file.size(), 10u);
    EXPECT_EQ(file[3] & 0x08, 0x08) << "python stored no name";
    ExpectReadsBackAsGzipDoes(output, data);
}

TEST_F(GzipInteropTest, AHeaderWithEveryOptionalField) {
    const Bytes data = MixedData(100000, 14);
    // The flag byte at offset 3 announces every optional field that follows: extra field, name,
    // comment and header CRC, in that order.
    const Bytes header = {0x1F, 0x8B, 0x08, 0x1F, 0x44, 0x33, 0x22, 0x11, 0x02, 0x03};
    // The leading 6, 0 is the little-endian length of what follows: 2 bytes of ID, 2 of length and
    // 2 of data, 6 in all.
    const Bytes extra = {6, 0, 'A', 'B', 2, 0, 'x', 'y'};  // one subfield "AB" of two bytes
    const Bytes name = ToBytes(std::string("file name.txt") + '\0');
    const Bytes comment = ToBytes(std::string("a comment") + '\0');
    const Bytes headerSoFar = Concat({header, extra, name, comment});
    // The header CRC is the low 16 bits of the CRC-32 over every header byte before it.
    const uint32_t headerCrc = Crc32(headerSoFar) & 0xFFFF;
    // Stored low byte first.
    const Bytes hcrc = {static_cast<unsigned char>(headerCrc & 0xFF), static_cast<unsigned char>(headerCrc >> 8)};
    const std::filesystem::path output = dir.File("fields.gz");
    WriteFile(output, Concat({headerSoFar, hcrc, RawDeflate(data),
                              Trailer(Crc32(data), static_cast<uint32_t>(data.size()))}));
    ExpectReadsBackAsGzipDoes(output, data);
}

TEST_F(GzipInteropTest, SeveralMembersJoinedByCat) {
    const Bytes first = MixedData(120000, 15);
    const Bytes third = MixedData(50000, 16);
    const std::filesystem::path one = dir.File("one"), two = dir.File("two"), three = dir.File("three");
    WriteFile(one, first);
    WriteFile(two, {});
    WriteFile(three, third);
    const std::filesystem::path joined = dir.File("joined.gz");
    // a.gz compresses the empty file and is catenated first, between the others and last, giving
    // five members, three of them empty.
    ASSERT_TRUE(RunCommand("gzip -c < " + Quoted(two) + " > " + Quoted(dir.File("a.gz")) + " && gzip -c < " + Quoted(one) +
                    " > " + Quoted(dir.File("b.gz")) + " && gzip -9 -c < " + Quoted(three) + " > " +
                    Quoted(dir.File("c.gz")) + " && cat " + Quoted(dir.File("a.gz")) + " " + Quoted(dir.File("b.gz")) +
                    " " + Quoted(dir.File("a.gz")) + " " + Quoted(dir.File("c.gz")) + " " + Quoted(dir.File("a.gz")) +
                    " > " + Quoted(joined)));
    // The empty members add no bytes, so the expected output is first followed by third.
    ExpectReadsBackAsGzipDoes(joined, Concat({first, third}));
}

}  // namespace
}  // namespace gzip_test
