// Object sequences through the stand-in host with TarnVoskStreams and
// TarnZStream loaded (once per process). The script creates host objects
// (readers over chosen bytes that may fail or give more than asked, writers
// that may fail, block writers, MemoryBlocks owned or over a bare address,
// BinaryStreams, FolderItems of readable, writable and impossible places) and
// the three compression classes through any of their eleven constructors,
// then calls Write, WriteBlock, Read, ReadBlock, Bind, ProcessBoundBlock,
// Seek, Close, the Buffer setter and getter and the properties in any order
// with any counts, resizes blocks behind the objects' backs and drops
// references. Arguments the host would refuse for their types are refused by
// it before the plug-in is called.
//
// Checked: every error value and result is one its method allows; data read
// from a stream with a known source is that source's reading at that
// position; data written through a working sink decompresses to exactly what
// was taken; the host records no violation after any call; and at the end of
// each run, with every reference dropped, nothing is left alive.
//
// Input: a sequence of operations, each an opcode byte and its arguments.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "standin/host.h"

namespace {

using fuzz::Require;
using standin::Host;
using standin::Nil;
using standin::ObjectRef;
using standin::Self;
using standin::StringRef;

constexpr std::size_t kSlots = 10;
constexpr int32_t kInteresting[] = {0,     1,          2,  7,   100, 4095, 4096, 4097, 16384, 65536, -1,
                                    -2,    -100,       INT32_MIN, INT32_MAX, INT32_MAX - 1, 268435457, 1 << 20};
constexpr int32_t kLargestWriteSeek = 1 << 20;  // larger zero fills only cost time

// ----- the scripted host objects ---------------------------------------------------

struct SourceState {
    fuzz::ScriptedReader reader;  // the bytes, the plan and what happened
};

struct SinkState {
    fuzz::RecordingWriter writer;  // what it received and when it fails
};

struct World {
    std::map<HostObject, std::shared_ptr<SourceState>> sources;
    std::map<HostObject, std::shared_ptr<SinkState>> sinks;
};

World& TheWorld() {
    static World world;
    return world;
}

// Reader classes for both reader interfaces (their Read declarations differ),
// a writer for both writer interfaces, and a block writer.
void DefineTestClasses(Host& host) {
    auto read = [](Self self, int32_t count) -> StringRef {
        SourceState& state = *TheWorld().sources.at(self.object);
        HostString piece = fuzz::ReaderRead(reinterpret_cast<HostObject>(&state.reader), count);
        // The fake String of the layer's helpers becomes a host String.
        StringRef result = piece != nullptr
                               ? Host::Current()->NewString(std::string(reinterpret_cast<const char*>(piece->text + 1),
                                                                        static_cast<std::size_t>(piece->length)))
                               : StringRef();
        if (piece != nullptr) fuzz::ReleaseString(piece);
        return result;
    };
    auto readerError = [](Self self) { return TheWorld().sources.at(self.object)->reader.error; };
    auto atEnd = [](Self self) {
        const fuzz::ScriptedReader& reader = TheWorld().sources.at(self.object)->reader;
        return reader.position >= reader.source.size();
    };
    host.DefineClass("FuzzBinaryReader", "IBinaryStreamReader")
        .Method("Read(count as Integer) as String", read)
        .Method("EOF() as Boolean", atEnd)
        .Method("LastError() as Integer", readerError);
    host.DefineClass("FuzzStreamReader", "IStreamReader")
        .Method("Read(Count as Integer) as String", read)
        .Method("LastError() as Integer", readerError);
    host.DefineClass("FuzzWriter", "IStreamWriter,IBinaryStreamWriter")
        .Method("Write(data as String)",
                [](Self self, std::string data) {
                    SinkState& state = *TheWorld().sinks.at(self.object);
                    HostString piece = fuzz::MakeString(reinterpret_cast<const uint8_t*>(data.data()),
                                                        static_cast<int32_t>(data.size()));
                    if (piece != nullptr) {
                        fuzz::WriterWrite(reinterpret_cast<HostObject>(&state.writer), piece);
                        fuzz::ReleaseString(piece);
                    }
                })
        .Method("LastError() as Integer", [](Self self) { return TheWorld().sinks.at(self.object)->writer.error; });
    host.DefineClass("FuzzBlockWriter", "IBlockWriter")
        .Method("WriteBlock(count as Integer)", [](int32_t) {})
        .Method("LastError() as Integer", [] { return 0; });
}

// Places for FolderItems, in a directory of this process.
struct Places {
    std::filesystem::path directory;
    std::filesystem::path input;  // rewritten from the script each run
    int outputs = 0;
};

Places& ThePlaces() {
    static Places places = [] {
        Places made;
        std::string name = fuzz::TemporaryDirectory() + "/tarn-fuzz-objects-XXXXXX";
        Require(mkdtemp(name.data()) != nullptr, "a temporary directory");
        made.directory = name;
        made.input = made.directory / "input.gz";
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ThePlaces().directory, ignored);
        });
        return made;
    }();
    return places;
}

