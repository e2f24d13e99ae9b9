// What the host_objects fuzzer knows of a run: the script's slots, what is
// known of each compression object's data (its track), what each object was
// given, and the calls in progress.
//
// From the calls in progress comes how a call on an object is expected to
// go. A call of Constructor, Close, Write, WriteBlock, Read, ReadBlock,
// ProcessBoundBlock or Seek on an object that is inside such a call of its
// own (ProcessBoundBlock until it hands its block on), or inside its
// destruction, is refused. A call on an object that no call in progress can
// reach runs as it runs from the script. On any other object either may
// happen, and what is known of its data is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host_objects/scripted_objects.h"
#include "standin/host.h"

namespace host_objects {

enum class Kind { Empty, Stream, Reader, Writer, BlockWriter, Block, BinaryStream, FolderItem };

// Whether a compression object's stream is open, as far as the model knows.
enum class Opened { No, Yes, Unknown };

// What is known about the data of one compression object.
struct Track {
    bool reading = false;   // a read stream whose source is known
    bool writing = false;   // a write stream whose sink is known and works
    fuzz::Reference reference;
    std::size_t position = 0;
    std::string expected;           // what was taken so far
    bool header = true;
    std::shared_ptr<SinkState> sink;  // the sink, when a writer object
    standin::ObjectRef binaryStream;  // the sink, when a BinaryStream
    std::string outputPath;           // the sink, when a file
    bool finished = false;            // closed and checked
    bool fromInputFile = false;       // reads the input file
    bool writeMode = false;           // opened for writing, known or not
    Opened opened = Opened::No;       // a new object has no stream
    HostObject sinkObject = nullptr;  // the writer object, BinaryStream or FolderItem written to
    HostObject boundWriter = nullptr; // what the last Bind gave
    bool finishOnReturn = false;      // its last reference went inside its own call: it ends when that returns
    int nestedRuns = 0;               // calls on it that host code made and that ran (or may have)
};

struct Slot {
    Kind kind = Kind::Empty;
    standin::ObjectRef object;
    std::string className;
    std::shared_ptr<Track> track;  // streams only
    std::string path;              // FolderItems only
    bool bareBlock = false;        // a block over memory the host does not own
    uint64_t serial = 0;           // which object this is, for finding it again after host code ran
};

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
inline bool Refusing(Method method) { return method != Method::Bind; }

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
    int hostCalls = 0;              // routine calls of host objects inside the call: a refused call makes none
};

// A stream whose last reference the fuzzer dropped, while its destruction
// runs: host code that the destruction runs may still have its handle. The
// view holds no reference and is never dropped.
struct Dying {
    Slot view;
    int slot;  // the slot it was dropped from, or -1
};

// The run's objects and what is known of them.
struct Model {
    Slot slots[kSlots];
    uint64_t serials = 0;
    std::deque<Frame> frames;                             // the fuzzer's calls in progress, innermost last
    // What each compression object was given by a Constructor or Bind (never
    // forgotten in a run, so that it errs towards "may be in a call").
    std::map<HostObject, std::vector<HostObject>> given;
    std::multiset<HostObject> heldArguments;              // objects the fuzzer holds for a call in progress
    std::map<std::string, std::weak_ptr<Track>> claims;   // sources and sinks in use, by name
    std::vector<uint8_t> inputBytes;                      // what the input file holds
    bool inputSpoiled = false;                            // a writer opened the input file
    std::vector<std::string> outputs;                     // files written in this run
    int32_t blockWrites = 0;                              // FuzzBlockWriter WriteBlock calls
    std::map<uint64_t, Dying> dying;                      // by serial

    void Fill(Slot& slot, Kind kind, const std::string& className, standin::ObjectRef object);

    // ----- finding objects -----
    Actor* ActorOf(const Slot& slot);
    Actor* ActorOf(HostObject handle);
    // The object of that serial, in a slot or being destroyed.
    Slot* FindSerial(uint64_t serial);
    Slot* StreamSlotOf(HostObject object);
    // The stream a host object's actions go to, if any: the one in its
    // target slot, or the one being destroyed from that slot; or its owner.
    Slot* TargetOf(const Actor& actor);
    // Whether the slot is the view of an object being destroyed.
    bool IsDying(const Slot& slot) const;

    // ----- the calls in progress -----
    bool InFrames(HostObject object) const;
    bool InCall(HostObject object) const;
    // Whether `to` is among what `from` was given, or what that was given in turn.
    bool Reaches(HostObject from, HostObject to) const;
    // Plug-in code of a call in progress may be calling the object without
    // the fuzzer seeing it: through what the object of a frame was given.
    bool ReachableFromFrames(HostObject object) const;
    bool HeldByOthers(HostObject object) const;
    Expect ExpectFor(HostObject object) const;
    void MarkDirty();
    // A routine of a host object runs, inside every call in progress.
    void NoteHostCode();

    // ----- what is known of sources and sinks -----
    // The first stream to use a source or sink may know its data; a second
    // one makes both unknown.
    bool Claim(const std::string& key, const std::shared_ptr<Track>& track);
    static void Untrack(Track& track) { track.reading = track.writing = false; }
    // A stream that is gone used that source or sink: no stream knows its data any more.
    void SpoilClaims(const Slot& active, bool writing);
    // The input file changes: what readers of it knew no longer holds.
    void SpoilInput();
    // Counts a call on an object that host code made and that ran, or may have.
    static void CountNested(Track& track, Expect expect) {
        if (expect != Expect::Refused) ++track.nestedRuns;
    }
};

// Pushes a frame for a call and pops it when the call is over.
class CallFrame {
public:
    CallFrame(Model& model, HostObject object, uint64_t serial, Method method, std::shared_ptr<Track> track)
        : model_(model), index_(model.frames.size()) {
        model.frames.push_back(Frame{object, serial, method, std::move(track)});
    }
    ~CallFrame() { model_.frames.pop_back(); }
    CallFrame(const CallFrame&) = delete;
    CallFrame& operator=(const CallFrame&) = delete;
    Frame& operator*() const { return model_.frames[index_]; }
    Frame* operator->() const { return &model_.frames[index_]; }

private:
    Model& model_;
    std::size_t index_;
};

// What a call needs of its object, taken before the call, since host code
// may drop the slot meanwhile.
struct Target {
    Target(Model& model, standin::Host& host, const Slot& slot, Expect expected);
    const HostObject handle;
    const uint64_t serial;
    const std::shared_ptr<Track> track;
    const Expect expect;
    const standin::BorrowedRef object;
    const int32_t positionBefore;
    const int32_t errorBefore;
    const Opened openedBefore;
};

// Registers the view of a stream that is being destroyed for the length of
// its destruction (a no-op for other objects).
class DyingView {
public:
    DyingView(Model& model, standin::Host& host, const Slot& holder, int slot);
    ~DyingView();
    DyingView(const DyingView&) = delete;
    DyingView& operator=(const DyingView&) = delete;

private:
    Model& model_;
    uint64_t serial_ = 0;  // 0 when nothing was registered
};

}  // namespace host_objects
