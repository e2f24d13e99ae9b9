// The methods that move data into and out of a compression object and
// position it: Write, WriteBlock, Read, ReadBlock, Bind, ProcessBoundBlock and
// Seek. Each reports only through the object's error value and its result.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <limits>

#include "gzip_stream.h"
#include "host_accessors.h"
#include "host_callbacks.h"
#include "stream_routines.h"

namespace zstream {
namespace {

// The object's error value for a stream status: the end of the data is no error.
int32_t StatusAsError(int32_t status) {
    return status == Z_STREAM_END ? Z_OK : status;
}

struct BlockView {
    unsigned char* bytes;
    int32_t size;  // 0 when there is no usable block
};

// The Buffer's bytes as they are now. Any holder of the block may have resized
// it since it was assigned, which moves its bytes, and a block over a bare
// address has no known size; so the host is asked at each use (at the start
// of a block call and after each call of host code in it, see BlockInUse),
// and a block without a positive size gives no room.
BlockView CurrentBuffer(const ZStreamData& data) {
    if (data.buffer == nullptr) return {nullptr, 0};
    const int32_t size = host::MemoryBlockGetSize(data.buffer);
    void* bytes = host::MemoryBlockGetPtr(data.buffer);
    if (size <= 0 || bytes == nullptr) return {nullptr, 0};
    return {static_cast<unsigned char*>(bytes), size};
}

// The Buffer in use by one block call. The reader's Read or the writer's
// Write, which the gzip layer calls meanwhile, may set the object's Buffer to
// another block or resize the block. The object's own reference keeps a
// replaced block alive until the call ends, and after each call of host code
// the gzip layer asks whether the block is still the one in use, at the same
// place and of the same size; once it is not, the layer stops before it
// touches the block again, and the block call fails.
class BlockInUse {
public:
    BlockInUse(ZStreamData& self, BlockView view)
        : self_(self), stream_(*self.stream), block_(self.buffer), view_(view) {
        host::LockObject(block_);
        stream_.hostCallCheck = &BlockInUse::Unchanged;
        stream_.hostCallContext = this;
    }
    ~BlockInUse() {
        stream_.hostCallCheck = nullptr;
        stream_.hostCallContext = nullptr;
        host::UnlockObject(block_);
    }
    BlockInUse(const BlockInUse&) = delete;
    BlockInUse& operator=(const BlockInUse&) = delete;

    // Whether host code changed the block during the call.
    bool Changed() const { return changed_; }

private:
    static bool Unchanged(void* context) {
        BlockInUse& use = *static_cast<BlockInUse*>(context);
        if (!use.changed_) {
            const BlockView now = CurrentBuffer(use.self_);
            use.changed_ = use.self_.buffer != use.block_ || now.bytes != use.view_.bytes || now.size != use.view_.size;
        }
        return !use.changed_;
    }