Host& TheHost() {
    // One host for the whole process, so the plug-ins are loaded once; it is
    // never ended, and each run leaves it as empty as it found it.
    static Host* host = [] {
        auto* made = new Host();
        made->Load(TARN_VOSK_STREAMS_PATH);
        made->Load(TARN_ZSTREAM_PATH);
        DefineTestClasses(*made);
        return made;
    }();
    return *host;
}

// ----- what the script works with ---------------------------------------------------

enum class Kind { Empty, Stream, Reader, Writer, BlockWriter, Block, BinaryStream, FolderItem };

// What is known about the data of one compression object.
struct Track {
    bool reading = false;   // a read stream whose source is known
    bool writing = false;   // a write stream whose sink is known and works
    fuzz::Reference reference;
    std::size_t position = 0;
    std::string expected;           // what was taken so far
    bool header = true;
    std::shared_ptr<SinkState> sink;  // the sink, when a writer object
    ObjectRef binaryStream;           // the sink, when a BinaryStream
    std::string outputPath;           // the sink, when a file
    bool finished = false;            // closed and checked
    bool fromInputFile = false;       // reads the input file
    bool writeMode = false;           // opened for writing, known or not
};

struct Slot {
    Kind kind = Kind::Empty;
    ObjectRef object;
    std::string className;
    std::shared_ptr<Track> track;  // streams only
    std::string path;              // FolderItems only
    bool bareBlock = false;        // a block over memory the host does not own
};

unsigned char bareMemory[64];  // what bare blocks point at; the plug-ins must never touch it

class Run {
public:
    Run(const uint8_t* data, std::size_t size) : input_(data, size), host_(TheHost()) {}

    void Execute() {
        while (!input_.Empty()) {
            const uint8_t operation = input_.Byte();
            try {
                Step(operation);
            } catch (const std::logic_error&) {
                // The host refused the call as a host program's compiler would.
            }
            CheckNoViolation();
        }
        EndRun();
    }

private:
    int32_t Count() {
        const uint8_t code = input_.Byte();
        return code < std::size(kInteresting) ? kInteresting[code] : static_cast<int32_t>(code - std::size(kInteresting));
    }
    Slot& AnySlot() { return slots_[input_.Byte() % kSlots]; }
    Slot& FreeSlot() {
        Slot& slot = AnySlot();
        Drop(slot);
        return slot;
    }

    void Step(uint8_t operation) {
        switch (operation % 20) {
        case 0: NewReader(); break;
        case 1: NewWriter(); break;
        case 2: NewBlock(); break;
        case 3: NewPlainObject(); break;
        case 4: NewFolderItem(); break;
        case 5: Construct(); break;
        case 6: Write(); break;
        case 7: WriteBlock(); break;
        case 8: Read(); break;
        case 9: ReadBlock(); break;
        case 10: Bind(); break;
        case 11: ProcessBoundBlock(); break;
        case 12: Seek(); break;
        case 13: Close(); break;
        case 14: Drop(AnySlot()); break;
        case 15: SetBuffer(); break;
        case 16: GetBuffer(); break;
        case 17: ResizeBlock(); break;
        case 18: FillBlock(); break;
        case 19: ReadProperties(); break;
        }
    }

    // ----- making objects -----

