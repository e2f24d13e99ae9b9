// tarn_bench: measures the plug-ins' compress, decompress and pipeline paths
// on one deterministic corpus, side by side with direct zlib loops of the
// same settings (the limits) and gzip, counts what the hot calls allocate,
// measures the sample program's peak memory, and prints every figure with its
// ratio against the limit and the goals' verdicts.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "corpus.h"
#include "external_runs.h"
#include "memory_runs.h"
#include "process_runs.h"
#include "report.h"
#include "scratch_files.h"
#include "workload.h"

namespace {

// The corpus sizes in the options are in MiB and are multiplied by this.
constexpr std::size_t kMiB = 1024 * 1024;
// Goals are ratios of the fastest time against the direct zlib limit's fastest: 1.03 allows a path
// to be 3 percent slower.
constexpr double kFileGoal = 1.03;
// Object paths, compared with the same limit, may be up to 10 percent slower.
constexpr double kObjectGoal = 1.10;
// Applied to the bound pipeline against the plug-ins' Read then Write, not against the limit.
constexpr double kPipelineGoal = 1.00;
// The largest allowed spread, in KiB, between streamhost's peak memory at different input sizes.
constexpr int64_t kMemoryGoalKiB = 1024;

// Defaults apply when an option is not given; ParseOptions checks the sizes' ranges after reading
// all arguments.
struct Options {
    std::size_t sizeMiB = 16;
    int rounds = 15;
    bool process = true;
    std::size_t processSizeMiB = 64;
    int processRounds = 7;
    bool memory = true;
    std::size_t memorySizeMiB = 256;
    std::string streamhost;
    std::string direct;
    std::string corpusOut;  // write the corpus there and stop
    std::string workDir;
    bool keep = false;
    std::string only;  // run this one variant once, for a profiler
};

// Printed for --help on stdout and after any invalid argument on stderr.
const char kUsage[] =
    "usage: tarn_bench [--size MiB] [--rounds N] [--process-size MiB] [--process-rounds N] [--no-process]\n"
    "                  [--memory-size MiB] [--no-memory] [--streamhost PATH] [--zlib-direct PATH]\n"
    "                  [--workdir DIR] [--keep] [--only ID] [--write-corpus PATH]\n"
    "  --size MiB         corpus for the timings in this process (default 16, 5 to 1024)\n"
    "  --rounds N         rounds, each running every variant once (default 15)\n"
    "  --process-size MiB corpus for the whole-process timings of streamhost against the direct\n"
    "                     zlib program and gzip (default 64, 8 to 1024; the goals want 64 or more)\n"
    "  --process-rounds N rounds of the whole-process timings (default 7; decompress runs 3 times as many)\n"
    "  --no-process       skip the whole-process timings\n"
    "  --memory-size MiB  large input for streamhost's peak memory (default 256; the small one is 1 MiB)\n"
    "  --no-memory        skip the peak-memory runs of streamhost\n"
    "  --streamhost PATH  the sample program (default: the one built with this program)\n"
    "  --zlib-direct PATH the direct zlib program (default: the one built with this program)\n"
    "  --workdir DIR      scratch files (default: a new folder in the temporary directory)\n"
    "  --keep             leave the scratch files\n"
    "  --only ID          run one variant once inside MeasuredRun and print its times, e.g. under\n"
    "                     valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*MeasuredRun*'\n"
    "                     IDs: compress-limit compress-file compress-objects decompress-limit\n"
    "                     decompress-file decompress-objects pipeline pipeline-4k\n"
    "  --write-corpus PATH  write the corpus of --size MiB to PATH and stop\n"
    "  TARN_BENCH_SAMPLES=1 in the environment prints every run's processor time\n";

// Text that is not a number makes stoul throw, which is turned into used = 0; trailing text such
// as "12x" leaves used at 2 of 3 characters. Both cases, and 0, throw invalid_argument with the
// option's name.
std::size_t PositiveNumber(const std::string& text, const std::string& option) {
    std::size_t used = 0;
    unsigned long value = 0;
    try {
        value = std::stoul(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || value == 0) throw std::invalid_argument(option + " needs a positive number");
    return static_cast<std::size_t>(value);
}

// Returns nothing when help was printed, so main exits with 0, and throws invalid_argument for any
// bad or unknown argument.
std::optional<Options> ParseOptions(int argc, char** argv) {
    Options options;
#if defined(TARN_STREAMHOST_PATH)
    options.streamhost = TARN_STREAMHOST_PATH;
#endif
    // TARN_ZLIB_DIRECT_PATH must be defined when this is built, while the streamhost default is
    // taken only when its macro is defined.
    options.direct = TARN_ZLIB_DIRECT_PATH;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // Reads the word after an option and advances i so the loop does not treat it as an option
        // itself.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(word + " needs a value");
            return argv[++i];
        };
        if (word == "--size") {
            options.sizeMiB = PositiveNumber(value(), word);
        } else if (word == "--rounds") {
            // Round counts are capped at 1000 rather than rejected.
            options.rounds = static_cast<int>(std::min<std::size_t>(PositiveNumber(value(), word), 1000));
        } else if (word == "--process-size") {
            options.processSizeMiB = PositiveNumber(value(), word);
        } else if (word == "--process-rounds") {
            options.processRounds = static_cast<int>(std::min<std::size_t>(PositiveNumber(value(), word), 1000));
        } else if (word == "--no-process") {
            options.process = false;
        } else if (word == "--zlib-direct") {
            options.direct = value();
        } else if (word == "--write-corpus") {
            options.corpusOut = value();
        } else if (word == "--memory-size") {
            options.memorySizeMiB = PositiveNumber(value(), word);
        } else if (word == "--no-memory") {
            options.memory = false;
        } else if (word == "--streamhost") {
            options.streamhost = value();
        } else if (word == "--workdir") {
            options.workDir = value();
        } else if (word == "--keep") {
            options.keep = true;
        } else if (word == "--only") {
            options.only = value();
        } else if (word == "-h" || word == "--help") {
            std::fputs(kUsage, stdout);
            return std::nullopt;
        } else {
            throw std::invalid_argument("unknown option " + word);
        }
    }
    // The allocation checks read 72 blocks of 64 KiB from the corpus, and
    // the host's Strings and positions are 32-bit.
    if (options.sizeMiB < 5 || options.sizeMiB > 1024) throw std::invalid_argument("--size must be 5 to 1024");
    // The whole-process corpus needs at least 8 MiB, and, like --size, at most 1024.
    if (options.processSizeMiB < 8 || options.processSizeMiB > 1024) {
        throw std::invalid_argument("--process-size must be 8 to 1024");
    }
    // Only an upper bound is checked here; zero is already rejected by PositiveNumber.
    if (options.memorySizeMiB > 4096) throw std::invalid_argument("--memory-size must be at most 4096");
    return options;
}

