/*
 * Measures streamhost's peak resident size for each command on a generated corpus written to the
 * scratch directory. Each command runs once with file paths and once with --objects, all through
 * RunProgramForMemory. The compressed file that compress makes feeds decompress and recompress, so
 * the three commands must run in that order for each input size. Scratch files are removed after
 * each size and again at the end.
 */
#include "memory_runs.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "corpus.h"
#include "external_runs.h"
#include "plugin_runs.h"
#include "scratch_files.h"

namespace bench {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kMiB = 1024 * 1024;

}  // namespace

MemoryResults MeasureStreamhostMemory(const std::string& streamhost, std::size_t largeMiB,
                                      const std::string& scratchDir) {
    MemoryResults results;
    const std::string report = (fs::path(scratchDir) / "time-report.txt").string();
    results.floorKiB = MemoryFloorKiB(report);
    // Without /usr/bin/time the floor is -1, so the function throws before measuring anything.
    Require(results.floorKiB > 0, "/usr/bin/time is needed for the peak-memory figures (apt-get install time)");

    // The small input is the first MiB of the large one.
    const std::string smallInput = (fs::path(scratchDir) / "memory-small.bin").string();
    const std::string largeInput = (fs::path(scratchDir) / "memory-large.bin").string();
    {
        // MakeCorpus gives a prefix of the same bytes for a smaller size, so the small file is
        // exactly what MakeCorpus(1 MiB) would give. The block scope frees the large buffer before
        // any run starts.
        const std::vector<unsigned char> large = MakeCorpus(largeMiB * kMiB);
        WriteFile(largeInput, large);
        WriteFile(smallInput, std::vector<unsigned char>(large.begin(),
                                                         large.begin() + static_cast<std::ptrdiff_t>(
                                                                             std::min(large.size(), kMiB))));
    }

    auto peakOf = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), streamhost);
        const ProcessRun run = RunProgramForMemory(arguments, report);
        std::string line;
        // The command line is assembled only for the error text.
        for (const std::string& word : arguments) line += " " + word;
        Require(run.exitCode == 0 && run.peakKiB > 0, "streamhost failed:" + line);
        return run.peakKiB;
    };

    for (const bool objects : {false, true}) {
        std::printf("... peak memory of streamhost%s\n", objects ? " --objects" : "");
        std::fflush(stdout);
        MemoryFigure compress{"compress", objects};
        MemoryFigure decompress{"decompress", objects};
        MemoryFigure recompress{"recompress", objects};
        for (const bool large : {false, true}) {
            const std::string& input = large ? largeInput : smallInput;
            const std::string packed = input + ".gz";
            const std::string unpacked = input + ".out";
            const std::string repacked = input + ".re.gz";
            auto command = [&](const char* name, const std::string& from, const std::string& to) {
                std::vector<std::string> words;
                if (objects) words.push_back("--objects");
                words.insert(words.end(), {name, from, to});
                return peakOf(words);
            };
            (large ? compress.largeKiB : compress.smallKiB) = command("compress", input, packed);
            (large ? decompress.largeKiB : decompress.smallKiB) = command("decompress", packed, unpacked);
            (large ? recompress.largeKiB : recompress.smallKiB) = command("recompress", packed, repacked);
            // Checks that decompress gave the input back before the files are removed.
            RequireSameFile(input, unpacked);
            fs::remove(packed);
            fs::remove(unpacked);
            fs::remove(repacked);
        }
        // Figures go in as compress, decompress and recompress, first without --objects and then
        // with it, for six entries in all.
        results.figures.insert(results.figures.end(), {compress, decompress, recompress});
    }
    fs::remove(smallInput);
    fs::remove(largeInput);
    fs::remove(report);
    return results;
}

}  // namespace bench