    void NewReader() {
        const bool binary = (input_.Byte() & 1u) == 0;
        auto state = std::make_shared<SourceState>();
        state->reader.source = input_.Bytes(input_.Word() % 2048u);
        const uint8_t steps = input_.Byte() % 8u;
        for (uint8_t i = 0; i < steps; ++i) {
            const uint8_t step = input_.Byte();
            state->reader.plan.push_back({static_cast<fuzz::ScriptedReader::Kind>(step >> 6), step & 0x3Fu});
        }
        Slot& slot = FreeSlot();
        slot.className = binary ? "FuzzBinaryReader" : "FuzzStreamReader";
        slot.object = host_.New(slot.className);
        slot.kind = Kind::Reader;
        TheWorld().sources[slot.object.Handle()] = state;
    }

    void NewWriter() {
        auto state = std::make_shared<SinkState>();
        const uint8_t failing = input_.Byte() % 4u;
        for (uint8_t i = 0; i < failing; ++i) state->writer.failingCalls.push_back(input_.Byte() % 16u + 1u);
        Slot& slot = FreeSlot();
        slot.className = "FuzzWriter";
        slot.object = host_.New(slot.className);
        slot.kind = Kind::Writer;
        TheWorld().sinks[slot.object.Handle()] = state;
    }

    void NewBlock() {
        const uint8_t choice = input_.Byte();
        Slot& slot = FreeSlot();
        slot.kind = Kind::Block;
        slot.className = "MemoryBlock";
        if (choice % 8 == 0) {
            slot.object = host_.NewBareMemoryBlock(bareMemory);
            slot.bareBlock = true;
        } else {
            slot.object = host_.NewMemoryBlock(static_cast<int32_t>(input_.Word() % 20000u));
        }
        if (slot.object.IsNil()) slot.kind = Kind::Empty;
    }

    void NewPlainObject() {
        const bool blockWriter = (input_.Byte() & 1u) != 0;
        Slot& slot = FreeSlot();
        if (blockWriter) {
            slot.className = "FuzzBlockWriter";
            slot.object = host_.New(slot.className);
            slot.kind = Kind::BlockWriter;
        } else {
            slot.className = "BinaryStream";
            slot.object = host_.NewBinaryStream();
            slot.kind = Kind::BinaryStream;
        }
    }

    void NewFolderItem() {
        Places& places = ThePlaces();
        const uint8_t choice = input_.Byte() % 5u;
        Slot& slot = FreeSlot();
        slot.kind = Kind::FolderItem;
        slot.className = "FolderItem";
        switch (choice) {
        case 0: {  // a file with bytes from the script, to be read
            const std::vector<uint8_t> bytes = input_.Bytes(input_.Word() % 2048u);
            std::ofstream(places.input, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                               static_cast<std::streamsize>(bytes.size()));
            SpoilInput();
            inputBytes_ = bytes;
            slot.path = places.input.string();
            break;
        }
        case 1:
            slot.path = (places.directory / ("out-" + std::to_string(places.outputs++) + ".gz")).string();
            outputs_.push_back(slot.path);
            break;
        case 2: slot.path = (places.directory / "missing" / "nowhere.gz").string(); break;
        case 3: slot.path = places.directory.string(); break;
        case 4: slot.object = host_.NewFolderItemWithoutPath(); return;
        }
        slot.object = host_.NewFolderItem(slot.path);
    }

    // ----- constructing compression objects -----

    struct Constructor {
        const char* className;
        const char* declaration;
        enum Shape { File, FileWrite, Objects, Reader, FileBuffer, ReaderBuffer, Writer, WriterBuffer, Binary } shape;
    };