// Flushed so that each step shows before its long work starts, also when stdout is a pipe.
void Announce(const char* what) {
    std::printf("... %s\n", what);
    std::fflush(stdout);
}

// The one-minute load average where the system tells it; other work on the
// machine makes every timing less certain.
std::optional<double> LoadAverage() {
    // The first field of /proc/loadavg is the one-minute average; without that file the read fails
    // and nothing is returned.
    std::ifstream file("/proc/loadavg");
    double load = 0;
    if (file >> load) return load;
    return std::nullopt;
}

std::string CpuName() {
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line)) {
        const std::size_t colon = line.find(':');
        // Only lines beginning with "model name" qualify, and skipping the colon and the space
        // after it turns "model name\t: X" into "X".
        if (line.rfind("model name", 0) == 0 && colon != std::string::npos) return line.substr(colon + 2);
    }
    return "unknown processor";
}

// The one run that a profiler is pointed at; kept out of line so that its name
// can switch the profiler's collection on and off.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void MeasuredRun(const bench::Variant& variant) {
    // Only the variant's own run happens here, so a profiler collecting on this name sees nothing
    // of the set-up.
    variant.run();
}

// Builds the same variants as the timed runs but without gzip, runs the one whose id matches once
// and prints its processor and wall time.
int RunOnly(const Options& options, const bench::ScratchDir& scratch) {
    bench::Workload workload(options.sizeMiB * kMiB, scratch.Path());
    workload.PrepareMember();
    std::vector<bench::Variant> all = workload.Compression(false);
    for (bench::Variant& variant : workload.Decompression(false)) all.push_back(std::move(variant));
    for (bench::Variant& variant : workload.Pipeline()) all.push_back(std::move(variant));
    for (const bench::Variant& variant : all) {
        if (variant.id != options.only) continue;
        // Processor time and wall time are taken around the same single run.
        const double cpuStart = bench::CpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        MeasuredRun(variant);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        std::printf("%s: %s, %zu MiB: cpu %.3f s, wall %.3f s\n", variant.id.c_str(), variant.name.c_str(),
                    options.sizeMiB, bench::CpuSeconds() - cpuStart, wall);
        return 0;
    }
    // An unknown id is an invalid argument, so main prints the usage and exits with 2.
    throw std::invalid_argument("no variant " + options.only);
}

