// The Buffer and the block calls over it: the default block, replacing and
// re-setting it, a block that another holder resized or whose size is not
// known, a default block the host cannot make; Bind and ProcessBoundBlock,
// up to a whole stream moved from a reader to a writer through one block.
#include "zstream_test_support.h"

namespace zstream_test {
namespace {

class Buffer : public ZStreamTest {
protected:
    void SetUp() override {
        ZStreamTest::SetUp();
        StartPlugins();
    }

    // The first bytes of a block.
    std::string Front(const ObjectRef& block, int32_t count) {
        return host().MemoryBlockBytes(block).substr(0, static_cast<std::size_t>(count));
    }
};

// Each read of Buffer gives the same block with one more reference for the
// caller; setting nil gives a fresh zero-filled block of 4096 bytes.
TEST_F(Buffer, TheDefaultBlockIsAFreshZeroFilledBlockOf4096Bytes) {
    WriteGzipFile("in.gz", TextData(5000));
    const ObjectRef reader = host().Construct("ZStreamReader", FileItem("in.gz"));
    const ObjectRef first = reader.Get("Buffer").AsObject();
    EXPECT_EQ(host().MemoryBlockBytes(first), std::string(4096, '\0'));
    EXPECT_EQ(first.RefCount(), 2);
    {
        const ObjectRef again = reader.Get("Buffer").AsObject();
        EXPECT_EQ(again.Handle(), first.Handle());
        EXPECT_EQ(first.RefCount(), 3);
    }
    EXPECT_EQ(reader.Call("ReadBlock").AsInteger(), 4096);  // the block is written now
    reader.Set("Buffer", nullptr);
    EXPECT_EQ(first.RefCount(), 1);
    const ObjectRef fresh = reader.Get("Buffer").AsObject();
    EXPECT_NE(fresh.Handle(), first.Handle());
    EXPECT_EQ(host().MemoryBlockBytes(fresh), std::string(4096, '\0'));
}

TEST_F(Buffer, ReplacingAndResettingTheBlockKeepReferencesExact) {
    ObjectRef a = host().NewMemoryBlock(10);
    const ObjectRef b = host().NewMemoryBlock(20);
    {
        const ObjectRef writer = host().Construct("ZStreamWriter", FileItem("out.gz"));
        EXPECT_EQ(host().LiveMemoryBlocks(), 3u);
        writer.Set("Buffer", a);
        EXPECT_EQ(host().LiveMemoryBlocks(), 2u);  // the default block went with its last reference
        EXPECT_EQ(a.RefCount(), 2);
        writer.Set("Buffer", a);  // the same block again: still held once
        EXPECT_EQ(a.RefCount(), 2);
        writer.Set("Buffer", b);
        EXPECT_EQ(a.RefCount(), 1);
        EXPECT_EQ(b.RefCount(), 2);
        // The object's reference alone keeps a block alive.
        writer.Set("Buffer", a);
        a.Reset();
        EXPECT_EQ(host().LiveMemoryBlocks(), 2u);
        EXPECT_EQ(host().MemoryBlockSize(writer.Get("Buffer").AsObject()), 10);
    }
    EXPECT_EQ(b.RefCount(), 1);
    EXPECT_EQ(host().LiveMemoryBlocks(), 1u);
}

TEST_F(Buffer, ANewBlockServesTheNextBlockCall) {
    const std::string data = TextData(10000);
    WriteGzipFile("in.gz", data);
    const ObjectRef reader = host().Construct("ZStreamReader", FileItem("in.gz"));
    EXPECT_EQ(reader.Call("ReadBlock").AsInteger(), 4096);
    const ObjectRef small = host().NewMemoryBlock(5);
    reader.Set("Buffer", small);
    EXPECT_EQ(reader.Call("ReadBlock").AsInteger(), 5);
    EXPECT_EQ(host().MemoryBlockBytes(small), data.substr(4096, 5));
}

// Another holder resizes the block, which moves its bytes: the block calls
// use the block where it is now and as large as it is now.
TEST_F(Buffer, ABlockResizedByAnotherHolderIsUsedAtItsNewPlaceAndSize) {
    const std::string data = TextData(1000);
    WriteGzipFile("in.gz", data);
    const ObjectRef readBlock = host().NewMemoryBlock(8);
    const ObjectRef reader = host().Construct("ZStreamReader", FileItem("in.gz"), readBlock);
    EXPECT_EQ(reader.Call("ReadBlock").AsInteger(), 8);
    host().ResizeMemoryBlock(readBlock, 3);
    EXPECT_EQ(reader.Call("ReadBlock").AsInteger(), 3);
    EXPECT_EQ(host().MemoryBlockBytes(readBlock), data.substr(8, 3));
    host().ResizeMemoryBlock(readBlock, 20);
    EXPECT_EQ(reader.Call("ReadBlock").AsInteger(), 20);
    EXPECT_EQ(host().MemoryBlockBytes(readBlock), data.substr(11, 20));

    const ObjectRef writeBlock = host().NewMemoryBlock(8);
    host().WriteMemoryBlock(writeBlock, 0, "abcdefgh");
    const ObjectRef writer = host().Construct("ZStreamWriter", FileItem("out.gz"), writeBlock);
    host().ResizeMemoryBlock(writeBlock, 4);
    writer.Call("WriteBlock", 5);  // beyond the block as it is now
    EXPECT_EQ(LastError(writer), 1);
    writer.Call("WriteBlock", 4);
    EXPECT_EQ(LastError(writer), 0);
    host().ResizeMemoryBlock(writeBlock, 6);
    host().WriteMemoryBlock(writeBlock, 0, "uvwxyz");
    writer.Call("WriteBlock", 6);
    writer.Call("Close");
    EXPECT_EQ(Gunzip(ReadFile(PathOf("out.gz"))), "abcduvwxyz");
}

// A block over a bare address reads its size as -1: there is no room in it.
TEST_F(Buffer, ABlockWithoutAKnownSizeGivesNoRoom) {
    unsigned char outside[16] = {0};
    const ObjectRef bare = host().NewBareMemoryBlock(outside);
    WriteGzipFile("in.gz", "some data");
    const ObjectRef reader = host().Construct("ZStreamReader", FileItem("in.gz"), bare);
    EXPECT_EQ(LastError(reader), 0);
    EXPECT_EQ(reader.Call("ReadBlock").AsInteger(), -2);
    EXPECT_EQ(LastError(reader), -2);
    EXPECT_EQ(reader.Call("Read", 100).AsString().Str(), "some data");  // Read needs no Buffer

    const ObjectRef writer = host().Construct("ZStreamWriter", FileItem("out.gz"), bare);
    writer.Call("WriteBlock", 1);
    EXPECT_EQ(LastError(writer), 1);
    writer.Call("Close");
    EXPECT_EQ(Gunzip(ReadFile(PathOf("out.gz"))), "");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(outside), sizeof outside), std::string(16, '\0'));
}

