// The host's own classes that plug-ins meet: FolderItem (a native path),
// MemoryBlock (bytes that any holder may resize) and BinaryStream (bytes to
// memory or to a file, written through its "Write(data as String)").
#include <stdexcept>

#include "host_state.h"

namespace standin {
namespace {

// The largest MemoryBlock size accepted when creating or resizing a block, in bytes.
constexpr int32_t kLargestBlock = 256 * 1024 * 1024;

void BinaryStreamWrite(HostObject self, HostString data) {
    Host* host = Host::Current();
    if (host == nullptr) return;
    Host::State& state = host->Internal();
    // NativeOf is given the BinaryStream class and a context name. On a null result the write does
    // nothing.
    auto* stream = state.NativeOf<BinaryStreamState>(self, state.binaryStreamClass, "BinaryStream.Write");
    if (stream == nullptr) return;
    const std::string bytes = state.StringText(data, "BinaryStream.Write");
    // Every write is counted and its bytes are kept in memory, even when the stream also goes to a
    // file.
    ++stream->writes;
    stream->bytes += bytes;
    if (stream->file != nullptr) {
        std::fwrite(bytes.data(), 1, bytes.size(), stream->file);
        // The file is flushed after each write, so its contents match the writes made so far.
        std::fflush(stream->file);
    }
}

void BinaryStreamClose(HostObject self) {
    Host* host = Host::Current();
    if (host == nullptr) return;
    Host::State& state = host->Internal();
    auto* stream = state.NativeOf<BinaryStreamState>(self, state.binaryStreamClass, "BinaryStream.Close");
    if (stream != nullptr && stream->file != nullptr) {
        std::fclose(stream->file);
        // Setting file to null makes later writes go to memory only, and a second Close does
        // nothing.
        stream->file = nullptr;
    }
}

void AddBuiltinMethod(ClassInfo& cls, const std::string& text, Routine routine) {
    MethodEntry entry;
    entry.text = text;
    // The declaration text is parsed and its result dereferenced, so it must be valid for a
    // builtin.
    entry.declaration = *ParseDeclaration(text);
    entry.routine = routine;
    cls.methods.push_back(std::move(entry));
}

MemoryBlockState& BlockState(Host::State& state, const ObjectRef& block) {
    auto* native = state.NativeOf<MemoryBlockState>(block.Handle(), state.memoryBlockClass, "MemoryBlock");
    // A non-block object, including nil, becomes a logic_error for the host-side caller.
    if (native == nullptr) throw std::logic_error("not a MemoryBlock");
    return *native;
}

BinaryStreamState& StreamState(Host::State& state, const ObjectRef& stream) {
    auto* native = state.NativeOf<BinaryStreamState>(stream.Handle(), state.binaryStreamClass, "BinaryStream");
    if (native == nullptr) throw std::logic_error("not a BinaryStream");
    return *native;
}

}  // namespace

void Host::State::DefineBuiltins() {
    // These class pointers are what NativeOf checks objects against, so they must be set before
    // any builtin is made.
    folderItemClass = &AddClass("FolderItem", ClassKind::Builtin);
    memoryBlockClass = &AddClass("MemoryBlock", ClassKind::Builtin);
    binaryStreamClass = &AddClass("BinaryStream", ClassKind::Builtin);
    AddBuiltinMethod(*binaryStreamClass, "Write(data as String)", reinterpret_cast<Routine>(&BinaryStreamWrite));
    AddBuiltinMethod(*binaryStreamClass, "Close", reinterpret_cast<Routine>(&BinaryStreamClose));
}

ObjectRef Host::NewFolderItem(const std::string& nativePath) {
    auto native = std::make_unique<FolderItemState>();
    native->path = nativePath;
    return ObjectRef(*this, state_->CreateObject(*state_->folderItemClass, std::move(native)));
}

ObjectRef Host::NewFolderItemWithoutPath() {
    return ObjectRef(*this, state_->CreateObject(*state_->folderItemClass, std::make_unique<FolderItemState>()));
}

ObjectRef Host::NewMemoryBlock(int32_t size) {
    // Sizes below 0 or above kLargestBlock give a nil reference rather than an error.
    if (size < 0 || size > kLargestBlock) return ObjectRef();
    auto native = std::make_unique<MemoryBlockState>();
    // A block of 0 bytes still gets an address of its own.
    native->owned.reset(new unsigned char[size > 0 ? static_cast<std::size_t>(size) : 1]());
    // The bytes are zero-filled by the value-initializing new.
    native->address = native->owned.get();
    native->size = size;
    return ObjectRef(*this, state_->CreateObject(*state_->memoryBlockClass, std::move(native)));
}

ObjectRef Host::NewBareMemoryBlock(void* address) {
    auto native = std::make_unique<MemoryBlockState>();
    native->address = static_cast<unsigned char*>(address);
    // A size of -1 marks a bare block. It owns no buffer and its extent is unknown, which is why
    // MemoryBlockSize returns -1 for it.
    native->size = -1;
    native->bare = true;
    return ObjectRef(*this, state_->CreateObject(*state_->memoryBlockClass, std::move(native)));
}

unsigned char* Host::MemoryBlockAddress(const ObjectRef& block) const { return BlockState(*state_, block).address; }

int32_t Host::MemoryBlockSize(const ObjectRef& block) const { return BlockState(*state_, block).size; }

std::string Host::MemoryBlockBytes(const ObjectRef& block) const {
    MemoryBlockState& native = BlockState(*state_, block);
    if (native.bare) throw std::logic_error("a bare MemoryBlock has no known size");
    return std::string(reinterpret_cast<const char*>(native.address), static_cast<std::size_t>(native.size));
}

void Host::WriteMemoryBlock(const ObjectRef& block, std::size_t offset, std::string_view bytes) {
    MemoryBlockState& native = BlockState(*state_, block);
    if (native.bare) throw std::logic_error("a bare MemoryBlock has no known size");
    const auto size = static_cast<std::size_t>(native.size);
    // The check subtracts instead of adding, so a huge offset cannot wrap around. With size 10 and
    // offset 4, at most 6 bytes fit.
    if (offset > size || bytes.size() > size - offset) throw std::out_of_range("write beyond the MemoryBlock");
    std::copy(bytes.begin(), bytes.end(), native.address + offset);
}

void Host::ResizeMemoryBlock(const ObjectRef& block, int32_t newSize) {
    MemoryBlockState& native = BlockState(*state_, block);
    if (native.bare) throw std::logic_error("a bare MemoryBlock cannot be resized");
    if (newSize < 0 || newSize > kLargestBlock) throw std::out_of_range("bad MemoryBlock size");
    // The new buffer is zero-filled, so growth leaves the new tail at zero.
    std::unique_ptr<unsigned char[]> moved(new unsigned char[newSize > 0 ? static_cast<std::size_t>(newSize) : 1]());
    // Only the shorter of the two lengths is copied. For example, going from 10 bytes to 4 keeps
    // bytes 0 to 3.
    const int32_t kept = newSize < native.size ? newSize : native.size;
    std::copy(native.address, native.address + kept, moved.get());
    native.owned = std::move(moved);  // the old bytes are freed here
    // From here on, the block's address is the new buffer's.
    native.address = native.owned.get();
    native.size = newSize;
}

ObjectRef Host::NewBinaryStream() {
    return ObjectRef(*this, state_->CreateObject(*state_->binaryStreamClass, std::make_unique<BinaryStreamState>()));
}

ObjectRef Host::NewFileBinaryStream(const std::string& path) {
    auto native = std::make_unique<BinaryStreamState>();
    native->path = path;
    // The file is created or truncated at once, and failure throws instead of giving nil.
    native->file = std::fopen(path.c_str(), "wb");
    if (native->file == nullptr) throw std::runtime_error("cannot create " + path);
    return ObjectRef(*this, state_->CreateObject(*state_->binaryStreamClass, std::move(native)));
}

// The returned bytes include every write, whether or not the stream also wrote to a file.
std::string Host::BinaryStreamBytes(const ObjectRef& stream) const { return StreamState(*state_, stream).bytes; }

int Host::BinaryStreamWriteCount(const ObjectRef& stream) const { return StreamState(*state_, stream).writes; }

}  // namespace standin
