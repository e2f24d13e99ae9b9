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
// Host objects act back. A plan gives a reader, writer or block writer
// actions, each taken from inside one of its routine calls (Read, LastError,
// Write, WriteBlock): set a compression object's Buffer to another block or
// to nil, resize its Buffer, call its Constructor (any of its class's),
// Close, Write, WriteBlock, Read, ReadBlock, ProcessBoundBlock, Seek, its
// getters, LastError and EOF, Bind a block writer or nil, or drop a slot (the
// object's, the host object's own, any other). The object acted on is the
// stream in a chosen slot, or the stream whose construction or Bind took the
// host object last. Actions are taken at most two calls deep.
//
// Checked: every error value and result is one its method allows; data read
// from a stream with a known source is that source's reading at that
// position; data written through a working sink decompresses to exactly what
// was taken; the host records no violation after any call; and at the end of
// each run, with every reference dropped, nothing is left alive. The fuzzer
// keeps the calls it is inside of. A call of Constructor, Close, Write,
// WriteBlock, Read, ReadBlock, ProcessBoundBlock or Seek on an object that is
// inside such a call of its own (ProcessBoundBlock until it hands its block
// on) is refused: it gives that method's failure result and leaves the
// object's stream where it was. A call on an object that no call in progress
// can reach runs as it runs from the script, with the same checks. On any
// other object either may happen, and what is known of its data is dropped.
// A Buffer that host code replaced or resized during a block call fails the
// call.
//
// Input: a sequence of operations, each an opcode byte (taken modulo 22) and
// its arguments. Opcode 20 is a plan: the host object's slot, the target
// (a slot, or 10 for the object's own stream), the number of actions (at
// most 6), and each action as the routine call that takes it (1 to 32 from
// now, every routine counted), its kind and its arguments. Opcode 21 fills a
// block with bytes that do not compress, from a seed byte.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "standin/host.h"

namespace {

using fuzz::Require;
using standin::BorrowedRef;
using standin::Host;
using standin::Nil;
using standin::ObjectRef;
using standin::Self;
using standin::StringRef;

constexpr std::size_t kSlots = 10;
constexpr uint8_t kOwnStream = kSlots;  // a plan's target: the stream that took the host object last
constexpr int32_t kInteresting[] = {0,     1,          2,  7,   100, 4095, 4096, 4097, 16384, 65536, -1,
                                    -2,    -100,       INT32_MIN, INT32_MAX, INT32_MAX - 1, 268435457, 1 << 20};
constexpr int32_t kLargestWriteSeek = 1 << 20;  // larger zero fills only cost time
constexpr int kDeepestAction = 2;               // actions taken inside the calls of actions, at most
constexpr uint8_t kMostPlanned = 6;             // actions in one plan

// What refused calls leave as their error value (and give, for ReadBlock).
constexpr int32_t kRefusedConstructor = 1;
constexpr int32_t kRefusedClose = -2;
constexpr int32_t kRefusedWrite = 1;
constexpr int32_t kRefusedRead = -2;
constexpr int32_t kRefusedBlockRead = -2;
constexpr int32_t kRefusedSeek = -1;
// What a block call whose Buffer host code changed leaves.
constexpr int32_t kChangedBlockRead = -1;
constexpr int32_t kChangedBlockWrite = 1;

// ----- what host objects do back ---------------------------------------------

enum class ActKind : uint8_t {
    SetBuffer, ResizeBuffer, Construct, Close, Write, WriteBlock, Read, ReadBlock, ProcessBoundBlock, Seek,
    Getters, Bind, Drop,
    Count  // the number of kinds
};

struct Action {
    uint32_t at = 0;      // the host object's routine call that takes it, counted over all its routines
    ActKind kind = ActKind::Getters;
    uint8_t slot = 0;     // SetBuffer: the block; Bind: the writer; Drop: what goes; Construct: the first argument
    uint8_t second = 0;   // Construct: the second argument
    uint8_t choice = 0;   // Construct: which of the class's constructors
    bool flag = false;    // Construct: write; Seek: relative
    int32_t count = 0;    // ResizeBuffer: the size; WriteBlock, Read: the count; Seek: the offset
    std::string data;     // Write
};

// Drop's choice beyond the slots: the target's slot, or the host object's own.
constexpr uint8_t kDropTarget = kSlots;
constexpr uint8_t kDropSelf = kSlots + 1;

struct Actor {
    std::vector<Action> plan;
    uint32_t calls = 0;          // its routine calls so far
    uint8_t target = kOwnStream;
    uint64_t owner = 0;          // the serial of the stream whose construction or Bind took it last
};

enum class HostRoutine { Read, ReaderLastError, Write, WriterLastError, WriteBlock };

struct SourceState {
    fuzz::ScriptedReader reader;  // the bytes, the plan and what happened
    Actor actor;
};

struct SinkState {
    fuzz::RecordingWriter writer;  // what it received and when it fails
    Actor actor;
};

struct BlockWriterState {
    Actor actor;
};

struct World {
    std::map<HostObject, std::shared_ptr<SourceState>> sources;
    std::map<HostObject, std::shared_ptr<SinkState>> sinks;
    std::map<HostObject, std::shared_ptr<BlockWriterState>> blockWriters;
};

World& TheWorld() {
    static World world;
    return world;
}

// Where the host objects' routines report to the run (defined with it).
void HostCodeRuns(Actor& actor, HostRoutine routine);

// Reader classes for both reader interfaces (their Read declarations differ),
// a writer for both writer interfaces, and a block writer.
void DefineTestClasses(Host& host) {
    auto read = [](Self self, int32_t count) -> StringRef {
        const std::shared_ptr<SourceState> state = TheWorld().sources.at(self.object);
        HostCodeRuns(state->actor, HostRoutine::Read);
        HostString piece = fuzz::ReaderRead(state->reader.Handle(), count);
        // The fake String of the layer's helpers becomes a host String.
        StringRef result = piece != nullptr
                               ? Host::Current()->NewString(std::string(reinterpret_cast<const char*>(piece->text + 1),
                                                                        static_cast<std::size_t>(piece->length)))
                               : StringRef();
        if (piece != nullptr) fuzz::ReleaseString(piece);
        return result;
    };
    auto readerError = [](Self self) {
        const std::shared_ptr<SourceState> state = TheWorld().sources.at(self.object);
        HostCodeRuns(state->actor, HostRoutine::ReaderLastError);
        return state->reader.error;
    };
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
                    const std::shared_ptr<SinkState> state = TheWorld().sinks.at(self.object);
                    HostCodeRuns(state->actor, HostRoutine::Write);
                    HostString piece = fuzz::MakeString(reinterpret_cast<const uint8_t*>(data.data()),
                                                        static_cast<int32_t>(data.size()));
                    if (piece != nullptr) {
                        fuzz::WriterWrite(state->writer.Handle(), piece);
                        fuzz::ReleaseString(piece);
                    }
                })
        .Method("LastError() as Integer", [](Self self) {
            const std::shared_ptr<SinkState> state = TheWorld().sinks.at(self.object);
            HostCodeRuns(state->actor, HostRoutine::WriterLastError);
            return state->writer.error;
        });
    host.DefineClass("FuzzBlockWriter", "IBlockWriter")
        .Method("WriteBlock(count as Integer)",
                [](Self self, int32_t) {
                    const std::shared_ptr<BlockWriterState> state = TheWorld().blockWriters.at(self.object);
                    HostCodeRuns(state->actor, HostRoutine::WriteBlock);
                })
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
    HostObject sinkObject = nullptr;  // the writer object, BinaryStream or FolderItem written to
    HostObject boundWriter = nullptr; // what the last Bind gave
    bool finishOnReturn = false;      // its last reference went inside its own call: it ends when that returns
    int nestedRuns = 0;               // calls on it that host code made and that ran (or may have)
};