    const ZStreamData& self_;
    GzipStream& stream_;
    HostObject block_;  // held for the call
    BlockView view_;    // the block's bytes when the call began
    bool changed_ = false;
};

// Whether a String the host built holds the bytes asked for.
bool HasRoomFor(HostString string, int32_t count) {
    return string != nullptr && string->text != nullptr && host::StringLength(string) >= count;
}

// The bytes of a String that can be read: none for nil, for an empty String
// and for one whose text the host left without an address.
int32_t ReadableLength(HostString string) {
    const int32_t length = host::StringLength(string);
    return length > 0 && string->text != nullptr ? length : 0;
}

}  // namespace

void Write(HostObject object, HostString data) {
    ZStreamData& self = DataOf(object);
    const int32_t length = ReadableLength(data);
    if (self.stream == nullptr || length == 0) return;
    self.lastError = 0;
    const int32_t taken = GzipStreamWrite(self.stream, host::StringBytes(data), static_cast<uint32_t>(length));
    if (taken != length) self.lastError = 1;
}

void WriteBlock(HostObject object, int32_t count) {
    ZStreamData& self = DataOf(object);
    if (self.stream == nullptr || count == 0) return;
    self.lastError = 0;
    const BlockView block = CurrentBuffer(self);
    // A count outside the Buffer's bytes is refused whole, as a write of nothing.
    if (count < 0 || count > block.size) {
        self.lastError = 1;
        return;
    }
    const BlockInUse use(self, block);
    const int32_t taken = GzipStreamWrite(self.stream, block.bytes, static_cast<uint32_t>(count));
    // A block that changed under the write stopped it short.
    if (taken != count || use.Changed()) self.lastError = 1;
}

HostString Read(HostObject object, int32_t count) {
    ZStreamData& self = DataOf(object);
    if (self.stream == nullptr || count == 0) return nullptr;
    // The result is built with one byte more than asked, so count + 1 must be
    // a positive Integer.
    if (count < 0 || count == std::numeric_limits<int32_t>::max()) {
        self.lastError = Z_STREAM_ERROR;
        return nullptr;
    }
    HostString result = host::BuildString(nullptr, count + 1);
    if (!HasRoomFor(result, count + 1)) {
        host::UnlockString(result);
        self.lastError = Z_MEM_ERROR;
        return nullptr;
    }
    const int32_t produced = GzipStreamRead(self.stream, host::StringBytes(result), static_cast<uint32_t>(count));
    result->length = produced > 0 ? produced : 0;
    self.lastError = StatusAsError(self.stream->status);
    return result;
}

int32_t ReadBlock(HostObject object) {
    ZStreamData& self = DataOf(object);
    if (self.stream == nullptr) return Z_STREAM_ERROR;
    const BlockView block = CurrentBuffer(self);
    if (block.size == 0) {
        // No room to read into: a failure, not the end of the data.
        self.lastError = Z_STREAM_ERROR;
        return Z_STREAM_ERROR;
    }
    const BlockInUse use(self, block);
    const int32_t produced = GzipStreamRead(self.stream, block.bytes, static_cast<uint32_t>(block.size));
    // The bytes inflated before the block changed are not in the Buffer as
    // it is now: the call claims none and fails as a source failure does.
    if (use.Changed()) {
        self.lastError = Z_ERRNO;
        return Z_ERRNO;
    }
    self.lastError = StatusAsError(self.stream->status);
    return produced;
}

void Bind(HostObject object, HostObject writer) {
    ZStreamData& self = DataOf(object);
    host::UnlockObject(self.boundWriter);
    self.boundWriter = writer;
    host::LockObject(writer);
    WriteBlockRoutine routine = nullptr;
    if (writer != nullptr) {
        routine = reinterpret_cast<WriteBlockRoutine>(
            host::GetInterfaceRoutine(writer, "IBlockWriter", "WriteBlock"));
    }
    self.boundWriteBlock = routine != nullptr ? routine : NoOpWriteBlock;
}

void ProcessBoundBlock(HostObject object) {
    const int32_t produced = ReadBlock(object);
    const ZStreamData& self = DataOf(object);
    // The bound writer may act on this object; nothing of it is touched after
    // the call. It may even unbind itself, so it is held while it runs.
    const WriteBlockRoutine writeBlock = self.boundWriteBlock;
    HostObject boundWriter = self.boundWriter;
    host::LockObject(boundWriter);
    writeBlock(boundWriter, produced);
    host::UnlockObject(boundWriter);
}

void Seek(HostObject object, int32_t offset, HostBoolean relative) {
    ZStreamData& self = DataOf(object);
    self.lastError = 0;
    if (self.stream == nullptr || (offset == 0 && relative)) return;
    self.lastError = GzipStreamSeek(self.stream, offset, relative ? SEEK_CUR : SEEK_SET);
}

void NoOpWriteBlock([[maybe_unused]] HostObject writer, [[maybe_unused]] int32_t count) {}

}  // namespace zstream
