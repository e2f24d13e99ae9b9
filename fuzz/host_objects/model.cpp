/*
 * Finds objects and works out how a call on one is expected to go. Lookups search the slots first
 * and then the dying map, so a stream that is being destroyed can still be found by its serial.
 * The expectation comes from the frame stack: an object inside a refusing, unbound frame of its
 * own is refused; one reachable from any frame through the given graph may or may not run; any
 * other runs. Claims map source and sink names to weak tracks, so that a second user of a name
 * untracks the first.
 */
#include "host_objects/model.h"

#include <algorithm>
#include <cstdint>

#include "host_objects/object_state.h"
#include "host_objects/process_host.h"

namespace host_objects {

void Model::Fill(Slot& slot, Kind kind, const std::string& className, standin::ObjectRef object) {
    slot.kind = kind;
    slot.className = className;
    slot.object = std::move(object);
    // Pre-increment makes the first serial 1, so 0 is left to mean "no object", which FindSerial
    // relies on.
    slot.serial = ++serials;
}

// ----- finding objects -----

Actor* Model::ActorOf(const Slot& slot) {
    World& world = TheWorld();
    const HostObject handle = slot.object.Handle();
    // The slot's kind picks the one table searched, so a handle found only in another kind's table
    // gives nullptr.
    if (slot.kind == Kind::Reader && world.sources.count(handle) != 0) return &world.sources.at(handle)->actor;
    if (slot.kind == Kind::Writer && world.sinks.count(handle) != 0) return &world.sinks.at(handle)->actor;
    if (slot.kind == Kind::BlockWriter && world.blockWriters.count(handle) != 0) {
        return &world.blockWriters.at(handle)->actor;
    }
    return nullptr;
}

Actor* Model::ActorOf(HostObject handle) {
    for (Slot& slot : slots) {
        // Empty slots have null handles, so a null handle never matches a slot; it still falls
        // through to the world tables below.
        if (slot.object.Handle() == handle && handle != nullptr) return ActorOf(slot);
    }
    World& world = TheWorld();
    if (world.sources.count(handle) != 0) return &world.sources.at(handle)->actor;
    if (world.sinks.count(handle) != 0) return &world.sinks.at(handle)->actor;
    if (world.blockWriters.count(handle) != 0) return &world.blockWriters.at(handle)->actor;
    return nullptr;
}

Slot* Model::FindSerial(uint64_t serial) {
    // Slots are searched before dying views, and serial 0 never matches either of them.
    if (serial == 0) return nullptr;
    for (Slot& slot : slots) {
        if (slot.serial == serial) return &slot;
    }
    const auto found = dying.find(serial);
    return found != dying.end() ? &found->second.view : nullptr;
}

Slot* Model::StreamSlotOf(HostObject object) {
    for (Slot& slot : slots) {
        if (slot.kind == Kind::Stream && slot.object.Handle() == object && object != nullptr) return &slot;
    }
    return nullptr;
}

Slot* Model::TargetOf(const Actor& actor) {
    // A target below kSlots names a slot. If that slot no longer holds a stream, the stream
    // dropped from it may still be dying and is found by its recorded slot index. Otherwise this
    // gives nullptr without consulting the owner.
    if (actor.target < kSlots) {
        Slot& slot = slots[actor.target];
        if (slot.kind == Kind::Stream) return &slot;
        for (auto& [serial, entry] : dying) {
            if (entry.slot == actor.target) return &entry.view;
        }
        return nullptr;
    }
    return FindSerial(actor.owner);
}

bool Model::IsDying(const Slot& slot) const {
    const auto found = dying.find(slot.serial);
    // The address is compared as well, so only the dying view itself counts as dying, not a live
    // slot that happens to share the serial.
    return found != dying.end() && &found->second.view == &slot;
}

// ----- the calls in progress -----

bool Model::InFrames(HostObject object) const {
    return std::any_of(frames.begin(), frames.end(), [&](const Frame& f) { return f.object == object; });
}

bool Model::InCall(HostObject object) const {
    // Bind frames and a ProcessBoundBlock that has handed its block on do not put the object in a
    // call, unlike InFrames.
    return std::any_of(frames.begin(), frames.end(),
                       [&](const Frame& f) { return f.object == object && Refusing(f.method) && !f.bound; });
}

bool Model::Reaches(HostObject from, HostObject to) const {
    // This is a depth-first walk over the given graph, and `seen` stops cycles. `to` is tested
    // before `seen`, so with A given B and B given A, Reaches(A, A) is true.
    std::vector<HostObject> pending{from};
    std::set<HostObject> seen{from};
    while (!pending.empty()) {
        const HostObject at = pending.back();
        pending.pop_back();
        const auto found = given.find(at);
        if (found == given.end()) continue;
        for (const HostObject next : found->second) {
            if (next == to) return true;
            if (seen.insert(next).second) pending.push_back(next);
        }
    }
    return false;
}

bool Model::ReachableFromFrames(HostObject object) const {
    return std::any_of(frames.begin(), frames.end(), [&](const Frame& f) { return Reaches(f.object, object); });
}

bool Model::HeldByOthers(HostObject object) const {
    if (heldArguments.count(object) != 0) return true;
    return std::any_of(given.begin(), given.end(), [&](const auto& entry) {
        return std::find(entry.second.begin(), entry.second.end(), object) != entry.second.end();
    });
}

Expect Model::ExpectFor(HostObject object) const {
    // Refused is tested first, so an object in its own call is refused even when a frame can also
    // reach it.
    if (InCall(object)) return Expect::Refused;
    return ReachableFromFrames(object) ? Expect::Either : Expect::Runs;
}

void Model::MarkDirty() {
    for (Frame& frame : frames) frame.dirty = true;
}

void Model::NoteHostCode() {
    for (Frame& frame : frames) ++frame.hostCalls;
}

// ----- what is known of sources and sinks -----

bool Model::Claim(const std::string& key, const std::shared_ptr<Track>& track) {
    // emplace keeps an existing entry, so only the first claimant holds the key. A later claim
    // returns false and untracks the earlier track if it is still alive.
    auto [entry, first] = claims.emplace(key, track);
    if (first) return true;
    if (std::shared_ptr<Track> earlier = entry->second.lock()) Untrack(*earlier);
    return false;
}

void Model::SpoilClaims(const Slot& active, bool writing) {
    // Keys are built from the handle's integer value. Each key is claimed with a throwaway track
    // that expires on return, but its entry stays, so any later claim of that key returns false.
    const std::string handle = std::to_string(reinterpret_cast<std::uintptr_t>(active.object.Handle()));
    const auto gone = std::make_shared<Track>();
    for (const std::string& key : {"reader " + handle, "writer " + handle, "stream " + handle, active.path}) {
        // Objects other than FolderItems have an empty path, which is skipped here.
        if (!key.empty()) Claim(key, gone);
    }
    if (writing && active.kind == Kind::FolderItem && active.path == ThePlaces().input.string()) {
        inputSpoiled = true;
        SpoilInput();
    }
}

void Model::SpoilInput() {
    for (Slot& slot : slots) {
        // Only reading is cleared; what a stream knows of its writing is left as it was.
        if (slot.kind == Kind::Stream && slot.track->fromInputFile) slot.track->reading = false;
    }
}

Target::Target(Model& model, standin::Host& host, const Slot& slot, Expect expected)
    : handle(slot.object.Handle()), serial(slot.serial), track(slot.track), expect(expected),
      object(host, handle), positionBefore(Position(*object)), errorBefore(LastError(*object)),
      openedBefore(slot.track->opened) {
    if (expect == Expect::Either) Model::Untrack(*track);
    if (!model.frames.empty()) Model::CountNested(*track, expect);
}

DyingView::DyingView(Model& model, standin::Host& host, const Slot& holder, int slot) : model_(model) {
    // Only a stream with a nonzero serial that is not already dying is registered. Otherwise
    // serial_ stays 0, so the destructor leaves the map alone.
    if (holder.kind != Kind::Stream || holder.serial == 0 || model.dying.count(holder.serial) != 0) return;
    Slot view;
    view.kind = Kind::Stream;
    view.object = standin::ObjectRef(host, holder.object.Handle());  // detached again, never released
    view.className = holder.className;
    view.track = holder.track;
    view.serial = holder.serial;
    model.dying.emplace(holder.serial, Dying{std::move(view), slot});
    serial_ = holder.serial;
}

DyingView::~DyingView() {
    if (serial_ == 0) return;
    const auto found = model_.dying.find(serial_);
    // Detaching before erasing keeps the view's destruction from releasing the handle.
    found->second.view.object.Detach();
    model_.dying.erase(found);
}

}  // namespace host_objects
