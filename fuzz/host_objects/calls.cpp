#include "host_objects/calls.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "host_objects/checks.h"
#include "host_objects/object_state.h"
#include "host_objects/process_host.h"
#include "host_objects/scripted_objects.h"

namespace host_objects {

using standin::BorrowedRef;
using standin::ObjectRef;
using standin::StringRef;

namespace {

// What a refused call must leave as it was: the arguments' references.
std::vector<int32_t> ReferenceCounts(const std::vector<const Slot*>& arguments) {
    std::vector<int32_t> counts;
    for (const Slot* argument : arguments) counts.push_back(argument->object.IsNil() ? 0 : argument->object.RefCount());
    return counts;
}

std::string HandleKey(const char* what, HostObject handle) {
    return std::string(what) + " " + std::to_string(reinterpret_cast<std::uintptr_t>(handle));
}

// The object's Buffer, held; nil for ZStream, which has none.
ObjectRef BufferOf(const ObjectRef& object) {
    try {
        return object.Get("Buffer").AsObject();
    } catch (const std::logic_error&) {
        return ObjectRef();
    }
}

// The bytes a block call would find in the object's Buffer: none without a
// Buffer, for a block over a bare address and for an empty one.
int32_t BufferRoom(standin::Host& host, const ObjectRef& object) {
    const ObjectRef block = BufferOf(object);
    return block.IsNil() ? 0 : std::max(0, host.MemoryBlockSize(block));
}

// Whether a construction that runs holds the object given first, or both
// given (the constructor over a writer and a reader); a FolderItem is not held.
bool HoldsGiven(Constructor::Shape shape, const Slot& first, const Slot& second) {
    switch (shape) {
    case Constructor::Reader:
    case Constructor::Writer:
    case Constructor::Binary:
    case Constructor::ReaderBuffer:
    case Constructor::WriterBuffer: return !first.object.IsNil();
    case Constructor::Objects: return !first.object.IsNil() || !second.object.IsNil();
    case Constructor::File:
    case Constructor::FileWrite:
    case Constructor::FileBuffer: return false;
    }
    return false;
}

bool TakesBuffer(Constructor::Shape shape) {
    return shape == Constructor::FileBuffer || shape == Constructor::ReaderBuffer || shape == Constructor::WriterBuffer;
}

}  // namespace

// ----- constructing compression objects -----

void Calls::Construct(Slot& slot, const Constructor& chosen, bool write, const Slot& first, const Slot& second,
                      Expect expect, bool fresh) {
    const HostObject handle = slot.object.Handle();
    // An object that holds what holds it would never be released.
    for (const Slot* argument : {&first, &second}) {
        const HostObject given = argument->object.Handle();
        if (!fresh && given != nullptr && (given == handle || model_.Reaches(given, handle))) return;
    }
    // What the constructor takes: the second argument only of the one over a writer and a reader.
    std::vector<const Slot*> taken{&first};
    if (chosen.shape == Constructor::Objects) taken.push_back(&second);
    for (const Slot* argument : {&first, &second}) {
        if (!argument->object.IsNil()) model_.given[handle].push_back(argument->object.Handle());
    }
    // The host objects given may act on it from the start.
    if (expect != Expect::Refused) {
        for (const Slot* argument : taken) {
            if (Actor* actor = model_.ActorOf(argument->object.Handle()); actor != nullptr) actor->owner = slot.serial;
        }
    }
    const Target target(model_, host_, slot, expect);
    const std::shared_ptr<Track>& earlier = target.track;
    const ObjectRef& object = *target.object;
    // Held for the call, so that a block the call makes cannot take its handle.
    const ObjectRef bufferBefore = BufferOf(object);
    const std::vector<int32_t> countsBefore = ReferenceCounts({&first, &second});
    // What a run changes for certain and a refused call leaves: the Buffer
    // of the classes that have one (to the block given, or a new one), and
    // on a new object the references of what it holds.
    const HostObject bufferGiven = TakesBuffer(chosen.shape) ? second.object.Handle() : nullptr;
    const bool runChanges =
        (std::string(chosen.className) != "ZStream" && (bufferGiven == nullptr || bufferGiven != bufferBefore.Handle())) ||
        (fresh && HoldsGiven(chosen.shape, first, second));
    int hostCalls = 0;
    {
        const CallFrame frame(model_, handle, target.serial, Method::Construct, earlier);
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
            if (Slot* still = model_.FindSerial(target.serial); fresh && still != nullptr) Drop(*still);
            throw;
        }
        hostCalls = frame->hostCalls;
    }
    Slot* still = model_.FindSerial(target.serial);
    if (still == nullptr) {
        // Dropped inside its own construction: whatever it opened over was
        // used all the same, by its header and then by its destruction.
        Model::Untrack(*earlier);
        const std::string className = chosen.className;
        model_.SpoilClaims(chosen.shape == Constructor::Objects && !write ? second : first,
                           className == "ZStreamWriter" || (className == "ZStream" && write));
        return;
    }
    const int32_t error = LastError(object);
    const bool bufferKept = BufferHandle(object) == bufferBefore.Handle();
    const bool referencesKept = ReferenceCounts({&first, &second}) == countsBefore;
    if (expect == Expect::Refused) CheckRefusedConstructorKept(bufferKept, referencesKept);
    if (CheckRefused(target, error == kRefusedConstructor, "a refused Constructor leaves 1")) return;
    CheckConstructorRan(target, error, bufferKept && referencesKept, hostCalls, runChanges);
    CheckConstructed(error, fresh, *earlier);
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
            Model::Untrack(*earlier);
        } else {
            CheckOutput(host_, *earlier);
        }
    }
    auto made = std::make_shared<Track>();
    // A construction that may have been refused leaves the earlier stream, of either mode.
    made->writeMode = writing || (expect != Expect::Runs && error != 0 && earlier->writeMode);
    made->opened = error == 0 ? Opened::Yes : expect == Expect::Runs ? Opened::No : Opened::Unknown;
    made->boundWriter = earlier->boundWriter;
    made->nestedRuns = earlier->nestedRuns;
    still->track = made;
    if (error != 0) return;
    Track& track = *made;
    // A compression object as another's source or sink is read or written
    // behind the script's back.
    if (active.kind == Kind::Stream) Model::Untrack(*active.track);
    bool known = false;
    if (!writing) {
        if (active.kind == Kind::Reader && TheWorld().sources.count(activeHandle) != 0) {
            const fuzz::ScriptedReader& reader = TheWorld().sources.at(activeHandle)->reader;
            if (model_.Claim(HandleKey("reader", activeHandle), made)) {
                known = true;
                track.reference = fuzz::ReadReference(reader.source.data(), reader.source.size());
            }
        } else if (active.kind == Kind::FolderItem && active.path == ThePlaces().input.string() && !model_.inputSpoiled) {
            known = true;
            track.fromInputFile = true;
            track.reference = fuzz::ReadReference(model_.inputBytes.data(), model_.inputBytes.size());
        }
        track.reading = known && expect == Expect::Runs;
        return;
    }
    track.header = !(chosen.shape == Constructor::Binary && !write);
    if (active.kind == Kind::FolderItem && active.path == ThePlaces().input.string()) {
        model_.inputSpoiled = true;
        model_.SpoilInput();
    }
    track.sinkObject = activeHandle;
    if (active.kind == Kind::Writer && TheWorld().sinks.count(activeHandle) != 0) {
        if (model_.Claim(HandleKey("writer", activeHandle), made)) {
            known = true;
            track.sink = TheWorld().sinks.at(activeHandle);
        }
    } else if (active.kind == Kind::BinaryStream && chosen.shape == Constructor::Binary) {
        if (model_.Claim(HandleKey("stream", activeHandle), made)) {
            known = true;
            track.binaryStream = active.object;
        }
    } else if (active.kind == Kind::FolderItem && active.path.find("out-") != std::string::npos) {
        if (model_.Claim(active.path, made)) {
            known = true;
            track.outputPath = active.path;
        }
    }
    track.writing = known && expect == Expect::Runs;
}

