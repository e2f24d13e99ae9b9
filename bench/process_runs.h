// Whole processes as a user runs them: the sample program streamhost's
// compress, decompress and recompress, over FolderItems and with --objects,
// side by side with the direct zlib program tarn_zlib_direct (the limits:
// the same work with zlib alone) and gzip, on one corpus file. The goals
// are judged on processor time (user + system) of the whole process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "report.h"

namespace bench {

// The decompress jobs are short: they run this many times as many rounds.
inline constexpr int kDecompressionRoundFactor = 3;

struct ProcessPrograms {
    std::string streamhost;  // the sample program
    std::string direct;      // tarn_zlib_direct
    bool gzip = false;       // gzip is on PATH
};

struct ProcessResults {
    std::vector<Section> sections;                // compress, decompress, recompress
    std::map<std::string, int64_t> streamhostPeakKiB;  // by "compress", "--objects compress", ...
    uint64_t memberSize = 0;
};

// Makes a corpus of `size` bytes in the scratch folder and its member with
// the direct program; runs every job once under /usr/bin/time for its peak
// memory and checks its output; times each job best of `rounds` (decompress
// best of kDecompressionRoundFactor * rounds) and checks the outputs of the
// timed runs. Throws std::runtime_error when a program fails or writes other
// bytes than expected.
ProcessResults MeasureProcesses(const ProcessPrograms& programs, std::size_t size, int rounds,
                                const std::string& scratchDir);

}  // namespace bench
