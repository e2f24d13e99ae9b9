// The host's own objects as plug-ins meet them: MemoryBlocks (new blocks,
// a resize by another holder that moves the bytes, bare blocks), the path
// of a FolderItem, a BinaryStream written to a file, and reference counts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "testing/host_test.h"

namespace {

using NewMemoryBlockFn = HostObject(int32_t);
using GetPtrFn = void*(HostObject);
using GetSizeFn = int32_t(HostObject);
using ObjectFn = void(HostObject);
using PathFn = HostString(HostObject);
using UnlockStringFn = void(HostString);

// Resolves host callbacks by name through the same resolver a plug-in is handed, so each test
// calls the host exactly as a plug-in would rather than through the Host class's C++ methods.
class BuiltinObjects : public standin::testing::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // The host is started before any callback is resolved or called, so every call in these
        // tests acts on this test's host.
        StartHost();
        CallbackResolver resolve = standin::Host::Resolver();
        newBlock = reinterpret_cast<NewMemoryBlockFn*>(resolve("newMemoryBlock"));
        getPtr = reinterpret_cast<GetPtrFn*>(resolve("memoryBlockGetPtr"));
        getSize = reinterpret_cast<GetSizeFn*>(resolve("memoryBlockGetSize"));
        lock = reinterpret_cast<ObjectFn*>(resolve("REALLockObject"));
        unlock = reinterpret_cast<ObjectFn*>(resolve("REALUnlockObject"));
        pathOf = reinterpret_cast<PathFn*>(resolve("REALpathFromFolderItem"));
        unlockString = reinterpret_cast<UnlockStringFn*>(resolve("REALUnlockString"));
    }
    // Each pointer is a resolved callback cast to the signature a plug-in would call it with.
    NewMemoryBlockFn* newBlock = nullptr;
    GetPtrFn* getPtr = nullptr;
    GetSizeFn* getSize = nullptr;
    ObjectFn* lock = nullptr;
    ObjectFn* unlock = nullptr;
    PathFn* pathOf = nullptr;
    UnlockStringFn* unlockString = nullptr;
};

TEST_F(BuiltinObjects, NewBlockIsZeroFilledWithOneReferenceForTheCaller) {
    // The new block carries one reference for the caller, which the unlock below releases, taking
    // LiveMemoryBlocks from 1 to 0.
    HostObject block = newBlock(4096);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(getSize(block), 4096);
    const auto* bytes = static_cast<const unsigned char*>(getPtr(block));
    // ASSERT stops at the first nonzero byte and reports its index, so one bad block does not
    // print 4096 failures.
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(host().LiveMemoryBlocks(), 1u);
    unlock(block);
    EXPECT_EQ(host().LiveMemoryBlocks(), 0u);
    // A negative size yields no block at all.
    EXPECT_EQ(newBlock(-1), nullptr);
}

TEST_F(BuiltinObjects, ResizeMovesTheBytesToNewMemory) {
    standin::ObjectRef block = host().NewMemoryBlock(4);
    host().WriteMemoryBlock(block, 0, "wxyz");
    // The old address is kept only to compare against after the resize, as a plug-in that cached
    // getPtr across another holder's resize would see it.
    void* before = getPtr(block.Handle());
    host().ResizeMemoryBlock(block, 6);
    EXPECT_NE(getPtr(block.Handle()), before);  // the old bytes are freed
    EXPECT_EQ(getSize(block.Handle()), 6);
    // Growing from 4 to 6 keeps "wxyz" and zero-fills the two new bytes; shrinking to 2 keeps only
    // "wx".
    EXPECT_EQ(host().MemoryBlockBytes(block), std::string("wxyz\0\0", 6));
    host().ResizeMemoryBlock(block, 2);
    EXPECT_EQ(host().MemoryBlockBytes(block), "wx");
    // Writing 3 bytes at offset 1 needs bytes 1 to 3, but the block now holds 2, so the write is
    // refused.
    EXPECT_THROW(host().WriteMemoryBlock(block, 1, "abc"), std::out_of_range);
}