// ----- writing -----

void Calls::Write(Slot& slot, const std::string& data, Expect expect) {
    const Target target(model_, host_, slot, expect);
    const ObjectRef& object = *target.object;
    const bool overWorkingSink = target.track->writing && !target.track->finished;
    int hostCalls = 0;
    {
        const CallFrame frame(model_, target.handle, target.serial, Method::Write, target.track);
        object.Call("Write", data);
        hostCalls = frame->hostCalls;
    }
    if (Gone(target)) {
        FinishLetGo(*target.track, target.handle, data);
        return;
    }
    const int32_t error = LastError(object);
    if (CheckRefused(target, error == kRefusedWrite, "a refused Write leaves 1")) return;
    CheckWriteRan(target, error, hostCalls, data.empty(), overWorkingSink && !SinkFailed(*target.track));
    CheckWriteResult(target, error);
    Took(*target.track, object, target.positionBefore, data);
}

void Calls::WriteBlock(Slot& slot, int32_t count, Expect expect) {
    const Target target(model_, host_, slot, expect);
    const ObjectRef& object = *target.object;
    Track& track = *target.track;
    const std::string offered = BufferBytes(host_, object);
    const int32_t room = BufferRoom(host_, object);
    const bool overWorkingSink = track.writing && !track.finished;
    bool dirty = false;
    int changes = 0;
    int hostCalls = 0;
    {
        const CallFrame frame(model_, target.handle, target.serial, Method::WriteBlock, target.track);
        frame->buffer = BufferHandle(object);
        object.Call("WriteBlock", count);
        dirty = frame->dirty;
        changes = frame->bufferChanges;
        hostCalls = frame->hostCalls;
    }
    if (Gone(target)) {
        if (dirty) track.writing = false;
        FinishLetGo(track, target.handle, offered);
        return;
    }
    const int32_t error = LastError(object);
    if (CheckRefused(target, error == kRefusedWrite, "a refused WriteBlock leaves 1")) return;
    CheckWriteBlockRan(target, error, hostCalls, count, room, overWorkingSink && !SinkFailed(track));
    CheckWriteBlockResult(target, error, changes);
    // Bytes of the block that host code may have changed were taken as they were then.
    if (dirty && Position(object) != target.positionBefore) track.writing = false;
    Took(track, object, target.positionBefore, offered);
}