    void Construct() {
        static const Constructor kConstructors[] = {
            {"ZStream", "Constructor(f as FolderItem,write as Boolean)", Constructor::FileWrite},
            {"ZStream", "Constructor(write as Boolean,writer as IStreamWriter,reader as IStreamReader)", Constructor::Objects},
            {"ZStreamReader", "Constructor(src as FolderItem)", Constructor::File},
            {"ZStreamReader", "Constructor(reader as IBinaryStreamReader)", Constructor::Reader},
            {"ZStreamReader", "Constructor(src as FolderItem,buffer as MemoryBlock)", Constructor::FileBuffer},
            {"ZStreamReader", "Constructor(reader as IBinaryStreamReader,buffer as MemoryBlock)", Constructor::ReaderBuffer},
            {"ZStreamWriter", "Constructor(dst as FolderItem)", Constructor::File},
            {"ZStreamWriter", "Constructor(writer as IBinaryStreamWriter)", Constructor::Writer},
            {"ZStreamWriter", "Constructor(dst as FolderItem,buffer as MemoryBlock)", Constructor::FileBuffer},
            {"ZStreamWriter", "Constructor(writer as IBinaryStreamWriter,buffer as MemoryBlock)", Constructor::WriterBuffer},
            {"ZStreamWriter", "Constructor(writer as BinaryStream,includeGZHeader as Boolean)", Constructor::Binary},
        };
        const Constructor& chosen = kConstructors[input_.Byte() % std::size(kConstructors)];
        const bool write = (input_.Byte() & 1u) != 0;
        // Copies: the slot for the new object may be one of the argument slots.
        const Slot first = AnySlot();
        const Slot second = AnySlot();
        Slot& slot = FreeSlot();

        ObjectRef object = host_.New(chosen.className);
        switch (chosen.shape) {
        case Constructor::File:
        case Constructor::Reader:
        case Constructor::Writer: object.CallDeclared(chosen.declaration, first.object); break;
        case Constructor::FileWrite:
        case Constructor::Binary: object.CallDeclared(chosen.declaration, first.object, write); break;
        case Constructor::Objects: object.CallDeclared(chosen.declaration, write, first.object, second.object); break;
        case Constructor::FileBuffer:
        case Constructor::ReaderBuffer:
        case Constructor::WriterBuffer: object.CallDeclared(chosen.declaration, first.object, second.object); break;
        }
        const std::string className = chosen.className;
        const bool writing = className == "ZStreamWriter" || (className == "ZStream" && write);

        const int32_t error = LastError(object);
        Require(error == 0 || error == 1, "construction leaves 0 or 1");
        slot.kind = Kind::Stream;
        slot.className = className;
        slot.object = object;
        slot.track = std::make_shared<Track>();
        slot.track->writeMode = writing;
        if (error != 0) return;

        // The object on the active side, and what is known of its data. A
        // source or sink that another stream uses too is known to neither.
        const Slot& active = chosen.shape == Constructor::Objects && !write ? second : first;
        const HostObject handle = active.object.Handle();
        Track& track = *slot.track;
        // A compression object as another's source or sink is read or written
        // behind the script's back.
        if (active.kind == Kind::Stream) active.track->reading = active.track->writing = false;
        if (!writing) {
            if (active.kind == Kind::Reader && TheWorld().sources.count(handle) != 0) {
                const fuzz::ScriptedReader& reader = TheWorld().sources.at(handle)->reader;
                if (Claim("reader " + std::to_string(reinterpret_cast<std::uintptr_t>(handle)), slot.track)) {
                    track.reading = true;
                    track.reference = fuzz::ReadReference(reader.source.data(), reader.source.size());
                }
            } else if (active.kind == Kind::FolderItem && active.path == ThePlaces().input.string() && !inputSpoiled_) {
                track.reading = true;
                track.fromInputFile = true;
                track.reference = fuzz::ReadReference(inputBytes_.data(), inputBytes_.size());
            }
            return;
        }
        track.header = !(chosen.shape == Constructor::Binary && !write);
        if (active.kind == Kind::FolderItem && active.path == ThePlaces().input.string()) {
            inputSpoiled_ = true;
            SpoilInput();
        }
        if (active.kind == Kind::Writer && TheWorld().sinks.count(handle) != 0) {
            if (Claim("writer " + std::to_string(reinterpret_cast<std::uintptr_t>(handle)), slot.track)) {
                track.writing = true;
                track.sink = TheWorld().sinks.at(handle);
            }
        } else if (active.kind == Kind::BinaryStream && chosen.shape == Constructor::Binary) {
            if (Claim("stream " + std::to_string(reinterpret_cast<std::uintptr_t>(handle)), slot.track)) {
                track.writing = true;
                track.binaryStream = active.object;
            }
        } else if (active.kind == Kind::FolderItem && active.path.find("out-") != std::string::npos) {
            if (Claim(active.path, slot.track)) {
                track.writing = true;
                track.outputPath = active.path;
            }
        }
    }

    // The first stream to use a source or sink may know its data; a second
    // one makes both unknown.
    bool Claim(const std::string& key, const std::shared_ptr<Track>& track) {
        auto [entry, first] = claims_.emplace(key, track);
        if (first) return true;
        if (std::shared_ptr<Track> earlier = entry->second.lock()) earlier->reading = earlier->writing = false;
        return false;
    }