struct Slot {
    Kind kind = Kind::Empty;
    ObjectRef object;
    std::string className;
    std::shared_ptr<Track> track;  // streams only
    std::string path;              // FolderItems only
    bool bareBlock = false;        // a block over memory the host does not own
    uint64_t serial = 0;           // which object this is, for finding it again after host code ran
};

unsigned char bareMemory[64];  // what bare blocks point at; the plug-ins must never touch it

struct Constructor {
    const char* className;
    const char* declaration;
    enum Shape { File, FileWrite, Objects, Reader, FileBuffer, ReaderBuffer, Writer, WriterBuffer, Binary } shape;
};

constexpr Constructor kConstructors[] = {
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

// The methods the fuzzer calls on compression objects, and destruction.
enum class Method { Construct, Close, Write, WriteBlock, Read, ReadBlock, ProcessBoundBlock, Seek, Destroy, Bind };

// Whether the object is in a call while that method runs host code.
bool Refusing(Method method) { return method != Method::Bind; }

// How a call is expected to go, by what the fuzzer knows of the calls in progress.
enum class Expect {
    Runs,     // no call in progress can reach the object: it runs as from the script
    Refused,  // the object is inside a call of its own
    Either,   // it may be inside a call that the fuzzer cannot see
};

// A call of the fuzzer's that has not returned.
struct Frame {
    HostObject object;
    uint64_t serial;
    Method method;
    std::shared_ptr<Track> track;   // null for destruction
    bool bound = false;             // ProcessBoundBlock handed its block on: no longer in a call
    bool dirty = false;             // host code may have changed blocks' bytes or which block a stream uses
    int bufferChanges = 0;          // host code replaced or resized the Buffer this block call began with
    HostObject buffer = nullptr;    // block calls: the Buffer when the call began
    int32_t positionBefore = 0;     // ProcessBoundBlock: where its block read began
    bool accounted = false;         // ProcessBoundBlock: its block read was checked
};

class Run {
public:
    Run(const uint8_t* data, std::size_t size) : input_(data, size), host_(TheHost()) {}

    static Run* Active() { return active_; }

    void Execute() {
        active_ = this;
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
        active_ = nullptr;
    }

    // A routine of a host object runs: it may take an action of its plan.
    void HostCodeRuns(Actor& actor, HostRoutine routine) {
        ++actor.calls;
        // Writers are called by ProcessBoundBlock only once its block is read.
        if (routine != HostRoutine::Read && routine != HostRoutine::ReaderLastError) EnterBoundPhase();
        if (actionDepth_ >= kDeepestAction) return;
        for (std::size_t i = 0; i < actor.plan.size(); ++i) {
            if (actor.plan[i].at != actor.calls) continue;
            const Action action = actor.plan[i];
            ++actionDepth_;
            try {
                Act(actor, action);
            } catch (const std::logic_error&) {
                // A call the host refused for its argument types.
            }
            --actionDepth_;
            CheckNoViolation();
        }
    }

private:
    // ----- the calls in progress -----

    // Pushes a frame for a call and pops it when the call is over.
    class CallFrame {
    public:
        CallFrame(Run& run, HostObject object, uint64_t serial, Method method, std::shared_ptr<Track> track)
            : run_(run), index_(run.frames_.size()) {
            run.frames_.push_back(Frame{object, serial, method, std::move(track)});
        }
        ~CallFrame() { run_.frames_.pop_back(); }
        CallFrame(const CallFrame&) = delete;
        CallFrame& operator=(const CallFrame&) = delete;
        Frame& operator*() const { return run_.frames_[index_]; }
        Frame* operator->() const { return &run_.frames_[index_]; }

    private:
        Run& run_;
        std::size_t index_;
    };

    bool InFrames(HostObject object) const {
        return std::any_of(frames_.begin(), frames_.end(), [&](const Frame& f) { return f.object == object; });
    }

    bool InCall(HostObject object) const {
        return std::any_of(frames_.begin(), frames_.end(),
                           [&](const Frame& f) { return f.object == object && Refusing(f.method) && !f.bound; });
    }

    // Whether `to` is among what `from` was given, or what that was given in turn.
    bool Reaches(HostObject from, HostObject to) const {
        std::vector<HostObject> pending{from};
        std::set<HostObject> seen{from};
        while (!pending.empty()) {
            const HostObject at = pending.back();
            pending.pop_back();
            const auto found = given_.find(at);
            if (found == given_.end()) continue;
            for (const HostObject next : found->second) {
                if (next == to) return true;
                if (seen.insert(next).second) pending.push_back(next);
            }
        }
        return false;
    }

    // Plug-in code of a call in progress may be calling the object without
    // the fuzzer seeing it: through what the object of a frame was given.
    bool ReachableFromFrames(HostObject object) const {
        return std::any_of(frames_.begin(), frames_.end(), [&](const Frame& f) { return Reaches(f.object, object); });
    }

    bool HeldByOthers(HostObject object) const {
        if (heldArguments_.count(object) != 0) return true;
        return std::any_of(given_.begin(), given_.end(), [&](const auto& entry) {
            return std::find(entry.second.begin(), entry.second.end(), object) != entry.second.end();
        });
    }

    Expect ExpectFor(HostObject object) const {
        if (InCall(object)) return Expect::Refused;
        return ReachableFromFrames(object) ? Expect::Either : Expect::Runs;
    }

    void MarkDirty() {
        for (Frame& frame : frames_) frame.dirty = true;
    }

    // A writer or block writer runs: the innermost ProcessBoundBlock has
    // read its block and handed it on, so its object is no longer in a call.
    void EnterBoundPhase() {
        if (frames_.empty()) return;
        Frame& frame = frames_.back();
        if (frame.method != Method::ProcessBoundBlock || frame.bound) return;
        AccountBlockRead(frame);
        frame.bound = true;
    }

    // ----- input -----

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
    int32_t SignedCount() {
        const int32_t magnitude = Count();
        return input_.Byte() % 2 == 0 || magnitude == INT32_MIN ? magnitude : -magnitude;
    }

    void Step(uint8_t operation) {
        switch (operation % 22) {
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
        case 20: Plan(); break;
        case 21: FillBlockWithNoise(); break;
        }
    }

    // ----- making objects -----

    void Fill(Slot& slot, Kind kind, const std::string& className, ObjectRef object) {
        slot.kind = kind;
        slot.className = className;
        slot.object = std::move(object);
        slot.serial = ++serials_;
    }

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
        const std::string className = binary ? "FuzzBinaryReader" : "FuzzStreamReader";
        Fill(slot, Kind::Reader, className, host_.New(className));
        TheWorld().sources[slot.object.Handle()] = state;
    }

    void NewWriter() {
        auto state = std::make_shared<SinkState>();
        const uint8_t failing = input_.Byte() % 4u;
        for (uint8_t i = 0; i < failing; ++i) state->writer.failingCalls.push_back(input_.Byte() % 16u + 1u);
        Slot& slot = FreeSlot();
        Fill(slot, Kind::Writer, "FuzzWriter", host_.New("FuzzWriter"));
        TheWorld().sinks[slot.object.Handle()] = state;
    }

    void NewBlock() {
        const uint8_t choice = input_.Byte();
        Slot& slot = FreeSlot();
        if (choice % 8 == 0) {
            Fill(slot, Kind::Block, "MemoryBlock", host_.NewBareMemoryBlock(bareMemory));
            slot.bareBlock = true;
        } else {
            Fill(slot, Kind::Block, "MemoryBlock", host_.NewMemoryBlock(static_cast<int32_t>(input_.Word() % 20000u)));
        }
        if (slot.object.IsNil()) slot = Slot();
    }

    void NewPlainObject() {
        const bool blockWriter = (input_.Byte() & 1u) != 0;
        Slot& slot = FreeSlot();
        if (blockWriter) {
            Fill(slot, Kind::BlockWriter, "FuzzBlockWriter", host_.New("FuzzBlockWriter"));
            TheWorld().blockWriters[slot.object.Handle()] = std::make_shared<BlockWriterState>();
        } else {
            Fill(slot, Kind::BinaryStream, "BinaryStream", host_.NewBinaryStream());
        }
    }

    void NewFolderItem() {
        Places& places = ThePlaces();
        const uint8_t choice = input_.Byte() % 5u;
        Slot& slot = FreeSlot();
        std::string path;
        switch (choice) {
        case 0: {  // a file with bytes from the script, to be read
            const std::vector<uint8_t> bytes = input_.Bytes(input_.Word() % 2048u);
            std::ofstream(places.input, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                               static_cast<std::streamsize>(bytes.size()));
            SpoilInput();
            inputBytes_ = bytes;
            path = places.input.string();
            break;
        }
        case 1:
            path = (places.directory / ("out-" + std::to_string(places.outputs++) + ".gz")).string();
            outputs_.push_back(path);
            break;
        case 2: path = (places.directory / "missing" / "nowhere.gz").string(); break;
        case 3: path = places.directory.string(); break;
        case 4: Fill(slot, Kind::FolderItem, "FolderItem", host_.NewFolderItemWithoutPath()); return;
        }
        Fill(slot, Kind::FolderItem, "FolderItem", host_.NewFolderItem(path));
        slot.path = path;
    }

    // ----- plans -----

    Actor* ActorOf(const Slot& slot) {
        World& world = TheWorld();
        const HostObject handle = slot.object.Handle();
        if (slot.kind == Kind::Reader && world.sources.count(handle) != 0) return &world.sources.at(handle)->actor;
        if (slot.kind == Kind::Writer && world.sinks.count(handle) != 0) return &world.sinks.at(handle)->actor;
        if (slot.kind == Kind::BlockWriter && world.blockWriters.count(handle) != 0) {
            return &world.blockWriters.at(handle)->actor;
        }
        return nullptr;
    }

    Actor* ActorOf(HostObject handle) {
        for (Slot& slot : slots_) {
            if (slot.object.Handle() == handle && handle != nullptr) return ActorOf(slot);
        }
        World& world = TheWorld();
        if (world.sources.count(handle) != 0) return &world.sources.at(handle)->actor;
        if (world.sinks.count(handle) != 0) return &world.sinks.at(handle)->actor;
        if (world.blockWriters.count(handle) != 0) return &world.blockWriters.at(handle)->actor;
        return nullptr;
    }

    Action NextAction() {
        Action action;
        action.at = 1u + input_.Byte() % 32u;
        action.kind = static_cast<ActKind>(input_.Byte() % static_cast<uint8_t>(ActKind::Count));
        switch (action.kind) {
        case ActKind::SetBuffer:
        case ActKind::Bind: action.slot = input_.Byte(); break;
        case ActKind::Drop: action.slot = input_.Byte() % (kSlots + 2); break;
        case ActKind::ResizeBuffer: action.count = static_cast<int32_t>(input_.Word() % 20000u); break;
        case ActKind::Construct:
            action.choice = input_.Byte();
            action.flag = (input_.Byte() & 1u) != 0;
            action.slot = input_.Byte();
            action.second = input_.Byte();
            break;
        case ActKind::Write: {
            const std::vector<uint8_t> bytes = input_.Bytes(input_.Byte());
            action.data.assign(bytes.begin(), bytes.end());
            break;
        }
        case ActKind::WriteBlock:
        case ActKind::Read: action.count = Count(); break;
        case ActKind::Seek:
            action.count = SignedCount();
            action.flag = (input_.Byte() & 1u) != 0;
            break;
        default: break;
        }
        return action;
    }

    // Gives the host object in a slot a new plan, counted from its next call.
    void Plan() {
        Slot& slot = AnySlot();
        const uint8_t target = input_.Byte() % (kSlots + 1);
        const uint8_t count = input_.Byte() % (kMostPlanned + 1);
        std::vector<Action> plan;
        for (uint8_t i = 0; i < count; ++i) plan.push_back(NextAction());
        Actor* actor = ActorOf(slot);
        if (actor == nullptr) return;
        for (Action& action : plan) action.at += actor->calls;
        actor->plan = std::move(plan);
        actor->target = target;
    }

    Slot* FindSerial(uint64_t serial) {
        if (serial == 0) return nullptr;
        for (Slot& slot : slots_) {
            if (slot.serial == serial) return &slot;
        }
        return nullptr;
    }

    Slot* StreamSlotOf(HostObject object) {
        for (Slot& slot : slots_) {
            if (slot.kind == Kind::Stream && slot.object.Handle() == object && object != nullptr) return &slot;
        }
        return nullptr;
    }

    Slot* TargetOf(const Actor& actor) {
        if (actor.target < kSlots) {
            Slot& slot = slots_[actor.target];
            return slot.kind == Kind::Stream ? &slot : nullptr;
        }
        return FindSerial(actor.owner);
    }

    void Act(Actor& actor, const Action& action) {
        Slot* target = TargetOf(actor);
        if (action.kind == ActKind::Drop) {
            if (action.slot < kSlots) {
                Drop(slots_[action.slot]);
            } else if (action.slot == kDropTarget) {
                if (target != nullptr) Drop(*target);
            } else if (action.slot == kDropSelf) {
                for (Slot& slot : slots_) {
                    if (!slot.object.IsNil() && ActorOf(slot) == &actor) Drop(slot);
                }
            }
            return;
        }
        if (target == nullptr) return;
        const Expect expect = ExpectFor(target->object.Handle());
        switch (action.kind) {
        case ActKind::SetBuffer: {
            const Slot& block = slots_[action.slot % kSlots];
            SetBufferOf(*target, block.kind == Kind::Block ? block.object : ObjectRef());
            break;
        }
        case ActKind::ResizeBuffer: ResizeBufferOf(*target, action.count); break;
        case ActKind::Construct: {
            std::vector<const Constructor*> ofClass;
            for (const Constructor& constructor : kConstructors) {
                if (target->className == constructor.className) ofClass.push_back(&constructor);
            }
            const HeldSlots arguments(*this, {slots_[action.slot % kSlots], slots_[action.second % kSlots]});
            DoConstruct(*target, *ofClass[action.choice % ofClass.size()], action.flag, arguments[0], arguments[1],
                        expect, false);
            break;
        }
        case ActKind::Close: DoClose(*target, expect); break;
        case ActKind::Write: DoWrite(*target, action.data, expect); break;
        case ActKind::WriteBlock: DoWriteBlock(*target, action.count, expect); break;
        case ActKind::Read: DoRead(*target, action.count, expect); break;
        case ActKind::ReadBlock: DoReadBlock(*target, expect); break;
        case ActKind::ProcessBoundBlock: DoProcessBoundBlock(*target, expect); break;
        case ActKind::Seek: DoSeek(*target, action.count, action.flag, expect); break;
        case ActKind::Getters: DoGetters(*target); break;
        case ActKind::Bind: {
            const HeldSlots writer(*this, {slots_[action.slot % kSlots]});
            DoBind(*target, writer[0]);
            break;
        }
        case ActKind::Drop:
        case ActKind::Count: break;
        }
    }

    // ----- constructing compression objects -----

    void Construct() {
        const Constructor& chosen = kConstructors[input_.Byte() % std::size(kConstructors)];
        const bool write = (input_.Byte() & 1u) != 0;
        // Copies: the slot for the new object may be one of the argument slots.
        Slot& first = AnySlot();
        Slot& second = AnySlot();
        const HeldSlots arguments(*this, {first, second});
        Slot& slot = FreeSlot();
        Fill(slot, Kind::Stream, chosen.className, host_.New(chosen.className));
        slot.track = std::make_shared<Track>();
        DoConstruct(slot, chosen, write, arguments[0], arguments[1], Expect::Runs, true);
    }

    // Copies of the argument slots of a call, which hold the arguments for
    // its length as a host program's call does; they go through Release,
    // since a last reference's destruction may run host code.
    class HeldSlots {
    public:
        HeldSlots(Run& run, std::vector<Slot> slots) : run_(run), slots_(std::move(slots)) {
            for (const Slot& slot : slots_) {
                if (!slot.object.IsNil()) run_.heldArguments_.insert(slot.object.Handle());
            }
        }
        ~HeldSlots() {
            for (Slot& slot : slots_) {
                if (slot.object.IsNil()) continue;
                run_.heldArguments_.erase(run_.heldArguments_.find(slot.object.Handle()));
                run_.Release(slot.object);
            }
        }
        HeldSlots(const HeldSlots&) = delete;
        HeldSlots& operator=(const HeldSlots&) = delete;
        const Slot& operator[](std::size_t index) const { return slots_[index]; }

    private:
        Run& run_;
        std::vector<Slot> slots_;
    };

    // What a call needs of its object, taken before the call, since host code
    // may drop the slot meanwhile.
    struct Target {
        Target(Run& run, const Slot& slot, Expect expected)
            : handle(slot.object.Handle()), serial(slot.serial), track(slot.track), expect(expected),
              object(run.host_, handle), positionBefore(Position(*object)), errorBefore(LastError(*object)) {
            if (expect == Expect::Either) Untrack(*track);
            if (!run.frames_.empty()) CountNested(*track, expect);
        }
        const HostObject handle;
        const uint64_t serial;
        const std::shared_ptr<Track> track;
        const Expect expect;
        const BorrowedRef object;
        const int32_t positionBefore;
        const int32_t errorBefore;
    };

    // Whether host code dropped the object's slot during the call: then the
    // object may be gone, and nothing more is asked of it.
    bool Gone(const Target& target) { return FindSerial(target.serial) == nullptr; }

    // A refused call gives its failure result and leaves the stream where it
    // was; true when the call was to be refused.
    bool CheckRefused(const Target& target, bool failureResult, const char* what) {
        if (target.expect != Expect::Refused) return false;
        Require(failureResult, what);
        Require(Position(*target.object) == target.positionBefore, "a refused call leaves the position");
        return true;
    }

    // What a refused call must leave as it was: the arguments' references.
    static std::vector<int32_t> ReferenceCounts(const std::vector<const Slot*>& arguments) {
        std::vector<int32_t> counts;
        for (const Slot* argument : arguments) counts.push_back(argument->object.IsNil() ? 0 : argument->object.RefCount());
        return counts;
    }

    void DoConstruct(Slot& slot, const Constructor& chosen, bool write, const Slot& first, const Slot& second,
                     Expect expect, bool fresh) {
        const HostObject handle = slot.object.Handle();
        // An object that holds what holds it would never be released.
        for (const Slot* argument : {&first, &second}) {
            const HostObject given = argument->object.Handle();
            if (!fresh && given != nullptr && (given == handle || Reaches(given, handle))) return;
        }
        // What the constructor takes: the second argument only of the one over a writer and a reader.
        std::vector<const Slot*> taken{&first};
        if (chosen.shape == Constructor::Objects) taken.push_back(&second);
        for (const Slot* argument : {&first, &second}) {
            if (!argument->object.IsNil()) given_[handle].push_back(argument->object.Handle());
        }
        // The host objects given may act on it from the start.
        if (expect != Expect::Refused) {
            for (const Slot* argument : taken) {
                if (Actor* actor = ActorOf(argument->object.Handle()); actor != nullptr) actor->owner = slot.serial;
            }
        }
        const Target target(*this, slot, expect);
        const std::shared_ptr<Track>& earlier = target.track;
        const ObjectRef& object = *target.object;
        const HostObject bufferBefore = BufferHandle(object);
        const std::vector<int32_t> countsBefore = ReferenceCounts({&first, &second});
        {
            const CallFrame frame(*this, handle, target.serial, Method::Construct, earlier);
            try {
                switch (chosen.shape) {
                case Constructor::File:
                case Constructor::Reader:
                case Constructor::Writer: object.CallDeclared(chosen.declaration, first.object); break;
                case Constructor::FileWrite:
                case Constructor::Binary: object.CallDeclared(chosen.declaration, first.object, write); break;
                case Constructor::Objects:
                    object.CallDeclared(chosen.declaration, write, first.object, second.object);
                    break;
                case Constructor::FileBuffer:
                case Constructor::ReaderBuffer:
                case Constructor::WriterBuffer:
                    object.CallDeclared(chosen.declaration, first.object, second.object);
                    break;
                }
            } catch (const std::logic_error&) {
                // The arguments do not fit: a new object goes as it came.
                if (Slot* still = FindSerial(target.serial); fresh && still != nullptr) Drop(*still);
                throw;
            }
        }
        Slot* still = FindSerial(target.serial);
        if (still == nullptr) {
            // Dropped inside its own construction: whatever it opened over was
            // used all the same, by its header and then by its destruction.
            Untrack(*earlier);
            const std::string className = chosen.className;
            SpoilClaims(chosen.shape == Constructor::Objects && !write ? second : first,
                        className == "ZStreamWriter" || (className == "ZStream" && write));
            return;
        }
        const int32_t error = LastError(object);
        if (expect == Expect::Refused) {
            Require(BufferHandle(object) == bufferBefore, "a refused Constructor keeps the Buffer");
            Require(ReferenceCounts({&first, &second}) == countsBefore, "a refused Constructor holds nothing given");
        }
        if (CheckRefused(target, error == kRefusedConstructor, "a refused Constructor leaves 1")) return;
        // A construction again over a write stream whose finish failed keeps
        // that failure as the error value and opens nothing; a finish through
        // a sink known to work cannot fail.
        if (!fresh && error < 0) {
            Require(error >= -5 && earlier->writeMode, "a repeated construction keeps only a failed finish");
            Require(!earlier->writing || earlier->finished || SinkFailed(*earlier),
                    "a finish through a working sink succeeds");
        } else {
            Require(error == 0 || error == 1, "construction leaves 0 or 1");
        }
        const std::string className = chosen.className;
        const bool writing = className == "ZStreamWriter" || (className == "ZStream" && write);

        // The object on the active side, and what is known of its data. A
        // source or sink that another stream uses too is known to neither.
        const Slot& active = chosen.shape == Constructor::Objects && !write ? second : first;
        const HostObject activeHandle = active.object.Handle();
        // A construction again finishes the stream the object had.
        if (!fresh && earlier->writing && !earlier->finished && !SinkFailed(*earlier)) {
            // Over the same sink, the new stream's bytes follow the old member (or replace the file).
            if (activeHandle == earlier->sinkObject || (!active.path.empty() && active.path == earlier->outputPath)) {
                Untrack(*earlier);
            } else {
                CheckOutput(*earlier);
            }
        }
        auto made = std::make_shared<Track>();
        made->writeMode = writing;
        made->boundWriter = earlier->boundWriter;
        made->nestedRuns = earlier->nestedRuns;
        still->track = made;
        if (error != 0) return;
        Track& track = *made;
        // A compression object as another's source or sink is read or written
        // behind the script's back.
        if (active.kind == Kind::Stream) Untrack(*active.track);
        bool known = false;
        if (!writing) {
            if (active.kind == Kind::Reader && TheWorld().sources.count(activeHandle) != 0) {
                const fuzz::ScriptedReader& reader = TheWorld().sources.at(activeHandle)->reader;
                if (Claim("reader " + std::to_string(reinterpret_cast<std::uintptr_t>(activeHandle)), made)) {
                    known = true;
                    track.reference = fuzz::ReadReference(reader.source.data(), reader.source.size());
                }
            } else if (active.kind == Kind::FolderItem && active.path == ThePlaces().input.string() && !inputSpoiled_) {
                known = true;
                track.fromInputFile = true;
                track.reference = fuzz::ReadReference(inputBytes_.data(), inputBytes_.size());
            }
            track.reading = known && expect == Expect::Runs;
            return;
        }
        track.header = !(chosen.shape == Constructor::Binary && !write);
        if (active.kind == Kind::FolderItem && active.path == ThePlaces().input.string()) {
            inputSpoiled_ = true;
            SpoilInput();
        }
        track.sinkObject = activeHandle;
        if (active.kind == Kind::Writer && TheWorld().sinks.count(activeHandle) != 0) {
            if (Claim("writer " + std::to_string(reinterpret_cast<std::uintptr_t>(activeHandle)), made)) {
                known = true;
                track.sink = TheWorld().sinks.at(activeHandle);
            }
        } else if (active.kind == Kind::BinaryStream && chosen.shape == Constructor::Binary) {
            if (Claim("stream " + std::to_string(reinterpret_cast<std::uintptr_t>(activeHandle)), made)) {
                known = true;
                track.binaryStream = active.object;
            }
        } else if (active.kind == Kind::FolderItem && active.path.find("out-") != std::string::npos) {
            if (Claim(active.path, made)) {
                known = true;
                track.outputPath = active.path;
            }
        }
        track.writing = known && expect == Expect::Runs;
    }

    // The first stream to use a source or sink may know its data; a second
    // one makes both unknown.
    bool Claim(const std::string& key, const std::shared_ptr<Track>& track) {
        auto [entry, first] = claims_.emplace(key, track);
        if (first) return true;
        if (std::shared_ptr<Track> earlier = entry->second.lock()) Untrack(*earlier);
        return false;
    }

    static void Untrack(Track& track) { track.reading = track.writing = false; }

    // A stream that is gone used that source or sink: no stream knows its data any more.
    void SpoilClaims(const Slot& active, bool writing) {
        const std::string handle = std::to_string(reinterpret_cast<std::uintptr_t>(active.object.Handle()));
        const auto gone = std::make_shared<Track>();
        for (const std::string& key : {"reader " + handle, "writer " + handle, "stream " + handle, active.path}) {
            if (!key.empty()) Claim(key, gone);
        }
        if (writing && active.kind == Kind::FolderItem && active.path == ThePlaces().input.string()) {
            inputSpoiled_ = true;
            SpoilInput();
        }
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

    static HostObject BufferHandle(const ObjectRef& object) {
        try {
            return object.Get("Buffer").AsObject().Handle();  // the object holds it: the handle stays good
        } catch (const std::logic_error&) {
            return nullptr;  // ZStream has no Buffer
        }
    }

    // Appends what a write stream took in a call, from the bytes it was given.
    static void Took(Track& track, const ObjectRef& object, int32_t before, const std::string& offered) {
        if (!track.writing || track.finished) return;
        const int32_t after = Position(object);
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

    // Counts a call on an object that host code made and that ran, or may have.
    static void CountNested(Track& track, Expect expect) {
        if (expect != Expect::Refused) ++track.nestedRuns;
    }

    void Write() {
        Slot* slot = StreamSlot();
        if (slot == nullptr) return;
        const std::vector<uint8_t> bytes = input_.Bytes(input_.Word() % 4096u);
        DoWrite(*slot, std::string(bytes.begin(), bytes.end()), Expect::Runs);
    }

    void DoWrite(Slot& slot, const std::string& data, Expect expect) {
        const Target target(*this, slot, expect);
        const ObjectRef& object = *target.object;
        {
            const CallFrame frame(*this, target.handle, target.serial, Method::Write, target.track);
            object.Call("Write", data);
        }
        if (Gone(target)) {
            FinishLetGo(*target.track, target.handle, data);
            return;
        }
        const int32_t error = LastError(object);
        if (CheckRefused(target, error == kRefusedWrite, "a refused Write leaves 1")) return;
        Require(error == target.errorBefore || error == 0 || error == 1, "Write leaves 0 or 1");
        Took(*target.track, object, target.positionBefore, data);
    }

    void WriteBlock() {
        Slot* slot = StreamSlot();
        if (slot == nullptr) return;
        DoWriteBlock(*slot, Count(), Expect::Runs);
    }

    void DoWriteBlock(Slot& slot, int32_t count, Expect expect) {
        const Target target(*this, slot, expect);
        const ObjectRef& object = *target.object;
        Track& track = *target.track;
        const std::string offered = BufferBytes(object);
        bool dirty = false;
        int changes = 0;
        {
            const CallFrame frame(*this, target.handle, target.serial, Method::WriteBlock, target.track);
            frame->buffer = BufferHandle(object);
            object.Call("WriteBlock", count);
            dirty = frame->dirty;
            changes = frame->bufferChanges;
        }
        if (Gone(target)) {
            if (dirty) track.writing = false;
            FinishLetGo(track, target.handle, offered);
            return;
        }
        const int32_t error = LastError(object);
        if (CheckRefused(target, error == kRefusedWrite, "a refused WriteBlock leaves 1")) return;
        Require(error == target.errorBefore || error == 0 || error == 1, "WriteBlock leaves 0 or 1");
        if (changes == 1) Require(error == kChangedBlockWrite, "a WriteBlock whose Buffer host code changed fails");
        // Bytes of the block that host code may have changed were taken as they were then.
        if (dirty && Position(object) != target.positionBefore) track.writing = false;
        Took(track, object, target.positionBefore, offered);
    }

    std::string BufferBytes(const ObjectRef& object) {
        try {
            const ObjectRef block = object.Get("Buffer").AsObject();
            if (block.IsNil() || host_.MemoryBlockSize(block) < 0) return std::string();
            return host_.MemoryBlockBytes(block);
        } catch (const std::logic_error&) {
            return std::string();  // ZStream has no Buffer
        }
    }

    // Checks bytes a read stream delivered against its reference.
    static void Delivered(Track& track, const std::string& bytes) {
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
        DoRead(*slot, Count(), Expect::Runs);
    }

    void DoRead(Slot& slot, int32_t count, Expect expect) {
        const Target target(*this, slot, expect);
        const ObjectRef& object = *target.object;
        StringRef got;
        {
            const CallFrame frame(*this, target.handle, target.serial, Method::Read, target.track);
            got = object.Call("Read", count).AsString();
        }
        Require(got.Length() >= 0 && (got.Length() <= count || got.Length() == 0), "Read gives at most the count");
        if (Gone(target)) {
            Delivered(*target.track, got.Str());
            return;
        }
        const int32_t error = LastError(object);
        if (CheckRefused(target, got.IsNull() && error == kRefusedRead, "a refused Read gives nil and leaves -2")) return;
        Require(error == target.errorBefore || (error <= 0 && error >= -5), "Read leaves a status");
        Delivered(*target.track, got.Str());
    }

    void ReadBlock() {
        Slot* slot = StreamSlot();
        if (slot == nullptr) return;
        DoReadBlock(*slot, Expect::Runs);
    }

    void DoReadBlock(Slot& slot, Expect expect) {
        const Target target(*this, slot, expect);
        const ObjectRef& object = *target.object;
        Track& track = *target.track;
        int32_t got = 0;
        bool dirty = false;
        int changes = 0;
        {
            const CallFrame frame(*this, target.handle, target.serial, Method::ReadBlock, target.track);
            frame->buffer = BufferHandle(object);
            got = object.Call("ReadBlock").AsInteger();
            dirty = frame->dirty;
            changes = frame->bufferChanges;
        }
        if (Gone(target)) {
            if (got > 0) track.reading = false;
            return;
        }
        const int32_t error = LastError(object);
        if (CheckRefused(target, got == kRefusedBlockRead && error == kRefusedBlockRead,
                         "a refused ReadBlock gives -2 and leaves -2")) {
            return;
        }
        const std::string block = BufferBytes(object);
        Require(got >= -2 && (got <= 0 || static_cast<std::size_t>(got) <= block.size()), "ReadBlock stays within the Buffer");
        Require(error == target.errorBefore || (error <= 0 && error >= -5), "ReadBlock leaves a status");
        if (changes == 1) {
            Require(got == kChangedBlockRead && error == kChangedBlockRead,
                    "a ReadBlock whose Buffer host code changed gives -1 and leaves -1");
        }
        if (got <= 0) return;
        if (dirty) {
            track.reading = false;
        } else {
            Delivered(track, block.substr(0, static_cast<std::size_t>(got)));
        }
    }

    void Bind() {
        Slot* slot = StreamSlot();
        if (slot == nullptr) return;
        const HeldSlots writer(*this, {AnySlot()});
        DoBind(*slot, writer[0]);
    }

    void DoBind(Slot& slot, const Slot& writer) {
        const HostObject given = writer.object.Handle();
        // An object that holds what holds it would never be released.
        if (given != nullptr && (given == slot.object.Handle() || Reaches(given, slot.object.Handle()))) return;
        if (given != nullptr) given_[slot.object.Handle()].push_back(given);
        // Bind works from inside any call.
        const Target target(*this, slot, Expect::Runs);
        Track& track = *target.track;
        const int nestedBefore = track.nestedRuns;
        track.boundWriter = given;
        if (Actor* actor = ActorOf(given); actor != nullptr) actor->owner = target.serial;
        {
            const CallFrame frame(*this, target.handle, target.serial, Method::Bind, target.track);
            target.object->Call("Bind", writer.object);
        }
        if (Gone(target)) return;
        // Host code that the let-go writer ran may have called the object.
        if (track.nestedRuns == nestedBefore) {
            Require(LastError(*target.object) == target.errorBefore, "Bind leaves the error value");
        }
    }

    // ProcessBoundBlock's block read, checked once it is over: when the
    // bound writer is first called, or after the call.
    void AccountBlockRead(Frame& frame) {
        if (frame.accounted) return;
        frame.accounted = true;
        Track& track = *frame.track;
        if (FindSerial(frame.serial) == nullptr) {
            track.reading = false;
            return;
        }
        BorrowedRef object(host_, frame.object);
        const int32_t after = Position(*object);
        if (frame.bufferChanges == 1) {
            Require(LastError(*object) == kChangedBlockRead, "a block read whose Buffer host code changed leaves -1");
        }
        if (!track.reading) return;
        if (frame.positionBefore < 0 || after < frame.positionBefore || (frame.dirty && after != frame.positionBefore)) {
            track.reading = false;
            return;
        }
        Delivered(track, BufferBytes(*object).substr(0, static_cast<std::size_t>(after - frame.positionBefore)));
    }

    void ProcessBoundBlock() {
        Slot* slot = StreamSlot();
        if (slot == nullptr) return;
        DoProcessBoundBlock(*slot, Expect::Runs);
    }

    void DoProcessBoundBlock(Slot& slot, Expect expect) {
        // Each Stream slot that a ZStreamWriter fills may be the bound writer:
        // what each takes comes from its own Buffer. One that a call in
        // progress may be using changes behind the script's back.
        struct Candidate {
            uint64_t serial;
            std::shared_ptr<Track> track;
            int32_t position;
            bool uncertain;
            int nestedRuns;  // calls on it that host code made, before this call
        };
        std::vector<Candidate> writers;
        for (Slot& other : slots_) {
            if (&other != &slot && other.kind == Kind::Stream && other.track->writing) {
                const HostObject writer = other.object.Handle();
                writers.push_back({other.serial, other.track, Position(other.object),
                                   InFrames(writer) || ReachableFromFrames(writer), other.track->nestedRuns});
            }
        }
        const Target target(*this, slot, expect);
        const ObjectRef& object = *target.object;
        const Slot* bound = StreamSlotOf(target.track->boundWriter);
        const int32_t boundBefore = bound != nullptr ? Position(bound->object) : 0;
        const int32_t blockWritesBefore = blockWrites_;
        const int nestedBefore = target.track->nestedRuns;
        bool dirty = false;
        {
            const CallFrame frame(*this, target.handle, target.serial, Method::ProcessBoundBlock, target.track);
            frame->buffer = BufferHandle(object);
            frame->positionBefore = target.positionBefore;
            object.Call("ProcessBoundBlock");
            if (expect != Expect::Refused) AccountBlockRead(*frame);
            dirty = frame->dirty;
        }
        if (!Gone(target)) {
            const int32_t error = LastError(object);
            bound = StreamSlotOf(target.track->boundWriter);
            const bool boundNotCalled =
                blockWrites_ == blockWritesBefore && (bound == nullptr || Position(bound->object) == boundBefore);
            if (CheckRefused(target, error == kRefusedBlockRead && boundNotCalled,
                             "a refused ProcessBoundBlock leaves -2 and calls no bound writer")) {
                return;
            }
            // The bound writer may call anything on the reader once the block
            // is read: the error value is then what those calls left.
            const Slot* now = FindSerial(target.serial);
            const bool calledBack = target.track->nestedRuns != nestedBefore || now == nullptr || now->track != target.track;
            if (!calledBack) {
                Require(error == target.errorBefore || (error <= 0 && error >= -5), "ProcessBoundBlock leaves a status");
            }
        }
        for (Candidate& writer : writers) {
            Slot* still = FindSerial(writer.serial);
            if (still == nullptr) continue;
            // Host code that wrote to it during the call accounted for its own
            // bytes; what the bound writer added is then not known.
            const bool calledBack = writer.track->nestedRuns != writer.nestedRuns;
            if ((writer.uncertain || dirty || calledBack) && Position(still->object) != writer.position) {
                writer.track->writing = false;
            }
            Took(*writer.track, still->object, writer.position, BufferBytes(still->object));
        }
    }

    void Seek() {
        Slot* slot = StreamSlot();
        if (slot == nullptr) return;
        const int32_t offset = SignedCount();
        const bool relative = (input_.Byte() & 1u) != 0;
        DoSeek(*slot, offset, relative, Expect::Runs);
    }

    void DoSeek(Slot& slot, int32_t offset, bool relative, Expect expect) {
        if (slot.track->writeMode && offset > kLargestWriteSeek) return;
        const Target target(*this, slot, expect);
        const ObjectRef& object = *target.object;
        Track& track = *target.track;
        const int32_t before = target.positionBefore;
        {
            const CallFrame frame(*this, target.handle, target.serial, Method::Seek, target.track);
            object.Call("Seek", offset, relative);
        }
        if (Gone(target)) {
            const int64_t goal = relative ? int64_t{before} + offset : offset;
            FinishLetGo(track, target.handle, std::string(static_cast<std::size_t>(std::max<int64_t>(0, goal - before)), '\0'));
            track.reading = false;
            return;
        }
        const int32_t reached = LastError(object);
        if (CheckRefused(target, reached == kRefusedSeek, "a refused Seek leaves -1")) return;
        Require(reached >= -1, "Seek leaves a position or -1");
        if (track.writing) {
            Took(track, object, before, std::string(static_cast<std::size_t>(std::max(0, Position(object) - std::max(before, 0))), '\0'));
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
        DoClose(*slot, Expect::Runs);
    }

    void DoClose(Slot& slot, Expect expect) {
        const Target target(*this, slot, expect);
        const ObjectRef& object = *target.object;
        Track& track = *target.track;
        {
            const CallFrame frame(*this, target.handle, target.serial, Method::Close, target.track);
            object.Call("Close");
        }
        if (Gone(target)) {
            FinishLetGo(track, target.handle, std::string());
            track.reading = false;
            return;
        }
        const int32_t error = LastError(object);
        if (CheckRefused(target, error == kRefusedClose, "a refused Close leaves -2 and the stream open")) return;
        Require(error >= -5 && error <= 1, "Close leaves its result");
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
        const Slot& block = AnySlot();
        SetBufferOf(*slot, block.object);
    }

    void SetBufferOf(Slot& slot, const ObjectRef& block) {
        BorrowedRef object(host_, slot.object.Handle());
        const HostObject current = BufferHandle(*object);
        // Nil makes the object take a new block: a change as well.
        if (block.IsNil() || block.Handle() != current) {
            for (Frame& frame : frames_) {
                if (frame.object == slot.object.Handle() && frame.buffer != nullptr && !frame.bound) ++frame.bufferChanges;
            }
        }
        MarkDirty();
        object->Set("Buffer", block);
    }

    void ResizeBufferOf(Slot& slot, int32_t size) {
        const ObjectRef block = slot.object.Get("Buffer").AsObject();
        if (block.IsNil() || host_.MemoryBlockSize(block) < 0) return;
        for (Frame& frame : frames_) {
            if (frame.buffer == block.Handle() && !frame.bound) ++frame.bufferChanges;
        }
        MarkDirty();
        host_.ResizeMemoryBlock(block, size);
    }

    void GetBuffer() {
        Slot* slot = StreamSlot();
        if (slot == nullptr) return;
        ObjectRef block = slot->object.Get("Buffer").AsObject();
        Slot& target = FreeSlot();
        if (block.IsNil()) return;
        const bool bare = host_.MemoryBlockSize(block) < 0;
        Fill(target, Kind::Block, "MemoryBlock", std::move(block));
        target.bareBlock = bare;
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

    // Bytes that do not compress, so that a write of a block hands data to
    // the sink within the call (deflate's output fills its buffer).
    void FillBlockWithNoise() {
        Slot* slot = SlotOfKind(Kind::Block);
        uint32_t state = input_.Byte() + 1u;
        if (slot == nullptr || slot->bareBlock) return;
        std::string bytes(static_cast<std::size_t>(host_.MemoryBlockSize(slot->object)), '\0');
        for (char& byte : bytes) {
            state = state * 1103515245u + 12345u;
            byte = static_cast<char>(state >> 16);
        }
        host_.WriteMemoryBlock(slot->object, 0, bytes);
    }

    void ReadProperties() {
        Slot* slot = StreamSlot();
        if (slot == nullptr) return;
        DoGetters(*slot);
    }

    void DoGetters(const Slot& slot) {
        const ObjectRef& object = slot.object;
        Require(Position(object) >= -1, "Position is -1 or more");
        for (const char* name : {"ErrorValue", "CompressedBytesRead", "CompressedBytesProcessed", "CRC",
                                 "CompressedSize", "UncompressedSize", "Buffer"}) {
            try {
                object.Get(name);
            } catch (const std::logic_error&) {
                // A property of another class.
            }
        }
        LastError(object);
        if (slot.className != "ZStreamWriter") object.Call("EOF");
    }

    // ----- ending -----

    std::string OutputOf(const Track& track) const {
        if (track.sink != nullptr) return track.sink->writer.bytes;
        if (!track.binaryStream.IsNil()) return host_.BinaryStreamBytes(track.binaryStream);
        std::ifstream file(track.outputPath, std::ios::binary);
        std::ostringstream content;
        content << file.rdbuf();
        return content.str();
    }

    void CheckOutput(Track& track) {
        track.finished = true;
        const fuzz::Decompressed got = fuzz::Decompress(OutputOf(track), track.header ? 16 + 15 : -15);
        Require(got.complete && got.bytes == track.expected, "what a working sink received decompresses to what was taken");
    }

    // A stream whose last reference went inside its own call ends when its
    // last call returns, having taken some of what that call offered.
    void FinishLetGo(Track& track, HostObject object, const std::string& offered) {
        if (!track.finishOnReturn || InFrames(object) || track.finished) return;
        track.finished = true;
        if (!track.writing || SinkFailed(track)) return;
        const fuzz::Decompressed got = fuzz::Decompress(OutputOf(track), track.header ? 16 + 15 : -15);
        const std::string& expected = track.expected;
        const std::size_t more = got.bytes.size() >= expected.size() ? got.bytes.size() - expected.size() : 0;
        Require(got.complete && got.bytes.size() >= expected.size() && more <= offered.size() &&
                    got.bytes.compare(0, expected.size(), expected) == 0 &&
                    got.bytes.compare(expected.size(), more, offered, 0, more) == 0,
                "a stream let go in its own call finishes with what it took");
    }

    // Drops one reference; a last one destroys the object, whose Close and
    // releases may run host code, as a call of its own.
    void Release(ObjectRef& reference) {
        if (reference.IsNil()) return;
        if (reference.RefCount() != 1) {
            reference.Reset();
            return;
        }
        const CallFrame frame(*this, reference.Handle(), 0, Method::Destroy, nullptr);
        reference.Reset();
    }

    void Drop(Slot& slot) {
        // The slot is empty before anything can run: host code may drop it too.
        Slot taken = std::move(slot);
        slot = Slot();
        if (taken.kind != Kind::Stream || !taken.track->writing || taken.track->finished) {
            Release(taken.object);
            return;
        }
        // Destroying the object finishes its member; another holder may keep it alive.
        Track& track = *taken.track;
        const HostObject handle = taken.object.Handle();
        const bool last = taken.object.RefCount() == 1;
        const bool inCall = InFrames(handle);
        if (!last && inCall && !HeldByOthers(handle)) track.finishOnReturn = true;
        Release(taken.object);
        // Destroyed inside its own call, it finished without that call's bytes.
        if (last && inCall) track.writing = false;
        // Host code that its destruction ran may have used the sink too.
        if (last && !inCall && track.writing && !SinkFailed(track)) CheckOutput(track);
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
        TheWorld().blockWriters.clear();
        CheckNoViolation();
        const std::vector<std::string> issues = host_.Audit();
        for (const std::string& issue : issues) std::fprintf(stderr, "host issue: %s\n", issue.c_str());
        Require(issues.empty(), "every run leaves the host balanced");
        Require(fuzz::LiveStrings() == 0, "no helper String is left");
        std::error_code ignored;
        for (const std::string& path : outputs_) std::filesystem::remove(path, ignored);
    }

    static inline Run* active_ = nullptr;

    fuzz::ByteReader input_;
    Host& host_;
    Slot slots_[kSlots];
    uint64_t serials_ = 0;
    std::vector<uint8_t> inputBytes_;
    std::map<std::string, std::weak_ptr<Track>> claims_;  // sources and sinks in use, by name
    std::vector<std::string> outputs_;                     // files written in this run
    bool inputSpoiled_ = false;                            // a writer opened the input file
    std::deque<Frame> frames_;                             // the fuzzer's calls in progress, innermost last
    // What each compression object was given by a Constructor or Bind (never
    // forgotten in a run, so that it errs towards "may be in a call").
    std::map<HostObject, std::vector<HostObject>> given_;
    std::multiset<HostObject> heldArguments_;  // objects the fuzzer holds for a call in progress
    int actionDepth_ = 0;
    int32_t blockWrites_ = 0;  // FuzzBlockWriter WriteBlock calls

    friend void HostCodeRuns(Actor& actor, HostRoutine routine);
};

void HostCodeRuns(Actor& actor, HostRoutine routine) {
    Run* run = Run::Active();
    if (run == nullptr) return;
    if (routine == HostRoutine::WriteBlock) ++run->blockWrites_;
    run->HostCodeRuns(actor, routine);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Run(data, size).Execute();
    return 0;
}