// A host that cannot make the default block leaves the object without a
// Buffer; the stream opens all the same and the block calls see no room.
TEST_F(Buffer, WithoutADefaultBlockTheStreamStillOpens) {
    StartPlugins(Settings().Without("newMemoryBlock"));
    WriteGzipFile("in.gz", "readable");
    const ObjectRef reader = host().Construct("ZStreamReader", FileItem("in.gz"));
    EXPECT_EQ(LastError(reader), 0);
    EXPECT_TRUE(reader.Get("Buffer").IsNil());
    EXPECT_EQ(reader.Call("ReadBlock").AsInteger(), -2);
    EXPECT_EQ(LastError(reader), -2);
    EXPECT_EQ(reader.Call("Read", 100).AsString().Str(), "readable");

    const ObjectRef writer = host().Construct("ZStreamWriter", FileItem("out.gz"));
    EXPECT_EQ(LastError(writer), 0);
    writer.Call("WriteBlock", 1);
    EXPECT_EQ(LastError(writer), 1);
    writer.Call("Write", "still writable");
    writer.Call("Close");
    EXPECT_EQ(Gunzip(ReadFile(PathOf("out.gz"))), "still writable");
}

// Bind holds one writer at a time and lets the previous one go at once; it
// never changes the error value, open or closed.
TEST_F(Buffer, BindHoldsOneWriterAtATime) {
    WriteGzipFile("in.gz", TextData(20000));
    const ObjectRef reader = host().Construct("ZStreamReader", FileItem("in.gz"));
    const ObjectRef a = NewBlockWriter();
    ObjectRef b = NewBlockWriter();

    reader.Call("Bind", a);
    EXPECT_EQ(a.RefCount(), 2);
    reader.Call("ProcessBoundBlock");
    reader.Call("Bind", b);
    EXPECT_EQ(a.RefCount(), 1);
    EXPECT_EQ(b.RefCount(), 2);
    reader.Call("ProcessBoundBlock");
    EXPECT_EQ(BlockLogOf(a)->counts, std::vector<int32_t>{4096});
    EXPECT_EQ(BlockLogOf(b)->counts, std::vector<int32_t>{4096});

    // Unbound, a block is still read into the Buffer, and nobody gets it.
    reader.Call("Bind", nullptr);
    EXPECT_EQ(b.RefCount(), 1);
    reader.Call("ProcessBoundBlock");
    EXPECT_EQ(Integer(reader, "Position"), 3 * 4096);
    EXPECT_EQ(BlockLogOf(a)->counts.size(), 1u);
    EXPECT_EQ(BlockLogOf(b)->counts.size(), 1u);

    // A closed reader still binds, and hands its -2 on.
    const ObjectRef failed = host().Construct("ZStreamReader", FileItem("missing.gz"));
    failed.Call("Bind", a);
    EXPECT_EQ(LastError(failed), 1);
    failed.Call("ProcessBoundBlock");
    EXPECT_EQ(BlockLogOf(a)->counts.back(), -2);
    EXPECT_EQ(LastError(failed), 1);

    // The reader's destruction lets its bound writer go; held by nothing
    // else, the writer goes too.
    {
        const ObjectRef holder = host().Construct("ZStreamReader", FileItem("in.gz"));
        holder.Call("Bind", b);
        b.Reset();
        EXPECT_EQ(host().LiveObjectsOf("TestBlockWriter"), 2u);
    }
    EXPECT_EQ(host().LiveObjectsOf("TestBlockWriter"), 1u);
}