// memberSize is the size in bytes of the gzip member made from the corpus, printed as a share of
// it.
struct TimedResults {
    std::vector<bench::Section> sections;
    std::vector<bench::AllocationFigure> allocations;
    uint64_t memberSize = 0;
};

// Paths are checked before any timing and outputs checked after the rounds, so figures are
// reported only for runs that wrote the right bytes.
TimedResults MeasurePlugins(const Options& options, const bench::ScratchDir& scratch, bool withGzip) {
    TimedResults results;
    Announce("making the corpus and loading the plug-ins");
    bench::Workload workload(options.sizeMiB * kMiB, scratch.Path());
    Announce("checking that every path writes the same bytes and reads the corpus back");
    workload.CheckPaths(withGzip);
    results.memberSize = workload.MemberSize();
    Announce("counting allocations");
    // Allocations are counted before the timing rounds start.
    results.allocations = workload.Allocations();

    Announce("timing every path, round by round");
    std::vector<bench::Variant> all = workload.Compression(withGzip);
    for (bench::Variant& variant : workload.Decompression(withGzip)) all.push_back(std::move(variant));
    for (bench::Variant& variant : workload.Pipeline()) all.push_back(std::move(variant));
    bench::RunRounds(all, options.rounds);
    workload.CheckOutputs();
    // A missing id is a logic_error, which main reports and ends with exit status 1.
    auto find = [&all](const char* id) -> const bench::Variant& {
        for (const bench::Variant& variant : all) {
            if (variant.id == id) return variant;
        }
        throw std::logic_error(std::string("no variant ") + id);
    };

    const bench::Variant& compressLimit = find("compress-limit");
    bench::Section compression{"Compression: level 6, Write of 64 KiB Strings, one gzip member into a file", {}};
    // The limit is judged against its own samples, so its ratio is 1 and it carries no goal.
    compression.rows.push_back(bench::RowOf(compressLimit, compressLimit.samples));
    // The goal text is printed in the row, while the number is what decides whether the row is
    // met.
    compression.rows.push_back(bench::RowOf(find("compress-file"), compressLimit.samples, "<= 1.03", kFileGoal));
    compression.rows.push_back(
        bench::RowOf(find("compress-objects"), compressLimit.samples, "<= 1.10", kObjectGoal));
    if (withGzip) compression.rows.push_back(bench::RowOf(find("compress-gzip"), compressLimit.samples));

    const bench::Variant& decompressLimit = find("decompress-limit");
    bench::Section decompression{"Decompression: the member read back in 64 KiB pieces", {}};
    decompression.rows.push_back(bench::RowOf(decompressLimit, decompressLimit.samples));
    decompression.rows.push_back(
        bench::RowOf(find("decompress-file"), decompressLimit.samples, "<= 1.03", kFileGoal));
    decompression.rows.push_back(
        bench::RowOf(find("decompress-objects"), decompressLimit.samples, "<= 1.10", kObjectGoal));
    if (withGzip) decompression.rows.push_back(bench::RowOf(find("decompress-gzip"), decompressLimit.samples));

    // Decompress plus compress, one after the other: the two jobs' times of
    // each round added up.
    const bench::Samples limitSum = bench::SumOf(decompressLimit, compressLimit);
    // The two plug-in file paths added up, round by round, as the limitSum is for the two direct
    // loops.
    const bench::Samples pluginSum = bench::SumOf(find("decompress-file"), find("compress-file"));
    bench::Section pipelineSection{"Pipeline: the member decompressed and compressed again into a file", {}};
    pipelineSection.rows.push_back(
        bench::RowOf("direct inflate loop, then direct zlib loop (the limit)", limitSum, limitSum));
    pipelineSection.rows.push_back(
        bench::RowOf("ZStreamReader Read, then ZStreamWriter Write, over FolderItems", pluginSum, limitSum));
    // "No slower than decompress plus compress": the same two jobs through the
    // plug-ins, one after the other, are what the binding stands in for.
    const bench::Variant& pipeline = find("pipeline");
    // The bound pipeline's row shows its ratio against the limit's sum but takes its verdict from
    // the comparison with the plug-ins' own Read then Write.
    bench::Row bound = bench::RowOf(pipeline, limitSum);
    const bench::Row againstPlugins = bench::RowOf(pipeline, pluginSum, "", kPipelineGoal);
    bound.goal = "<= 1.00*";
    bound.met = againstPlugins.met;
    // snprintf cuts the note to the 160-byte buffer; figures that are absent print as 0.
    char note[160];
    std::snprintf(note, sizeof note,
                  "* judged against Read, then Write through the plug-ins: %.3f (paired %.3f, range %.3f-%.3f)",
                  againstPlugins.ratio.value_or(0), againstPlugins.paired.value_or(0),
                  againstPlugins.lowest.value_or(0), againstPlugins.highest.value_or(0));
    bound.note = note;
    pipelineSection.rows.push_back(bound);
    // pipeline-4k gets no goal, so AddGoals leaves it out of the verdicts.
    bench::Row small = bench::RowOf(find("pipeline-4k"), limitSum);
    small.note = "for information: the Buffer that a host gets by default";
    pipelineSection.rows.push_back(small);

    results.sections = {compression, decompression, pipelineSection};
    return results;
}