TEST_F(BuiltinObjects, ABareBlockGivesItsAddressAndSizeMinusOne) {
    unsigned char outside[8] = {0};
    // A bare block wraps memory the host did not allocate: it reports that address, a size of -1,
    // and refuses any resize.
    standin::ObjectRef bare = host().NewBareMemoryBlock(outside);
    EXPECT_EQ(getPtr(bare.Handle()), outside);
    EXPECT_EQ(getSize(bare.Handle()), -1);
    EXPECT_THROW(host().ResizeMemoryBlock(bare, 4), std::logic_error);
}

TEST_F(BuiltinObjects, AskingAnotherObjectForItsBytesIsAViolation) {
    standin::ObjectRef item = host().NewFolderItem("/tmp/x");
    EXPECT_EQ(getPtr(item.Handle()), nullptr);
    EXPECT_EQ(getSize(item.Handle()), 0);
    // One violation is recorded for each of the two questions asked of the FolderItem; clearing
    // them matters because a Host that ends with a violation fails the test.
    EXPECT_EQ(host().Violations().size(), 2u);
    host().ClearViolations();
}

TEST_F(BuiltinObjects, LockAndUnlockCountReferencesAndAcceptNull) {
    standin::ObjectRef item = host().NewFolderItem("/tmp/x");
    lock(item.Handle());
    // The lock raises the count from 1 to 2 and the unlock returns it to 1; the null calls add no
    // violation, as the single violation counted below shows.
    EXPECT_EQ(item.RefCount(), 2);
    unlock(item.Handle());
    EXPECT_EQ(item.RefCount(), 1);
    lock(nullptr);
    unlock(nullptr);
    // The temporary ObjectRef dies at the end of this statement and drops the only reference, so
    // the handle kept here no longer names a live object.
    HostObject gone = host().NewFolderItem("/tmp/y").Handle();  // released at once
    unlock(gone);  // no longer live: a violation, and the host touches nothing
    EXPECT_EQ(host().Violations().size(), 1u);
    host().ClearViolations();
}

TEST_F(BuiltinObjects, AFolderItemGivesItsPathAsAStringForTheCaller) {
    standin::ObjectRef item = host().NewFolderItem("/data/in.gz");
    HostString path = pathOf(item.Handle());
    ASSERT_NE(path, nullptr);
    // The caller owns the returned string's single reference and gives it back with unlockString.
    EXPECT_EQ(path->referenceCount, 1);
    // The 11 characters of "/data/in.gz" are read from text + 1, and text[12], the byte after
    // them, is checked for NUL.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(path->text + 1), 11), "/data/in.gz");
    EXPECT_EQ(path->text[12], 0);  // usable as a NUL-terminated native path
    unlockString(path);
    standin::ObjectRef noPath = host().NewFolderItemWithoutPath();
    // An item without a path yields nil without a violation, while a nil item yields nil and
    // records one.
    EXPECT_EQ(pathOf(noPath.Handle()), nullptr);
    EXPECT_TRUE(host().Violations().empty());
    EXPECT_EQ(pathOf(nullptr), nullptr);  // a plug-in must not ask this of nil
    EXPECT_EQ(host().Violations().size(), 1u);
    host().ClearViolations();
}

TEST_F(BuiltinObjects, AFileBinaryStreamWritesEachStringToTheFile) {
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "standin_binary_stream.bin";
    {
        // The stream lives in an inner scope so its reference is released before the file is
        // reopened below.
        standin::ObjectRef stream = host().NewFileBinaryStream(file.string());
        // The embedded NUL is written through; the two Writes are counted separately and their
        // bytes are kept in order.
        stream.Call("Write", std::string("ab\0c", 4));
        stream.Call("Write", "de");
        stream.Call("Close");
        EXPECT_EQ(host().BinaryStreamWriteCount(stream), 2);
        EXPECT_EQ(host().BinaryStreamBytes(stream), std::string("ab\0cde", 6));
    }
    std::ifstream in(file, std::ios::binary);
    // Reading through istreambuf_iterator takes the file byte for byte, so the embedded NUL
    // survives the comparison.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("ab\0cde", 6));
    in.close();
    // The file is removed so a later run starts without it.
    std::filesystem::remove(file);
}

}  // namespace
