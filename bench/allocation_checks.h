// What the hot calls allocate, counted through the host's accounting (Strings
// built, MemoryBlocks made) and the process-wide allocation counter, over many
// calls after a warm-up so that one-time set-up (zlib's window, the file's
// buffer) is left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host_io_classes.h"
#include "plugin_runs.h"

namespace bench {

struct AllocationFigure {
    std::string call;             // what was called, over what
    int calls = 0;                // calls counted
    double pluginStrings = 0;     // Strings the plug-in built, per call
    double hostObjectStrings = 0; // Strings the host's reader object built, per call
    double memoryBlocks = 0;      // MemoryBlocks made, per call
    std::optional<double> otherAllocations;  // heap allocations beyond those Strings, per call; none when not counted
    double expectedStrings = 0;   // what the plug-in should build per call
    bool ok = false;              // the figures are what the plug-in must show
};

// The figures for Read, ReadBlock, ProcessBoundBlock, Write and WriteBlock.
// `compressed` is a gzip member of the corpus; `pieces` the corpus as Strings;
// `workDir` takes scratch files.
std::vector<AllocationFigure> CheckAllocations(const PluginRuns& runs, HostFileClasses& classes,
                                               const std::string& compressed,
                                               const std::vector<HostString>& pieces, const std::string& workDir);

}  // namespace bench