struct Goal {
    std::string what;
    bool met;
};

// All figures are folded into one goal, met only when every figure is ok.
void PrintAllocations(const std::vector<bench::AllocationFigure>& figures, std::vector<Goal>& goals) {
    std::printf("\nAllocations per call (host accounting%s)\n",
                bench::AllocationCountingAvailable() ? " and the process-wide allocation counter"
                                                     : "; no allocation counter on this platform");
    std::printf("  %-62s %8s %8s %7s %6s %s\n", "call", "Strings", "expected", "blocks", "other", "verdict");
    bool allMet = true;
    for (const bench::AllocationFigure& figure : figures) {
        char other[32] = "-";
        // Figures without a count keep the "-" from the buffer's initial text.
        if (figure.otherAllocations) std::snprintf(other, sizeof other, "%.2f", *figure.otherAllocations);
        std::printf("  %-62s %8.2f %8.2f %7.2f %6s %s\n", figure.call.c_str(), figure.pluginStrings,
                    figure.expectedStrings, figure.memoryBlocks, other, figure.ok ? "met" : "MISSED");
        if (figure.hostObjectStrings > 0) {
            std::printf("  %-62s (the host reader object built %.2f Strings per call besides)\n", "",
                        figure.hostObjectStrings);
        }
        allMet = allMet && figure.ok;
    }
    std::printf("  Strings: built by the plug-in per call; expected: what it must build (over a host writer, one\n"
                "  per Write the writer receives); blocks: MemoryBlocks made; other: heap allocations beyond the\n"
                "  host's own for those Strings. Counted over %d calls after a warm-up.\n",
                figures.empty() ? 0 : figures.front().calls);
    goals.push_back({"Allocations: one String per Read, nothing in the block calls", allMet});
}

// Adds one goal for each row that has a verdict; the goal's prefix is the section title up to its
// colon, such as "Compression".
void AddGoals(const std::vector<bench::Section>& sections, std::vector<Goal>& goals) {
    for (const bench::Section& section : sections) {
        const std::string part = section.title.substr(0, section.title.find(':'));
        for (const bench::Row& row : section.rows) {
            if (row.met) goals.push_back({part + ": " + row.name + ", " + row.goal, *row.met});
        }
    }
}