// ----- reading -----

void Calls::Read(Slot& slot, int32_t count, Expect expect) {
    const Target target(model_, host_, slot, expect);
    const ObjectRef& object = *target.object;
    StringRef got;
    int hostCalls = 0;
    {
        const CallFrame frame(model_, target.handle, target.serial, Method::Read, target.track);
        got = object.Call("Read", count).AsString();
        hostCalls = frame->hostCalls;
    }
    CheckReadLength(got, count);
    if (Gone(target)) {
        Delivered(*target.track, got.Str());
        return;
    }
    const int32_t error = LastError(object);
    if (CheckRefused(target, got.IsNull() && error == kRefusedRead, "a refused Read gives nil and leaves -2")) return;
    CheckReadRan(target, got, error, hostCalls, count);
    CheckReadResult(target, error);
    Delivered(*target.track, got.Str());
}

void Calls::ReadBlock(Slot& slot, Expect expect) {
    const Target target(model_, host_, slot, expect);
    const ObjectRef& object = *target.object;
    Track& track = *target.track;
    const int32_t room = BufferRoom(host_, object);
    int32_t got = 0;
    bool dirty = false;
    int changes = 0;
    int hostCalls = 0;
    {
        const CallFrame frame(model_, target.handle, target.serial, Method::ReadBlock, target.track);
        frame->buffer = BufferHandle(object);
        got = object.Call("ReadBlock").AsInteger();
        dirty = frame->dirty;
        changes = frame->bufferChanges;
        hostCalls = frame->hostCalls;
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
    CheckReadBlockRan(target, got, error, hostCalls, room);
    const std::string block = BufferBytes(host_, object);
    CheckBlockReadResult(target, got, error, block.size(), changes);
    if (got <= 0) return;
    if (dirty) {
        track.reading = false;
    } else {
        Delivered(track, block.substr(0, static_cast<std::size_t>(got)));
    }
}

// ----- binding and bound blocks -----

void Calls::Bind(Slot& slot, const Slot& writer) {
    const HostObject given = writer.object.Handle();
    // An object that holds what holds it would never be released.
    if (given != nullptr && (given == slot.object.Handle() || model_.Reaches(given, slot.object.Handle()))) return;
    // Bind works from inside any call, but an object being destroyed takes nothing.
    const bool dying = model_.IsDying(slot);
    if (given != nullptr && !dying) model_.given[slot.object.Handle()].push_back(given);
    const Target target(model_, host_, slot, Expect::Runs);
    Track& track = *target.track;
    const int nestedBefore = track.nestedRuns;
    const HostObject boundBefore = track.boundWriter;
    Actor* actor = dying ? nullptr : model_.ActorOf(given);
    const uint64_t ownerBefore = actor != nullptr ? actor->owner : 0;
    if (!dying) track.boundWriter = given;
    if (actor != nullptr) actor->owner = target.serial;
    const int32_t referencesBefore = writer.object.IsNil() ? 0 : writer.object.RefCount();
    {
        const CallFrame frame(model_, target.handle, target.serial, Method::Bind, target.track);
        try {
            target.object->Call("Bind", writer.object);
        } catch (const std::logic_error&) {
            // The host refused the writer for its type: nothing was bound.
            track.boundWriter = boundBefore;
            if (actor != nullptr) actor->owner = ownerBefore;
            throw;
        }
    }
    if (dying) CheckBindWhileDying((writer.object.IsNil() ? 0 : writer.object.RefCount()) == referencesBefore);
    if (Gone(target)) return;
    // Host code that the let-go writer ran may have called the object.
    if (track.nestedRuns == nestedBefore) CheckBindLeftError(target, LastError(*target.object));
}

void Calls::EnterBoundPhase() {
    if (model_.frames.empty()) return;
    Frame& frame = model_.frames.back();
    if (frame.method != Method::ProcessBoundBlock || frame.bound) return;
    AccountBlockRead(frame);
    frame.bound = true;
}

void Calls::AccountBlockRead(Frame& frame) {
    if (frame.accounted) return;
    frame.accounted = true;
    Track& track = *frame.track;
    if (model_.FindSerial(frame.serial) == nullptr) {
        track.reading = false;
        return;
    }
    BorrowedRef object(host_, frame.object);
    const int32_t after = Position(*object);
    if (frame.bufferChanges == 1) CheckChangedBlockRead(LastError(*object));
    if (!track.reading) return;
    if (frame.positionBefore < 0 || after < frame.positionBefore || (frame.dirty && after != frame.positionBefore)) {
        track.reading = false;
        return;
    }
    Delivered(track, BufferBytes(host_, *object).substr(0, static_cast<std::size_t>(after - frame.positionBefore)));
}

void Calls::ProcessBoundBlock(Slot& slot, Expect expect) {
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
    for (Slot& other : model_.slots) {
        if (&other != &slot && other.kind == Kind::Stream && other.track->writing) {
            const HostObject writer = other.object.Handle();
            writers.push_back({other.serial, other.track, Position(other.object),
                               model_.InFrames(writer) || model_.ReachableFromFrames(writer), other.track->nestedRuns});
        }
    }
    const Target target(model_, host_, slot, expect);
    const ObjectRef& object = *target.object;
    const Slot* bound = model_.StreamSlotOf(target.track->boundWriter);
    const int32_t boundBefore = bound != nullptr ? Position(bound->object) : 0;
    const int32_t blockWritesBefore = model_.blockWrites;
    const int nestedBefore = target.track->nestedRuns;
    const int32_t room = BufferRoom(host_, object);
    const bool hostWriterBound = TheWorld().blockWriters.count(target.track->boundWriter) != 0;
    bool dirty = false;
    int hostCalls = 0;
    {
        const CallFrame frame(model_, target.handle, target.serial, Method::ProcessBoundBlock, target.track);
        frame->buffer = BufferHandle(object);
        frame->positionBefore = target.positionBefore;
        object.Call("ProcessBoundBlock");
        if (expect != Expect::Refused) AccountBlockRead(*frame);
        dirty = frame->dirty;
        hostCalls = frame->hostCalls;
    }
    if (!Gone(target)) {
        const int32_t error = LastError(object);
        bound = model_.StreamSlotOf(target.track->boundWriter);
        const bool boundNotCalled =
            model_.blockWrites == blockWritesBefore && (bound == nullptr || Position(bound->object) == boundBefore);
        if (CheckRefused(target, error == kRefusedBlockRead && boundNotCalled,
                         "a refused ProcessBoundBlock leaves -2 and calls no bound writer")) {
            return;
        }
        CheckProcessBoundBlockRan(target, error, hostCalls, boundNotCalled, room, hostWriterBound);
        // The bound writer may call anything on the reader once the block
        // is read: the error value is then what those calls left.
        const Slot* now = model_.FindSerial(target.serial);
        const bool calledBack = target.track->nestedRuns != nestedBefore || now == nullptr || now->track != target.track;
        if (!calledBack) CheckProcessBoundBlockResult(target, error);
    }
    for (Candidate& writer : writers) {
        Slot* still = model_.FindSerial(writer.serial);
        if (still == nullptr) continue;
        // Host code that wrote to it during the call accounted for its own
        // bytes; what the bound writer added is then not known.
        const bool calledBack = writer.track->nestedRuns != writer.nestedRuns;
        if ((writer.uncertain || dirty || calledBack) && Position(still->object) != writer.position) {
            writer.track->writing = false;
        }
        Took(*writer.track, still->object, writer.position, BufferBytes(host_, still->object));
    }
}

// ----- positions and closing -----

void Calls::Seek(Slot& slot, int32_t offset, bool relative, Expect expect) {
    if (slot.track->writeMode && offset > kLargestWriteSeek) return;
    const Target target(model_, host_, slot, expect);
    const ObjectRef& object = *target.object;
    Track& track = *target.track;
    const int32_t before = target.positionBefore;
    int hostCalls = 0;
    {
        const CallFrame frame(model_, target.handle, target.serial, Method::Seek, target.track);
        object.Call("Seek", offset, relative);
        hostCalls = frame->hostCalls;
    }
    if (Gone(target)) {
        const int64_t goal = relative ? int64_t{before} + offset : offset;
        FinishLetGo(track, target.handle, std::string(static_cast<std::size_t>(std::max<int64_t>(0, goal - before)), '\0'));
        track.reading = false;
        return;
    }
    const int32_t reached = LastError(object);
    if (CheckRefused(target, reached == kRefusedSeek, "a refused Seek leaves -1")) return;
    CheckSeekRan(target, reached, hostCalls, offset, relative);
    CheckSeekResult(reached);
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

void Calls::Close(Slot& slot, Expect expect) {
    const Target target(model_, host_, slot, expect);
    const ObjectRef& object = *target.object;
    Track& track = *target.track;
    int hostCalls = 0;
    {
        const CallFrame frame(model_, target.handle, target.serial, Method::Close, target.track);
        object.Call("Close");
        hostCalls = frame->hostCalls;
    }
    if (Gone(target)) {
        FinishLetGo(track, target.handle, std::string());
        track.reading = false;
        return;
    }
    const int32_t error = LastError(object);
    if (CheckRefused(target, error == kRefusedClose, "a refused Close leaves -2 and the stream open")) return;
    CheckCloseRan(target, error, hostCalls);
    CheckCloseResult(error);
    track.reading = false;
    // A Close that ran leaves no stream; one that may have been refused leaves an open one open.
    track.opened = expect == Expect::Runs || track.opened == Opened::No ? Opened::No : Opened::Unknown;
    if (track.writing && !track.finished && !SinkFailed(track)) {
        CheckClosedToWorkingSink(error);
        CheckOutput(host_, track);
    }
}

void Calls::Getters(const Slot& slot) {
    const ObjectRef& object = slot.object;
    CheckPosition(Position(object));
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

// ----- Buffers -----

void Calls::SetBufferOf(Slot& slot, const ObjectRef& block) {
    BorrowedRef object(host_, slot.object.Handle());
    const HostObject current = BufferHandle(*object);
    // Nil makes the object take a new block: a change as well.
    if (block.IsNil() || block.Handle() != current) {
        for (Frame& frame : model_.frames) {
            if (frame.object == slot.object.Handle() && frame.buffer != nullptr && !frame.bound) ++frame.bufferChanges;
        }
    }
    model_.MarkDirty();
    const int32_t referencesBefore = block.IsNil() ? 0 : block.RefCount();
    object->Set("Buffer", block);
    if (model_.IsDying(slot)) {
        CheckBufferSetWhileDying(BufferHandle(*object) == current,
                                 (block.IsNil() ? 0 : block.RefCount()) == referencesBefore);
    }
}

void Calls::ResizeBufferOf(Slot& slot, int32_t size) {
    const ObjectRef block = slot.object.Get("Buffer").AsObject();
    if (block.IsNil() || host_.MemoryBlockSize(block) < 0) return;
    for (Frame& frame : model_.frames) {
        if (frame.buffer == block.Handle() && !frame.bound) ++frame.bufferChanges;
    }
    model_.MarkDirty();
    host_.ResizeMemoryBlock(block, size);
}

// ----- letting go -----

void Calls::FinishLetGo(Track& track, HostObject object, const std::string& offered) {
    if (!track.finishOnReturn || model_.InFrames(object) || track.finished) return;
    CheckLetGoOutput(host_, track, offered);
}

void Calls::Release(Slot& holder, int fromSlot) {
    ObjectRef& reference = holder.object;
    if (reference.IsNil()) return;
    if (reference.RefCount() != 1) {
        reference.Reset();
        return;
    }
    const CallFrame frame(model_, reference.Handle(), 0, Method::Destroy, nullptr);
    const DyingView view(model_, host_, holder, fromSlot);
    reference.Reset();
}

void Calls::Drop(Slot& slot) {
    int index = -1;
    for (std::size_t i = 0; i < kSlots; ++i) {
        if (&model_.slots[i] == &slot) index = static_cast<int>(i);
    }
    // The slot is empty before anything can run: host code may drop it too.
    Slot taken = std::move(slot);
    slot = Slot();
    if (taken.kind != Kind::Stream || !taken.track->writing || taken.track->finished) {
        Release(taken, index);
        return;
    }
    // Destroying the object finishes its member; another holder may keep it alive.
    Track& track = *taken.track;
    const HostObject handle = taken.object.Handle();
    const bool last = taken.object.RefCount() == 1;
    const bool inCall = model_.InFrames(handle);
    if (!last && inCall && !model_.HeldByOthers(handle)) track.finishOnReturn = true;
    Release(taken, index);
    // Destroyed inside its own call, it finished without that call's bytes.
    if (last && inCall) track.writing = false;
    // Host code that its destruction ran may have used the sink too.
    if (last && !inCall && track.writing && !SinkFailed(track)) CheckOutput(host_, track);
}

HeldSlots::HeldSlots(Model& model, Calls& calls, std::vector<Slot> slots)
    : model_(model), calls_(calls), slots_(std::move(slots)) {
    for (const Slot& slot : slots_) {
        if (!slot.object.IsNil()) model_.heldArguments.insert(slot.object.Handle());
    }
}

HeldSlots::~HeldSlots() {
    for (Slot& slot : slots_) {
        if (slot.object.IsNil()) continue;
        model_.heldArguments.erase(model_.heldArguments.find(slot.object.Handle()));
        calls_.Release(slot, -1);
    }
}

}  // namespace host_objects
