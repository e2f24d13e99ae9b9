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
    const HostObject bufferBefore = BufferHandle(object);
    const std::vector<int32_t> countsBefore = ReferenceCounts({&first, &second});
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
    if (expect == Expect::Refused) {
        CheckRefusedConstructorKept(BufferHandle(object) == bufferBefore,
                                    ReferenceCounts({&first, &second}) == countsBefore);
    }
    if (CheckRefused(target, error == kRefusedConstructor, "a refused Constructor leaves 1")) return;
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
    made->writeMode = writing;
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
    {
        const CallFrame frame(model_, target.handle, target.serial, Method::Write, target.track);
        object.Call("Write", data);
    }
    if (Gone(target)) {
        FinishLetGo(*target.track, target.handle, data);
        return;
    }
    const int32_t error = LastError(object);
    if (CheckRefused(target, error == kRefusedWrite, "a refused Write leaves 1")) return;
    CheckWriteResult(target, error);
    Took(*target.track, object, target.positionBefore, data);
}

void Calls::WriteBlock(Slot& slot, int32_t count, Expect expect) {
    const Target target(model_, host_, slot, expect);
    const ObjectRef& object = *target.object;
    Track& track = *target.track;
    const std::string offered = BufferBytes(host_, object);
    bool dirty = false;
    int changes = 0;
    {
        const CallFrame frame(model_, target.handle, target.serial, Method::WriteBlock, target.track);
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
    {
        const CallFrame frame(model_, target.handle, target.serial, Method::Read, target.track);
        got = object.Call("Read", count).AsString();
    }
    CheckReadLength(got, count);
    if (Gone(target)) {
        Delivered(*target.track, got.Str());
        return;
    }
    const int32_t error = LastError(object);
    if (CheckRefused(target, got.IsNull() && error == kRefusedRead, "a refused Read gives nil and leaves -2")) return;
    CheckReadResult(target, error);
    Delivered(*target.track, got.Str());
}

void Calls::ReadBlock(Slot& slot, Expect expect) {
    const Target target(model_, host_, slot, expect);
    const ObjectRef& object = *target.object;
    Track& track = *target.track;
    int32_t got = 0;
    bool dirty = false;
    int changes = 0;
    {
        const CallFrame frame(model_, target.handle, target.serial, Method::ReadBlock, target.track);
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
    if (given != nullptr) model_.given[slot.object.Handle()].push_back(given);
    // Bind works from inside any call.
    const Target target(model_, host_, slot, Expect::Runs);
    Track& track = *target.track;
    const int nestedBefore = track.nestedRuns;
    track.boundWriter = given;
    if (Actor* actor = model_.ActorOf(given); actor != nullptr) actor->owner = target.serial;
    {
        const CallFrame frame(model_, target.handle, target.serial, Method::Bind, target.track);
        target.object->Call("Bind", writer.object);
    }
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
    bool dirty = false;
    {
        const CallFrame frame(model_, target.handle, target.serial, Method::ProcessBoundBlock, target.track);
        frame->buffer = BufferHandle(object);
        frame->positionBefore = target.positionBefore;
        object.Call("ProcessBoundBlock");
        if (expect != Expect::Refused) AccountBlockRead(*frame);
        dirty = frame->dirty;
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
    {
        const CallFrame frame(model_, target.handle, target.serial, Method::Seek, target.track);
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
    {
        const CallFrame frame(model_, target.handle, target.serial, Method::Close, target.track);
        object.Call("Close");
    }
    if (Gone(target)) {
        FinishLetGo(track, target.handle, std::string());
        track.reading = false;
        return;
    }
    const int32_t error = LastError(object);
    if (CheckRefused(target, error == kRefusedClose, "a refused Close leaves -2 and the stream open")) return;
    CheckCloseResult(error);
    track.reading = false;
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
    object->Set("Buffer", block);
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

void Calls::Release(ObjectRef& reference) {
    if (reference.IsNil()) return;
    if (reference.RefCount() != 1) {
        reference.Reset();
        return;
    }
    const CallFrame frame(model_, reference.Handle(), 0, Method::Destroy, nullptr);
    reference.Reset();
}

void Calls::Drop(Slot& slot) {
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
    const bool inCall = model_.InFrames(handle);
    if (!last && inCall && !model_.HeldByOthers(handle)) track.finishOnReturn = true;
    Release(taken.object);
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
        calls_.Release(slot.object);
    }
}

}  // namespace host_objects
