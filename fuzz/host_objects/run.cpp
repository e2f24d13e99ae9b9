#include "host_objects/run.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "host_objects/checks.h"
#include "host_objects/process_host.h"

namespace host_objects {

namespace {

constexpr int kDeepestAction = 2;  // actions taken inside the calls of actions, at most

}  // namespace

Run::Run(const uint8_t* data, std::size_t size)
    : host_(TheHost()), calls_(model_, host_), script_(data, size, model_, calls_, host_) {}

void Run::Execute() {
    active_ = this;
    while (!script_.Done()) {
        try {
            script_.Step();
        } catch (const std::logic_error&) {
            // The host refused the call as a host program's compiler would.
        }
        CheckNoViolation(host_);
    }
    EndRun();
    active_ = nullptr;
}

void Run::HostCodeRuns(Actor& actor, HostRoutine routine) {
    if (routine == HostRoutine::WriteBlock) ++model_.blockWrites;
    model_.NoteHostCode();
    ++actor.calls;
    // Writers are called by ProcessBoundBlock only once its block is read.
    if (routine != HostRoutine::Read && routine != HostRoutine::ReaderLastError) calls_.EnterBoundPhase();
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
        CheckNoViolation(host_);
    }
}

void Run::Act(Actor& actor, const Action& action) {
    Slot* target = model_.TargetOf(actor);
    if (action.kind == ActKind::Drop) {
        if (action.slot < kSlots) {
            calls_.Drop(model_.slots[action.slot]);
        } else if (action.slot == kDropTarget) {
            // An object being destroyed has no slot left to drop: host code has its handle only.
            if (target != nullptr && !model_.IsDying(*target)) calls_.Drop(*target);
        } else if (action.slot == kDropSelf) {
            for (Slot& slot : model_.slots) {
                if (!slot.object.IsNil() && model_.ActorOf(slot) == &actor) calls_.Drop(slot);
            }
        }
        return;
    }
    if (target == nullptr) return;
    const Expect expect = model_.ExpectFor(target->object.Handle());
    switch (action.kind) {
    case ActKind::SetBuffer: {
        const Slot& block = model_.slots[action.slot % kSlots];
        calls_.SetBufferOf(*target, block.kind == Kind::Block ? block.object : standin::ObjectRef());
        break;
    }
    case ActKind::ResizeBuffer: calls_.ResizeBufferOf(*target, action.count); break;
    case ActKind::Construct: {
        std::vector<const Constructor*> ofClass;
        for (const Constructor& constructor : kConstructors) {
            if (target->className == constructor.className) ofClass.push_back(&constructor);
        }
        const HeldSlots arguments(model_, calls_,
                                  {model_.slots[action.slot % kSlots], model_.slots[action.second % kSlots]});
        calls_.Construct(*target, *ofClass[action.choice % ofClass.size()], action.flag, arguments[0], arguments[1],
                         expect, false);
        break;
    }
    case ActKind::Close: calls_.Close(*target, expect); break;
    case ActKind::Write: calls_.Write(*target, action.data, expect); break;
    case ActKind::WriteBlock: calls_.WriteBlock(*target, action.count, expect); break;
    case ActKind::Read: calls_.Read(*target, action.count, expect); break;
    case ActKind::ReadBlock: calls_.ReadBlock(*target, expect); break;
    case ActKind::ProcessBoundBlock: calls_.ProcessBoundBlock(*target, expect); break;
    case ActKind::Seek: calls_.Seek(*target, action.count, action.flag, expect); break;
    case ActKind::Getters: calls_.Getters(*target); break;
    case ActKind::Bind: {
        const HeldSlots writer(model_, calls_, {model_.slots[action.slot % kSlots]});
        calls_.Bind(*target, writer[0]);
        break;
    }
    case ActKind::Drop:
    case ActKind::Count: break;
    }
}

void Run::EndRun() {
    // Readers first, so that the writers they are bound to are released
    // and can be finished and checked when their own slot goes.
    for (Slot& slot : model_.slots) {
        if (slot.kind == Kind::Stream && !slot.track->writing) calls_.Drop(slot);
    }
    for (Slot& slot : model_.slots) calls_.Drop(slot);
    TheWorld().sources.clear();
    TheWorld().sinks.clear();
    TheWorld().blockWriters.clear();
    CheckHostBalanced(host_);
    std::error_code ignored;
    for (const std::string& path : model_.outputs) std::filesystem::remove(path, ignored);
}

// The hook the scripted objects' routines call.
void HostCodeRuns(Actor& actor, HostRoutine routine) {
    if (Run* run = Run::Active(); run != nullptr) run->HostCodeRuns(actor, routine);
}

}  // namespace host_objects
