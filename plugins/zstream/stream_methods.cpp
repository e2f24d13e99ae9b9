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
#include "stream_call.h"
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
// of a block call, and by BlockInUse while the call runs), and a block
// without a positive size gives no room.
BlockView CurrentBuffer(const ZStreamData& data) {
    if (data.buffer == nullptr) return {nullptr, 0};
    const int32_t size = host::MemoryBlockGetSize(data.buffer);
    void* bytes = host::MemoryBlockGetPtr(data.buffer);
    if (size <= 0 || bytes == nullptr) return {nullptr, 0};
    return {static_cast<unsigned char*>(bytes), size};
}

// The Buffer in use by one block call. The host code that the gzip layer
// calls meanwhile (the reader's Read and LastError, the writer's Write and
// LastError) may set the object's Buffer to another block, which lets go of
// the object's reference to the old one, or resize the block, which moves its
// bytes. The guard holds the block for the call, so a replaced block stays
// alive until the call ends. After each Read/LastError pair and each
// Write/LastError pair the layer asks the guard whether the block is still
// the object's Buffer, at the same address and of the same size; once it is
// not, the layer stops before it touches the block again, and the block call
// fails. The check sees a replacement, a move or a new size, not every
// change: a block that host code resized away and back to the same address
// and size, or whose bytes it rewrote, passes it.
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
    GzipStream& stream_;  // never freed during the call: host code cannot close the object meanwhile
    HostObject block_;    // held for the call
    BlockView view_;      // the block's bytes when the call began
    bool changed_ = false;
};

// Fills the Buffer from the stream; what ReadBlock does once the call is
// accepted.
int32_t ReadIntoBuffer(ZStreamData& self) {
    if (self.stream == nullptr) return Z_STREAM_ERROR;
    const BlockView block = CurrentBuffer(self);
    if (block.size == 0) {
        // No room to read into: a failure, not the end of the data.
        self.lastError = Z_STREAM_ERROR;
        return Z_STREAM_ERROR;
    }
    BlockInUse use(self, block);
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

// Each method that works on the stream runs as a StreamCall, given the error
// value it leaves when host code inside another call on the same object makes
// it: it is then refused, changes nothing else and gives its failure result.
// The outer call sets the error value afresh once its host code has run.

void Write(HostObject object, HostString data) {
    const StreamCall call(object, 1);
    if (call.Refused()) return;
    ZStreamData& self = call.Data();
    const int32_t length = ReadableLength(data);
    if (self.stream == nullptr || length == 0) return;
    const int32_t taken = GzipStreamWrite(self.stream, host::StringBytes(data), static_cast<uint32_t>(length));
    self.lastError = taken == length ? 0 : 1;
}

void WriteBlock(HostObject object, int32_t count) {
    const StreamCall call(object, 1);
    if (call.Refused()) return;
    ZStreamData& self = call.Data();
    if (self.stream == nullptr || count == 0) return;
    const BlockView block = CurrentBuffer(self);
    // A count outside the Buffer's bytes is refused whole, as a write of nothing.
    if (count < 0 || count > block.size) {
        self.lastError = 1;
        return;
    }
    BlockInUse use(self, block);
    const int32_t taken = GzipStreamWrite(self.stream, block.bytes, static_cast<uint32_t>(count));
    // A block that changed under the write stopped it short.
    self.lastError = taken == count && !use.Changed() ? 0 : 1;
}

HostString Read(HostObject object, int32_t count) {
    const StreamCall call(object, Z_STREAM_ERROR);
    if (call.Refused()) return nullptr;
    ZStreamData& self = call.Data();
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
    const StreamCall call(object, Z_STREAM_ERROR);
    return call.Refused() ? Z_STREAM_ERROR : ReadIntoBuffer(call.Data());
}

void Bind(HostObject object, HostObject writer) {
    ZStreamData& self = DataOf(object);
    // A writer bound to an object being destroyed would never be let go.
    if (self.destroying) return;
    WriteBlockRoutine routine = nullptr;
    if (writer != nullptr) {
        routine = reinterpret_cast<WriteBlockRoutine>(
            host::GetInterfaceRoutine(writer, "IBlockWriter", "WriteBlock"));
    }
    // The new binding is complete before the old writer is let go: its
    // destruction may run host code that binds this object again, and that
    // Bind then replaces (and releases) this one.
    host::LockObject(writer);
    HostObject released = self.boundWriter;
    self.boundWriter = writer;
    self.boundWriteBlock = routine != nullptr ? routine : NoOpWriteBlock;
    host::UnlockObject(released);
}

void ProcessBoundBlock(HostObject object) {
    StreamCall call(object, Z_STREAM_ERROR);
    if (call.Refused()) return;
    ZStreamData& self = call.Data();
    const int32_t produced = ReadIntoBuffer(self);
    // The bound writer may act on this object, its stream included, since
    // nothing of it is touched after the call; the object stays held until
    // then. The writer may even unbind itself, so it is held while it runs.
    call.EndStreamUse();
    const WriteBlockRoutine writeBlock = self.boundWriteBlock;
    HostObject boundWriter = self.boundWriter;
    host::LockObject(boundWriter);
    writeBlock(boundWriter, produced);
    host::UnlockObject(boundWriter);
}

void Seek(HostObject object, int32_t offset, HostBoolean relative) {
    const StreamCall call(object, -1);
    if (call.Refused()) return;
    ZStreamData& self = call.Data();
    self.lastError = 0;
    if (self.stream == nullptr || (offset == 0 && relative)) return;
    self.lastError = GzipStreamSeek(self.stream, offset, relative ? SEEK_CUR : SEEK_SET);
}

void NoOpWriteBlock([[maybe_unused]] HostObject writer, [[maybe_unused]] int32_t count) {}

}  // namespace zstream