// A writer whose WriteBlock the host does not find is held but is no binding.
TEST_F(Buffer, ABoundWriterWithoutWriteBlockIsHeldButNeverCalled) {
    WriteGzipFile("in.gz", TextData(10000));
    const ObjectRef reader = host().Construct("ZStreamReader", FileItem("in.gz"));
    const ObjectRef muted = host().New("MutedBlockWriter");
    reader.Call("Bind", muted);
    EXPECT_EQ(muted.RefCount(), 2);
    reader.Call("ProcessBoundBlock");
    EXPECT_EQ(Integer(reader, "Position"), 4096);
    EXPECT_TRUE(host().Violations().empty());
}

// A ZStreamReader bound to a ZStreamWriter that shares its Buffer: each
// decompressed block is compressed straight from the same bytes, nothing is
// copied into a String and no block is made.
TEST_F(Buffer, ProcessBoundBlockMovesAWholeStreamThroughOneSharedBlock) {
    const std::string data = NoiseData(30000) + TextData(50000);
    WriteGzipFile("in.gz", data);
    const ObjectRef shared = host().NewMemoryBlock(4096);
    const ObjectRef reader = host().Construct("ZStreamReader", FileItem("in.gz"), shared);
    const ObjectRef writer = host().Construct("ZStreamWriter", FileItem("out.gz"), shared);
    reader.Call("Bind", writer);
    const int built = host().CallCount("REALBuildString");
    const int blocks = host().CallCount("newMemoryBlock");
    int calls = 0;
    while (Integer(writer, "UncompressedSize") < static_cast<int32_t>(data.size()) && calls < 1000) {
        reader.Call("ProcessBoundBlock");
        ASSERT_EQ(LastError(reader), 0);
        ASSERT_EQ(LastError(writer), 0);
        ++calls;
    }
    EXPECT_EQ(calls, static_cast<int>((data.size() + 4095) / 4096));
    EXPECT_EQ(Integer(writer, "UncompressedSize"), static_cast<int32_t>(data.size()));
    // At the end the writer is handed a count of 0, which changes nothing.
    reader.Call("ProcessBoundBlock");
    EXPECT_TRUE(reader.Call("EOF").AsBoolean());
    EXPECT_EQ(LastError(writer), 0);
    EXPECT_EQ(Integer(writer, "UncompressedSize"), static_cast<int32_t>(data.size()));
    EXPECT_EQ(host().CallCount("REALBuildString"), built);
    EXPECT_EQ(host().CallCount("newMemoryBlock"), blocks);

    writer.Call("Close");
    EXPECT_EQ(LastError(writer), 0);
    EXPECT_EQ(Gunzip(ReadFile(PathOf("out.gz"))), data);
    EXPECT_EQ(writer.RefCount(), 2);  // the test's and the reader's binding
}

}  // namespace
}  // namespace zstream_test