// `processPeaks`: streamhost's peaks in the whole-process runs, by command,
// a third input size judged with the other two.
void PrintMemory(const bench::MemoryResults& memory, std::size_t largeMiB,
                 const std::map<std::string, int64_t>& processPeaks, std::size_t processMiB,
                 std::vector<Goal>& goals) {
    // The peak of /bin/true shows what any process costs, for reading the figures against.
    std::printf("\nPeak memory of streamhost (resident set, by /usr/bin/time; /bin/true shows %lld KiB)\n",
                static_cast<long long>(memory.floorKiB));
    const std::string largeTitle = std::to_string(largeMiB) + " MiB";
    // Without whole-process peaks the middle column's title and values stay empty.
    const std::string processTitle = processPeaks.empty() ? "" : std::to_string(processMiB) + " MiB";
    std::printf("  %-22s %12s %12s %12s %11s %9s %s\n", "command", "1 MiB", processTitle.c_str(), largeTitle.c_str(),
                "difference", "goal", "verdict");
    for (const bench::MemoryFigure& figure : memory.figures) {
        // The name carries the "--objects " prefix so it matches the keys of processPeaks.
        const std::string name = std::string(figure.objects ? "--objects " : "") + figure.command;
        // With the process peak the spread covers three sizes: 3000, 3500 and 3800 KiB give a
        // difference of 800 KiB, within the 1024 KiB goal.
        int64_t lowest = std::min(figure.smallKiB, figure.largeKiB);
        int64_t highest = std::max(figure.smallKiB, figure.largeKiB);
        std::string processFigure;
        const auto found = processPeaks.find(name);
        if (found != processPeaks.end()) {
            lowest = std::min(lowest, found->second);
            highest = std::max(highest, found->second);
            processFigure = std::to_string(found->second) + " KiB";
        }
        // The difference between the largest and the smallest peak.
        const int64_t difference = highest - lowest;
        const bool met = difference <= kMemoryGoalKiB;
        std::printf("  %-22s %8lld KiB %12s %8lld KiB %7lld KiB %9s %s\n", name.c_str(),
                    static_cast<long long>(figure.smallKiB), processFigure.c_str(),
                    static_cast<long long>(figure.largeKiB), static_cast<long long>(difference), "<= 1 MiB",
                    met ? "met" : "MISSED");
        const std::string sizes = "1 MiB, " + (processTitle.empty() ? "" : processTitle + " and ") + largeTitle;
        goals.push_back({"Peak memory: streamhost " + name + ", " + sizes + " within 1 MiB", met});
    }
}

