/*
 * Turns fuzzer input into operations on the run's objects. Step reads an opcode byte and
 * dispatches to one routine. That routine reads its own arguments from input_, then creates
 * objects through host_ and records them in model_'s slots, or calls compression objects through
 * calls_. Each reader, writer and block writer is registered in TheWorld() under its handle right
 * after it is made, so its routines can find its bytes, failures and plan. SlotOfKind always
 * consumes one byte. The block routines and Plan also read all their arguments before checking for
 * a target, so the bytes that follow keep the same meaning either way.
 */
#include "host_objects/script.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host_objects/process_host.h"
#include "host_objects/scripted_objects.h"

namespace host_objects {

using standin::ObjectRef;

namespace {

// Count maps a byte to a value: codes below the table's 18 entries pick an entry, and larger codes
// count up from 0.
constexpr int32_t kInteresting[] = {0,     1,          2,  7,   100, 4095, 4096, 4097, 16384, 65536, -1,
                                    -2,    -100,       INT32_MIN, INT32_MAX, INT32_MAX - 1, 268435457, 1 << 20};
// Plan takes this many actions at most, since it draws its count modulo kMostPlanned + 1.
constexpr uint8_t kMostPlanned = 6;  // actions in one plan

}  // namespace

void Script::Step() {
    // There are 22 opcodes. Any byte maps to one of them, so no input is rejected.
    switch (input_.Byte() % 22) {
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
    // Opcode 14 drops a reference without making anything, leaving the chosen slot free.
    case 14: calls_.Drop(AnySlot()); break;
    case 15: SetBuffer(); break;
    case 16: GetBuffer(); break;
    case 17: ResizeBlock(); break;
    case 18: FillBlock(); break;
    case 19: ReadProperties(); break;
    case 20: Plan(); break;
    case 21: FillBlockWithNoise(); break;
    }
}

// ----- arguments -----

int32_t Script::Count() {
    // Worked example: code 3 gives kInteresting[3] = 7. Code 18 gives 0, and code 255 gives 237,
    // because codes of 18 and above subtract the table size.
    const uint8_t code = input_.Byte();
    return code < std::size(kInteresting) ? kInteresting[code] : static_cast<int32_t>(code - std::size(kInteresting));
}

int32_t Script::SignedCount() {
    const int32_t magnitude = Count();
    // An even second byte keeps the sign and an odd one negates it. INT32_MIN is always returned
    // as it is, because its negation does not fit in int32_t.
    return input_.Byte() % 2 == 0 || magnitude == INT32_MIN ? magnitude : -magnitude;
}

Slot& Script::FreeSlot() {
    // Any slot may be chosen, whether empty or occupied. Drop is called on it before the caller
    // refills it.
    Slot& slot = AnySlot();
    calls_.Drop(slot);
    return slot;
}

Slot* Script::SlotOfKind(Kind kind) {
    std::vector<Slot*> candidates;
    for (Slot& slot : model_.slots) {
        if (slot.kind == kind) candidates.push_back(&slot);
    }
    // The choice byte is taken even when no slot has the kind, so the input stays aligned.
    const uint8_t choice = input_.Byte();
    return candidates.empty() ? nullptr : candidates[choice % candidates.size()];
}

// ----- making objects -----

void Script::NewReader() {
    // An even byte makes a FuzzBinaryReader and an odd byte a FuzzStreamReader.
    const bool binary = (input_.Byte() & 1u) == 0;
    auto state = std::make_shared<SourceState>();
    // The reader's source is 0 to 2047 bytes taken from the input.
    state->reader.source = input_.Bytes(input_.Word() % 2048u);
    const uint8_t steps = input_.Byte() % 8u;
    for (uint8_t i = 0; i < steps; ++i) {
        const uint8_t step = input_.Byte();
        // Each step byte packs a kind in its top two bits (0 to 3) and an amount in its low six
        // bits (0 to 63). For example, 0xC5 gives kind 3 with amount 5.
        state->reader.plan.push_back({static_cast<fuzz::ScriptedReader::Kind>(step >> 6), step & 0x3Fu});
    }
    Slot& slot = FreeSlot();
    const std::string className = binary ? "FuzzBinaryReader" : "FuzzStreamReader";
    // The state is registered only after Fill, because the map key is the new object's handle.
    model_.Fill(slot, Kind::Reader, className, host_.New(className));
    TheWorld().sources[slot.object.Handle()] = state;
}

void Script::NewWriter() {
    auto state = std::make_shared<SinkState>();
    const uint8_t failing = input_.Byte() % 4u;
    // The writer gets 0 to 3 call numbers, each from 1 to 16, at which it is told to fail.
    for (uint8_t i = 0; i < failing; ++i) state->writer.failingCalls.push_back(input_.Byte() % 16u + 1u);
    Slot& slot = FreeSlot();
    model_.Fill(slot, Kind::Writer, "FuzzWriter", host_.New("FuzzWriter"));
    TheWorld().sinks[slot.object.Handle()] = state;
}

void Script::NewBlock() {
    const uint8_t choice = input_.Byte();
    Slot& slot = FreeSlot();
    // One choice in eight makes a bare block over BareMemory(). The rest own 0 to 19999 bytes.
    if (choice % 8 == 0) {
        model_.Fill(slot, Kind::Block, "MemoryBlock", host_.NewBareMemoryBlock(BareMemory()));
        // The block routines check this flag and skip bare blocks, because the host refuses to
        // resize, fill or read them.
        slot.bareBlock = true;
    } else {
        model_.Fill(slot, Kind::Block, "MemoryBlock", host_.NewMemoryBlock(static_cast<int32_t>(input_.Word() % 20000u)));
    }
    // If the host gave nil, the slot is reset to an empty Slot, so no nil object stays marked as a
    // Block.
    if (slot.object.IsNil()) slot = Slot();
}

void Script::NewPlainObject() {
    const bool blockWriter = (input_.Byte() & 1u) != 0;
    Slot& slot = FreeSlot();
    if (blockWriter) {
        model_.Fill(slot, Kind::BlockWriter, "FuzzBlockWriter", host_.New("FuzzBlockWriter"));
        // Only block writers get world state here. A BinaryStream is a host builtin and has no
        // plan.
        TheWorld().blockWriters[slot.object.Handle()] = std::make_shared<BlockWriterState>();
    } else {
        model_.Fill(slot, Kind::BinaryStream, "BinaryStream", host_.NewBinaryStream());
    }
}

void Script::NewFolderItem() {
    Places& places = ThePlaces();
    // There are five kinds of path: a readable input file, a fresh output, a path under a missing
    // directory, the directory itself, and no path at all.
    const uint8_t choice = input_.Byte() % 5u;
    Slot& slot = FreeSlot();
    std::string path;
    switch (choice) {
    case 0: {  // a file with bytes from the script, to be read
        const std::vector<uint8_t> bytes = input_.Bytes(input_.Word() % 2048u);
        // The input file is overwritten with the script's bytes before the FolderItem refers to
        // it.
        std::ofstream(places.input, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                           static_cast<std::streamsize>(bytes.size()));
        // The model is told the input file changed, and then given its new contents.
        model_.SpoilInput();
        model_.inputBytes = bytes;
        path = places.input.string();
        break;
    }
    case 1:
        // The running counter keeps each output name distinct; the first is "out-0.gz". The path
        // is recorded in model_.outputs.
        path = (places.directory / ("out-" + std::to_string(places.outputs++) + ".gz")).string();
        model_.outputs.push_back(path);
        break;
    case 2: path = (places.directory / "missing" / "nowhere.gz").string(); break;
    case 3: path = places.directory.string(); break;
    // Case 4 returns early, because a FolderItem without a path has nothing to store in slot.path.
    case 4: model_.Fill(slot, Kind::FolderItem, "FolderItem", host_.NewFolderItemWithoutPath()); return;
    }
    model_.Fill(slot, Kind::FolderItem, "FolderItem", host_.NewFolderItem(path));
    slot.path = path;
}

void Script::Construct() {
    const Constructor& chosen = kConstructors[input_.Byte() % std::size(kConstructors)];
    const bool write = (input_.Byte() & 1u) != 0;
    // Copies: the slot for the new object may be one of the argument slots.
    Slot& first = AnySlot();
    // The two argument slots may be the same slot, and either may be empty.
    Slot& second = AnySlot();
    // The arguments are held before FreeSlot runs, because FreeSlot may drop one of these very
    // slots.
    const HeldSlots arguments(model_, calls_, {first, second});
    Slot& slot = FreeSlot();
    model_.Fill(slot, Kind::Stream, chosen.className, host_.New(chosen.className));
    // Each constructed stream gets a fresh Track of its own.
    slot.track = std::make_shared<Track>();
    calls_.Construct(slot, chosen, write, arguments[0], arguments[1], Expect::Runs, true);
}

// ----- plans -----

Action Script::NextAction() {
    Action action;
    // An action fires 1 to 32 routine calls after the plan is given. Plan shifts this by the calls
    // already made.
    action.at = 1u + input_.Byte() % 32u;
    // The kind is drawn modulo ActKind::Count, so it is one of the 13 kinds.
    action.kind = static_cast<ActKind>(input_.Byte() % static_cast<uint8_t>(ActKind::Count));
    switch (action.kind) {
    case ActKind::SetBuffer:
    // SetBuffer and Bind keep the raw byte as their slot choice.
    case ActKind::Bind: action.slot = input_.Byte(); break;
    // Drop draws modulo kSlots + 2, so values 10 and 11 name kDropTarget and kDropSelf rather than
    // slots.
    case ActKind::Drop: action.slot = input_.Byte() % (kSlots + 2); break;
    case ActKind::ResizeBuffer: action.count = static_cast<int32_t>(input_.Word() % 20000u); break;
    case ActKind::Construct:
        action.choice = input_.Byte();
        action.flag = (input_.Byte() & 1u) != 0;
        action.slot = input_.Byte();
        action.second = input_.Byte();
        break;
    case ActKind::Write: {
        // The bytes a planned Write sends: 0 to 255, with the length taken from one byte.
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
    // Close, ReadBlock, ProcessBoundBlock and Getters take no arguments.
    default: break;
    }
    return action;
}

void Script::Plan() {
    Slot& slot = AnySlot();
    // The target is a slot index from 0 to 9, or 10, which is kOwnStream.
    const uint8_t target = input_.Byte() % (kSlots + 1);
    const uint8_t count = input_.Byte() % (kMostPlanned + 1);
    std::vector<Action> plan;
    // All actions are read before the actor is looked up, so an empty slot consumes the same
    // bytes.
    for (uint8_t i = 0; i < count; ++i) plan.push_back(NextAction());
    Actor* actor = model_.ActorOf(slot);
    if (actor == nullptr) return;
    // This counts each action from the actor's next call. With 5 calls made, at = 1 becomes 6,
    // which is the very next call.
    for (Action& action : plan) action.at += actor->calls;
    // The new plan replaces any earlier one. A count of 0 clears the plan.
    actor->plan = std::move(plan);
    actor->target = target;
}

// ----- calls on compression objects -----

void Script::Write() {
    Slot* slot = StreamSlot();
    if (slot == nullptr) return;
    // The data is 0 to 4095 bytes.
    const std::vector<uint8_t> bytes = input_.Bytes(input_.Word() % 4096u);
    calls_.Write(*slot, std::string(bytes.begin(), bytes.end()), Expect::Runs);
}

void Script::WriteBlock() {
    Slot* slot = StreamSlot();
    if (slot == nullptr) return;
    calls_.WriteBlock(*slot, Count(), Expect::Runs);
}

void Script::Read() {
    Slot* slot = StreamSlot();
    if (slot == nullptr) return;
    calls_.Read(*slot, Count(), Expect::Runs);
}

void Script::ReadBlock() {
    Slot* slot = StreamSlot();
    if (slot == nullptr) return;
    calls_.ReadBlock(*slot, Expect::Runs);
}

void Script::Bind() {
    Slot* slot = StreamSlot();
    if (slot == nullptr) return;
    // The writer slot can be any slot of any kind, including an empty one.
    const HeldSlots writer(model_, calls_, {AnySlot()});
    calls_.Bind(*slot, writer[0]);
}

void Script::ProcessBoundBlock() {
    Slot* slot = StreamSlot();
    if (slot == nullptr) return;
    calls_.ProcessBoundBlock(*slot, Expect::Runs);
}

void Script::Seek() {
    Slot* slot = StreamSlot();
    if (slot == nullptr) return;
    const int32_t offset = SignedCount();
    const bool relative = (input_.Byte() & 1u) != 0;
    calls_.Seek(*slot, offset, relative, Expect::Runs);
}

void Script::Close() {
    Slot* slot = StreamSlot();
    if (slot == nullptr) return;
    calls_.Close(*slot, Expect::Runs);
}

void Script::SetBuffer() {
    Slot* slot = StreamSlot();
    if (slot == nullptr) return;
    // The block slot is not checked for kind, so the Buffer may be set to nil or to an object of
    // another class.
    const Slot& block = AnySlot();
    calls_.SetBufferOf(*slot, block.object);
}

void Script::GetBuffer() {
    Slot* slot = StreamSlot();
    if (slot == nullptr) return;
    ObjectRef block = slot->object.Get("Buffer").AsObject();
    // The free slot is taken before the nil check, so a nil Buffer still drops the chosen slot.
    Slot& target = FreeSlot();
    if (block.IsNil()) return;
    // A bare block reports its size as -1, which is how the copy learns it is bare.
    const bool bare = host_.MemoryBlockSize(block) < 0;
    model_.Fill(target, Kind::Block, "MemoryBlock", std::move(block));
    target.bareBlock = bare;
}

void Script::ReadProperties() {
    Slot* slot = StreamSlot();
    if (slot == nullptr) return;
    calls_.Getters(*slot);
}

// ----- blocks behind the objects' backs -----

void Script::ResizeBlock() {
    Slot* slot = SlotOfKind(Kind::Block);
    // The size is read before the null check so that input use does not depend on the model.
    const int32_t size = static_cast<int32_t>(input_.Word() % 20000u);
    // Bare blocks are skipped, because ResizeMemoryBlock throws for them.
    if (slot == nullptr || slot->bareBlock) return;
    host_.ResizeMemoryBlock(slot->object, size);
}

void Script::FillBlock() {
    Slot* slot = SlotOfKind(Kind::Block);
    const std::vector<uint8_t> bytes = input_.Bytes(input_.Byte());
    if (slot == nullptr || slot->bareBlock) return;
    const std::size_t size = static_cast<std::size_t>(host_.MemoryBlockSize(slot->object));
    // The bytes are cut to the block's size, because WriteMemoryBlock throws past its end. For
    // example, 200 bytes into a 10-byte block writes the first 10.
    const std::size_t taken = std::min(size, bytes.size());
    host_.WriteMemoryBlock(slot->object, 0, std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken)));
}

void Script::FillBlockWithNoise() {
    Slot* slot = SlotOfKind(Kind::Block);
    // The seed is 1 to 256, read before the null check for the same alignment reason.
    uint32_t state = input_.Byte() + 1u;
    if (slot == nullptr || slot->bareBlock) return;
    // The noise covers the whole block, from offset 0 to its current size.
    std::string bytes(static_cast<std::size_t>(host_.MemoryBlockSize(slot->object)), '\0');
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        // Each byte is bits 16 to 23 of the next linear congruential state.
        byte = static_cast<char>(state >> 16);
    }
    host_.WriteMemoryBlock(slot->object, 0, bytes);
}

}  // namespace host_objects