    // The input file changes: what readers of it knew no longer holds.
    void SpoilInput() {
        for (Slot& slot : slots_) {
            if (slot.kind == Kind::Stream && slot.track->fromInputFile) slot.track->reading = false;
        }
    }

    // ----- calling methods -----

    static int32_t LastError(const ObjectRef& object) { return object.Call("LastError").AsInteger(); }

    // One of the slots of that kind, so that most operations find a target.
    Slot* SlotOfKind(Kind kind) {
        std::vector<Slot*> candidates;
        for (Slot& slot : slots_) {
            if (slot.kind == kind) candidates.push_back(&slot);
        }
        const uint8_t choice = input_.Byte();
        return candidates.empty() ? nullptr : candidates[choice % candidates.size()];
    }
    Slot* StreamSlot() { return SlotOfKind(Kind::Stream); }

    // The position of a write stream for the record of what it took; -1 when
    // it cannot say.
    static int32_t Position(const ObjectRef& object) { return object.Get("Position").AsInteger(); }

    // Appends what a write stream took in a call, from the bytes it was given.
    void Took(Slot& slot, int32_t before, const std::string& offered) {
        Track& track = *slot.track;
        if (!track.writing || track.finished) return;
        const int32_t after = Position(slot.object);
        if (before < 0 || after < 0 || SinkFailed(track)) {
            track.writing = false;
            return;
        }
        Require(after >= before, "a write stream never moves back");
        const std::size_t taken = static_cast<std::size_t>(after - before);
        Require(taken <= offered.size(), "a write stream takes no more than it is given");
        track.expected.append(offered, 0, taken);
    }

    static bool SinkFailed(const Track& track) { return track.sink != nullptr && track.sink->writer.failed; }

    void Write() {
        Slot* slot = StreamSlot();
        if (slot == nullptr) return;
        const std::vector<uint8_t> bytes = input_.Bytes(input_.Word() % 4096u);
        const std::string data(bytes.begin(), bytes.end());
        const int32_t before = Position(slot->object);
        const int32_t previous = LastError(slot->object);
        slot->object.Call("Write", data);
        const int32_t error = LastError(slot->object);
        Require(error == previous || error == 0 || error == 1, "Write leaves 0 or 1");
        Took(*slot, before, data);
    }

    void WriteBlock() {
        Slot* slot = StreamSlot();
        if (slot == nullptr) return;
        const int32_t count = Count();
        const int32_t before = Position(slot->object);
        const int32_t previous = LastError(slot->object);
        slot->object.Call("WriteBlock", count);
        const int32_t error = LastError(slot->object);
        Require(error == previous || error == 0 || error == 1, "WriteBlock leaves 0 or 1");
        Took(*slot, before, BufferBytes(slot->object));
    }

    std::string BufferBytes(const ObjectRef& object) {
        const ObjectRef block = object.Get("Buffer").AsObject();
        if (block.IsNil() || host_.MemoryBlockSize(block) < 0) return std::string();
        return host_.MemoryBlockBytes(block);
    }

    // Checks bytes a read stream delivered against its reference.
    void Delivered(Slot& slot, const std::string& bytes) {
        Track& track = *slot.track;
        if (!track.reading || bytes.empty()) return;
        const std::string& expected = track.reference.bytes;
        Require(track.position + bytes.size() <= expected.size() &&
                    expected.compare(track.position, bytes.size(), bytes) == 0,
                "bytes read are the source's reading at that position");
        track.position += bytes.size();
    }

    void Read() {
        Slot* slot = StreamSlot();
        if (slot == nullptr) return;
        const int32_t count = Count();
        const int32_t previous = LastError(slot->object);
        const StringRef got = slot->object.Call("Read", count).AsString();
        const int32_t error = LastError(slot->object);
        Require(got.Length() >= 0 && (got.Length() <= count || got.Length() == 0), "Read gives at most the count");
        Require(error == previous || (error <= 0 && error >= -5), "Read leaves a status");
        Delivered(*slot, got.Str());
    }

