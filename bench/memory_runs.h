// Peak memory of the sample program streamhost, for a small and a large
// input, with FolderItems and with host objects (--objects): the figures
// that show whether a stream's memory depends on the size of its data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct MemoryFigure {
    std::string command;    // "compress", "decompress" or "recompress"
    bool objects = false;   // run with --objects
    int64_t smallKiB = -1;  // peak resident size for the 1 MiB input
    int64_t largeKiB = -1;  // for the large input
};

struct MemoryResults {
    int64_t floorKiB = -1;  // what /bin/true shows measured the same way
    std::vector<MemoryFigure> figures;
};

// Runs compress, decompress and recompress on 1 MiB and `largeMiB` MiB of the
// corpus; checks that decompress gives the input back. Throws
// std::runtime_error when a run fails or /usr/bin/time is missing.
MemoryResults MeasureStreamhostMemory(const std::string& streamhost, std::size_t largeMiB,
                                      const std::string& scratchDir);

}  // namespace bench