int Run(const Options& options) {
    // Writing the corpus returns before any scratch folder is made or any measurement runs.
    if (!options.corpusOut.empty()) {
        bench::WriteFile(options.corpusOut, bench::MakeCorpus(options.sizeMiB * kMiB));
        return 0;
    }
    bench::ScratchDir scratch(options.workDir, options.keep);
    // A single profiled run skips the gzip check and all the reporting.
    if (!options.only.empty()) return RunOnly(options, scratch);

    // gzip rows are included only when "gzip --version" runs.
    const bool withGzip = bench::ProgramWorks({"gzip", "--version"});
    std::printf("Tarn streams benchmark\n");
    std::printf("  machine: %s, zlib %s\n", CpuName().c_str(), zlibVersion());
    std::printf("  corpus: %zu MiB of deterministic mixed text and binary data; %d rounds\n", options.sizeMiB,
                options.rounds);
    std::printf("  scratch: %s\n", scratch.Path().c_str());
    std::fflush(stdout);

    // The load is read before the plug-in timings and after the whole-process timings; the
    // peak-memory runs come after the second reading.
    const std::optional<double> loadBefore = LoadAverage();
    const TimedResults timed = MeasurePlugins(options, scratch, withGzip);
    // Whole-process timings need both the streamhost and the direct zlib program.
    const bool processWanted = options.process && !options.streamhost.empty() && !options.direct.empty();
    bench::ProcessResults process;
    if (processWanted) {
        Announce("whole processes: making the corpus file");
        process = bench::MeasureProcesses({options.streamhost, options.direct, withGzip}, options.processSizeMiB * kMiB,
                                          options.processRounds, scratch.Path());
    }
    const std::optional<double> loadAfter = LoadAverage();
    const bool memoryWanted = options.memory && !options.streamhost.empty();
    bench::MemoryResults memory;
    if (memoryWanted) memory = bench::MeasureStreamhostMemory(options.streamhost, options.memorySizeMiB, scratch.Path());

    const double bytes = static_cast<double>(options.sizeMiB * kMiB);
    // The percentage is the member's size against the corpus: a 4 MiB member of a 16 MiB corpus
    // prints 25.00%.
    std::printf("\nThe member: %llu bytes, %.2f%% of the corpus. MB/s: uncompressed 10^6 bytes per second.\n",
                static_cast<unsigned long long>(timed.memberSize),
                100.0 * static_cast<double>(timed.memberSize) / bytes);
    std::printf("Every round runs every variant once, forward and backward in turn. Times are processor time\n"
                "(user + system, gzip's included) of one run. best s: the fastest run; median: the median run;\n"
                "MB/s: of the fastest run; ratio: fastest against the limit's fastest, on which the goals are\n"
                "judged (interference only adds time); wall: the same for wall time; paired, range: median,\n"
                "lowest and highest of the per-round ratios against the limit's run of the same round.\n");
    // A load above 1.5 at either reading adds the warning that the timings are less certain.
    if (loadBefore && loadAfter) {
        std::printf("Load average of the machine: %.2f before the timings, %.2f after%s\n", *loadBefore, *loadAfter,
                    std::max(*loadBefore, *loadAfter) > 1.5 ? ": other work ran, so the timings are less certain" : "");
    }
    if (!withGzip) std::printf("gzip is not installed: its rows are left out.\n");
    bench::PrintSections(timed.sections, bytes / 1e6);

    std::vector<Goal> goals;
    AddGoals(timed.sections, goals);
    if (processWanted) {
        const double processBytes = static_cast<double>(options.processSizeMiB * kMiB);
        // Decompression runs kDecompressionRoundFactor times as many rounds; a corpus under 64 MiB
        // adds a warning, since the goals want 64 MiB or more.
        std::printf("\nWhole processes, each started as a user starts it, on a %zu MiB corpus file (its member: %llu\n"
                    "bytes, %.2f%%): processor time of the process, from its start to its exit, best of %d rounds\n"
                    "(decompress: of %d); the limit is tarn_zlib_direct, the same work with zlib alone. peak KiB:\n"
                    "resident set of one more run.%s\n",
                    options.processSizeMiB, static_cast<unsigned long long>(process.memberSize),
                    100.0 * static_cast<double>(process.memberSize) / processBytes, options.processRounds,
                    bench::kDecompressionRoundFactor * options.processRounds,
                    options.processSizeMiB < 64 ? " The goals want a corpus of 64 MiB or more." : "");
        bench::PrintSections(process.sections, processBytes / 1e6);
        AddGoals(process.sections, goals);
    }
    PrintAllocations(timed.allocations, goals);
    if (memoryWanted) {
        // Peaks from the whole-process runs join the judgement as a third size; without those runs
        // the map is empty.
        PrintMemory(memory, options.memorySizeMiB, process.streamhostPeakKiB, options.processSizeMiB, goals);
    } else {
        std::printf("\nPeak memory of streamhost: not measured (%s)\n",
                    options.memory ? "no streamhost program; give --streamhost PATH" : "--no-memory");
    }

    int missed = 0;
    std::printf("\nGoals\n");
    for (const Goal& goal : goals) {
        std::printf("  %-6s %s\n", goal.met ? "met" : "MISSED", goal.what.c_str());
        if (!goal.met) ++missed;
    }
    std::printf("%s\n", missed == 0 ? "all goals met" : (std::to_string(missed) + " goal(s) missed").c_str());
    // The exit status is 0 whether or not goals were missed; the verdicts are only in the printed
    // output.
    return 0;
}

}  // namespace

// Exit status 0 after help or a finished run, 2 with the usage for invalid arguments, 1 for any
// other error.
int main(int argc, char** argv) {
    try {
        const std::optional<Options> options = ParseOptions(argc, argv);
        if (!options) return 0;
        return Run(*options);
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "tarn_bench: %s\n%s", error.what(), kUsage);
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tarn_bench: %s\n", error.what());
        return 1;
    }
}