    void ReadBlock() {
        Slot* slot = StreamSlot();
        if (slot == nullptr) return;
        const int32_t previous = LastError(slot->object);
        const int32_t got = slot->object.Call("ReadBlock").AsInteger();
        const int32_t error = LastError(slot->object);
        const std::string block = BufferBytes(slot->object);
        Require(got >= -2 && (got <= 0 || static_cast<std::size_t>(got) <= block.size()), "ReadBlock stays within the Buffer");
        Require(error == previous || (error <= 0 && error >= -5), "ReadBlock leaves a status");
        if (got > 0) Delivered(*slot, block.substr(0, static_cast<std::size_t>(got)));
    }

    void Bind() {
        Slot* slot = StreamSlot();
        if (slot == nullptr) return;
        Slot& writer = AnySlot();
        const int32_t previous = LastError(slot->object);
        slot->object.Call("Bind", writer.object);
        Require(LastError(slot->object) == previous, "Bind leaves the error value");
    }

    Slot* SlotOf(HostObject object) {
        for (Slot& slot : slots_) {
            if (slot.kind == Kind::Stream && slot.object.Handle() == object) return &slot;
        }
        return nullptr;
    }

    void ProcessBoundBlock() {
        Slot* slot = StreamSlot();
        if (slot == nullptr) return;
        // Each Stream slot that a ZStreamWriter fills may be the bound writer:
        // what each takes comes from its own Buffer.
        std::vector<std::pair<Slot*, int32_t>> writers;
        for (Slot& other : slots_) {
            if (&other != slot && other.kind == Kind::Stream && other.track->writing) {
                writers.push_back({&other, Position(other.object)});
            }
        }
        const int32_t before = Position(slot->object);
        const int32_t previous = LastError(slot->object);
        slot->object.Call("ProcessBoundBlock");
        const int32_t after = Position(slot->object);
        const int32_t error = LastError(slot->object);
        Require(error == previous || (error <= 0 && error >= -5), "ProcessBoundBlock leaves a status");
        for (auto& [writer, position] : writers) Took(*writer, position, BufferBytes(writer->object));
        if (!slot->track->reading) return;
        if (before < 0 || after < before) {
            slot->track->reading = false;
            return;
        }
        Delivered(*slot, BufferBytes(slot->object).substr(0, static_cast<std::size_t>(after - before)));
    }

    void Seek() {
        Slot* slot = StreamSlot();
        if (slot == nullptr) return;
        const int32_t magnitude = Count();
        const int32_t offset = input_.Byte() % 2 == 0 || magnitude == INT32_MIN ? magnitude : -magnitude;
        const bool relative = (input_.Byte() & 1u) != 0;
        Track& track = *slot->track;
        if (track.writeMode && offset > kLargestWriteSeek) return;
        const int32_t before = Position(slot->object);
        slot->object.Call("Seek", offset, relative);
        const int32_t reached = LastError(slot->object);
        Require(reached >= -1, "Seek leaves a position or -1");
        if (track.writing) {
            Took(*slot, before, std::string(static_cast<std::size_t>(std::max(0, Position(slot->object) - std::max(before, 0))), '\0'));
        }
        if (track.reading) {
            const bool called = !(relative && offset == 0);
            if (!called || reached == 0) {
                // Nothing moved, or the position 0 was reached (or the object is closed).
                if (called) track.position = 0;
            } else if (reached > 0) {
                track.position = static_cast<std::size_t>(reached);
            } else {
                track.reading = false;
            }
            if (track.position > track.reference.bytes.size()) track.reading = false;
        }
    }

    void Close() {
        Slot* slot = StreamSlot();
        if (slot == nullptr) return;
        slot->object.Call("Close");
        const int32_t error = LastError(slot->object);
        Require(error >= -5 && error <= 1, "Close leaves its result");
        Track& track = *slot->track;
        track.reading = false;
        if (track.writing && !track.finished && !SinkFailed(track)) {
            Require(error == 0, "a close to a working sink succeeds");
            CheckOutput(track);
        }
    }

    // ----- Buffers and blocks -----

    void SetBuffer() {
        Slot* slot = StreamSlot();
        if (slot == nullptr) return;
        Slot& block = AnySlot();
        slot->object.Set("Buffer", block.object);
    }

