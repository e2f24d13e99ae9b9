/*
 * Measures what the plug-in's hot calls allocate, per call. AllocationsPerHostString first finds
 * how many heap allocations the host itself spends on building and releasing one String, so that
 * cost can be taken out of the process-wide count. Measure warms each call up, takes a Snapshot of
 * the host's call counts, the host reader and writer classes' counters and the allocation counter
 * before and after a fixed number of calls, and turns the differences into per-call figures.
 * CheckAllocations builds the objects for each scenario inside its own scope and passes one call
 * on them to Measure.
 */
#include "allocation_checks.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "alloc_counter.h"

namespace bench {
namespace {

// 8 warm-up plus 64 counted calls make 72 calls per figure; at 64 KiB each that is 4.5 MiB, which
// is why the corpus must be at least 5 MiB.
constexpr int kWarmUpCalls = 8;
constexpr int kCountedCalls = 64;
constexpr int32_t kReadSize = 64 * 1024;

using BuildStringFn = HostString(const void* bytes, int32_t count);
using UnlockStringFn = void(HostString string);

// Heap allocations that the host itself makes to build and release one String.
uint64_t AllocationsPerHostString() {
    // The host's entry points are looked up by name through the resolver and cast to the function
    // types declared above.
    auto* build = reinterpret_cast<BuildStringFn*>(standin::Host::Resolver()("REALBuildString"));
    auto* unlock = reinterpret_cast<UnlockStringFn*>(standin::Host::Resolver()("REALUnlockString"));
    unlock(build(nullptr, kReadSize + 1));  // the first may grow the host's tables
    // The count around the second build and release alone is the host's heap cost of one String;
    // without a counter both reads are 0, so the result is 0.
    const uint64_t before = AllocationCount();
    unlock(build(nullptr, kReadSize + 1));
    return AllocationCount() - before;
}

// Every counter is read at one moment, so differences between two Snapshots cover exactly the
// calls run between them.
struct Snapshot {
    int builtStrings;
    int newBlocks;
    uint64_t hostObjectStrings;
    uint64_t writesReceived;
    uint64_t allocations;
};

// The values follow the field order of Snapshot; every String built through REALBuildString is
// counted in builtStrings, including those the host reader object builds.
Snapshot Take(const standin::Host& host, const HostFileClasses& classes) {
    return {host.CallCount("REALBuildString"), host.CallCount("newMemoryBlock"), classes.StringsBuilt(),
            classes.WritesReceived(), AllocationCount()};
}

// How many Strings the plug-in must build per call: a fixed number, or, over
// a host writer, one per Write that the writer received.
struct Expected {
    // Used when perWriterCall is false.
    double perCall;
    // When true, the expected count per call is taken from the writes the host writer received
    // during the counted calls.
    bool perWriterCall;
};

// Runs the call kWarmUpCalls times, then counts what kCountedCalls more cost.
AllocationFigure Measure(const std::string& what, Expected expected, const standin::Host& host,
                         const HostFileClasses& classes, uint64_t perString, const std::function<void()>& call) {
    // The warm-up calls keep one-time set-up out of the counted figures.
    for (int i = 0; i < kWarmUpCalls; ++i) call();
    const Snapshot before = Take(host, classes);
    for (int i = 0; i < kCountedCalls; ++i) call();
    const Snapshot after = Take(host, classes);

    AllocationFigure figure;
    figure.call = what;
    figure.calls = kCountedCalls;
    const double hostObjectStrings = static_cast<double>(after.hostObjectStrings - before.hostObjectStrings);
    // All Strings built through the host, by the plug-in and by the host reader object alike.
    const double allStrings = after.builtStrings - before.builtStrings;
    figure.hostObjectStrings = hostObjectStrings / kCountedCalls;
    // The plug-in's share is what remains after the host object's Strings; for example 64 Strings
    // built in all, none by the host object, over 64 calls gives 1.00.
    figure.pluginStrings = (allStrings - hostObjectStrings) / kCountedCalls;
    figure.memoryBlocks = static_cast<double>(after.newBlocks - before.newBlocks) / kCountedCalls;
    figure.expectedStrings =
        expected.perWriterCall
            ? static_cast<double>(after.writesReceived - before.writesReceived) / kCountedCalls
            : expected.perCall;
    // Without a counter otherAllocations stays empty, and the report prints "-" for it.
    if (AllocationCountingAvailable()) {
        const double heap = static_cast<double>(after.allocations - before.allocations);
        // Each String's own host cost is subtracted; with 2 allocations per String, 64 Strings and
        // 128 heap allocations over 64 calls the result is 0.
        figure.otherAllocations = (heap - allStrings * static_cast<double>(perString)) / kCountedCalls;
    }
    // A figure passes only with the expected Strings (within rounding), no MemoryBlocks and no
    // other heap allocations; an uncounted figure counts as zero here.
    figure.ok = std::fabs(figure.pluginStrings - figure.expectedStrings) < 1e-9 && figure.memoryBlocks == 0 &&
                figure.otherAllocations.value_or(0) == 0;
    return figure;
}

}  // namespace

std::vector<AllocationFigure> CheckAllocations(const PluginRuns& runs, HostFileClasses& classes,
                                               const std::string& compressed,
                                               const std::vector<HostString>& pieces, const std::string& workDir) {
    standin::Host& host = runs.Host();
    // The host's per-String cost is measured once and used for every figure.
    const uint64_t perString = AllocationsPerHostString();
    std::vector<AllocationFigure> figures;

    // Each reader is asked for no more than its data holds: 72 Reads of 64 KiB
    // and 72 blocks of 64 KiB stay inside any corpus of 5 MiB or more.
    auto readOne = [&](HostObject reader) { standin::StringRef piece(host, runs.read(reader, kReadSize)); };
    // Each call takes the next piece in turn, wrapping round: with 3 pieces it hands out 0, 1, 2,
    // 0 and so on.
    auto nextPiece = [&pieces, next = std::size_t{0}]() mutable { return pieces[next++ % pieces.size()]; };
    const Expected oneString{1, false};
    const Expected noString{0, false};
    const Expected onePerWrite{0, true};
    {
        standin::ObjectRef item = host.NewFolderItem(compressed);
        standin::ObjectRef reader = host.Construct("ZStreamReader", item);
        figures.push_back(Measure("Read(65536), ZStreamReader over a FolderItem", oneString, host, classes,
                                  perString, [&] { readOne(reader.Handle()); }));
    }
    {
        // Strings that this host reader builds are counted in hostObjectStrings, apart from the
        // plug-in's own.
        standin::ObjectRef source = classes.NewReader(compressed);
        {
            // The inner scope ends the reader's ObjectRef before CloseFile is called on its
            // source.
            standin::ObjectRef reader = host.Construct("ZStreamReader", source);
            figures.push_back(Measure("Read(65536), ZStreamReader over a host reader", oneString, host, classes,
                                      perString, [&] { readOne(reader.Handle()); }));
        }
        classes.CloseFile(source);
    }
    {
        // The block, of the same 64 KiB as a Read, is handed to the reader at construction, and
        // ReadBlock is expected to build no String and make no block.
        standin::ObjectRef block = host.NewMemoryBlock(kReadSize);
        standin::ObjectRef item = host.NewFolderItem(compressed);
        standin::ObjectRef reader = host.Construct("ZStreamReader", item, block);
        figures.push_back(Measure("ReadBlock, 64 KiB Buffer, ZStreamReader over a FolderItem", noString, host,
                                  classes, perString, [&] { runs.readBlock(reader.Handle()); }));
    }
    {
        standin::ObjectRef block = host.NewMemoryBlock(kReadSize);
        standin::ObjectRef sourceItem = host.NewFolderItem(compressed);
        standin::ObjectRef sinkItem = host.NewFolderItem(workDir + "/alloc-pipeline.gz");
        standin::ObjectRef reader = host.Construct("ZStreamReader", sourceItem, block);
        standin::ObjectRef writer = host.Construct("ZStreamWriter", sinkItem, block);
        // Reader and writer share one block; the binding is undone with nullptr after measuring,
        // before the scope ends.
        reader.Call("Bind", writer);
        figures.push_back(Measure("ProcessBoundBlock, bound ZStreamWriter, shared 64 KiB Buffer", noString, host,
                                  classes, perString, [&] { runs.processBoundBlock(reader.Handle()); }));
        reader.Call("Bind", nullptr);
    }
    {
        standin::ObjectRef block = host.NewMemoryBlock(kReadSize);
        standin::ObjectRef sinkItem = host.NewFolderItem(workDir + "/alloc-writeblock.gz");
        standin::ObjectRef writer = host.Construct("ZStreamWriter", sinkItem, block);
        // The block is filled once, with at most 64 KiB of the first piece, before WriteBlock is
        // timed over it.
        const HostString first = pieces.front();
        host.WriteMemoryBlock(block, 0,
                              std::string(reinterpret_cast<const char*>(first->text + 1),
                                          static_cast<std::size_t>(std::min(first->length, kReadSize))));
        figures.push_back(Measure("WriteBlock(65536), ZStreamWriter over a FolderItem", noString, host, classes,
                                  perString, [&] { runs.writeBlock(writer.Handle(), kReadSize); }));
    }
    {
        standin::ObjectRef sinkItem = host.NewFolderItem(workDir + "/alloc-write.gz");
        standin::ObjectRef writer = host.Construct("ZStreamWriter", sinkItem);
        figures.push_back(Measure("Write(64 KiB String), ZStreamWriter over a FolderItem", noString, host, classes,
                                  perString, [&] { runs.write(writer.Handle(), nextPiece()); }));
    }
    {
        standin::ObjectRef sink = classes.NewWriter(workDir + "/alloc-writer.gz");
        {
            standin::ObjectRef writer = host.Construct("ZStreamWriter", sink);
            // Over a host writer the plug-in is expected to build as many Strings per call as the
            // writer received Writes in that call.
            figures.push_back(Measure("Write(64 KiB String), ZStreamWriter over a host writer", onePerWrite, host,
                                      classes, perString, [&] { runs.write(writer.Handle(), nextPiece()); }));
        }
        classes.CloseFile(sink);
    }
    return figures;
}

}  // namespace bench