    void GetBuffer() {
        Slot* slot = StreamSlot();
        if (slot == nullptr) return;
        ObjectRef block = slot->object.Get("Buffer").AsObject();
        Slot& target = FreeSlot();
        if (block.IsNil()) return;
        target.kind = Kind::Block;
        target.className = "MemoryBlock";
        target.object = block;
        target.bareBlock = host_.MemoryBlockSize(block) < 0;
    }

    void ResizeBlock() {
        Slot* slot = SlotOfKind(Kind::Block);
        const int32_t size = static_cast<int32_t>(input_.Word() % 20000u);
        if (slot == nullptr || slot->bareBlock) return;
        host_.ResizeMemoryBlock(slot->object, size);
    }

    void FillBlock() {
        Slot* slot = SlotOfKind(Kind::Block);
        const std::vector<uint8_t> bytes = input_.Bytes(input_.Byte());
        if (slot == nullptr || slot->bareBlock) return;
        const std::size_t size = static_cast<std::size_t>(host_.MemoryBlockSize(slot->object));
        const std::size_t taken = std::min(size, bytes.size());
        host_.WriteMemoryBlock(slot->object, 0, std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken)));
    }

    void ReadProperties() {
        Slot* slot = StreamSlot();
        if (slot == nullptr) return;
        const ObjectRef& object = slot->object;
        Require(Position(object) >= -1, "Position is -1 or more");
        for (const char* name : {"ErrorValue", "CompressedBytesRead", "CompressedBytesProcessed", "CRC",
                                 "CompressedSize", "UncompressedSize", "Buffer"}) {
            try {
                object.Get(name);
            } catch (const std::logic_error&) {
                // A property of another class.
            }
        }
        if (slot->className != "ZStreamWriter") object.Call("EOF");
    }

    // ----- ending -----

    void CheckOutput(Track& track) {
        track.finished = true;
        std::string output;
        if (track.sink != nullptr) {
            output = track.sink->writer.bytes;
        } else if (!track.binaryStream.IsNil()) {
            output = host_.BinaryStreamBytes(track.binaryStream);
        } else {
            std::ifstream file(track.outputPath, std::ios::binary);
            std::ostringstream content;
            content << file.rdbuf();
            output = content.str();
        }
        const fuzz::Decompressed got = fuzz::Decompress(output, track.header ? 16 + 15 : -15);
        Require(got.complete && got.bytes == track.expected, "what a working sink received decompresses to what was taken");
    }

    void Drop(Slot& slot) {
        if (slot.kind == Kind::Stream && slot.track->writing && !slot.track->finished) {
            // Destroying the object finishes its member; another holder may keep it alive.
            const bool last = slot.object.RefCount() == 1;
            slot.object.Reset();
            if (last && !SinkFailed(*slot.track)) CheckOutput(*slot.track);
        }
        slot = Slot();
    }

    void CheckNoViolation() {
        const std::vector<std::string>& violations = host_.Violations();
        if (violations.empty()) return;
        for (const std::string& violation : violations) std::fprintf(stderr, "host violation: %s\n", violation.c_str());
        Require(false, "the plug-ins use the host correctly");
    }

    void EndRun() {
        // Readers first, so that the writers they are bound to are released
        // and can be finished and checked when their own slot goes.
        for (Slot& slot : slots_) {
            if (slot.kind == Kind::Stream && !slot.track->writing) Drop(slot);
        }
        for (Slot& slot : slots_) Drop(slot);
        TheWorld().sources.clear();
        TheWorld().sinks.clear();
        CheckNoViolation();
        const std::vector<std::string> issues = host_.Audit();
        for (const std::string& issue : issues) std::fprintf(stderr, "host issue: %s\n", issue.c_str());
        Require(issues.empty(), "every run leaves the host balanced");
        Require(fuzz::LiveStrings() == 0, "no helper String is left");
        std::error_code ignored;
        for (const std::string& path : outputs_) std::filesystem::remove(path, ignored);
    }

    fuzz::ByteReader input_;
    Host& host_;
    Slot slots_[kSlots];
    std::vector<uint8_t> inputBytes_;
    std::map<std::string, std::weak_ptr<Track>> claims_;  // sources and sinks in use, by name
    std::vector<std::string> outputs_;                     // files written in this run
    bool inputSpoiled_ = false;                            // a writer opened the input file
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Run(data, size).Execute();
    return 0;
}
