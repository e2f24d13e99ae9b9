// Timings collected in rounds, and the tables the benchmark prints.
//
// The machine's speed drifts (other work, a virtual machine's neighbours), and
// by more than the differences measured here; it also jumps between a fast and
// a slow state from one run to the next. Interference only ever adds time, so
// a variant's fastest run is the closest to its own cost: the goals are judged
// on the ratio of the fastest runs. Every variant runs once in each round, in
// a serpentine order (forward, then backward); the median of the per-round
// ratios and their range are shown beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// Processor time of this process and of the children it has waited for, in
// seconds. It moves less than the wall clock when other work shares the
// machine, so the goals are judged on it.
double CpuSeconds();

// The times of a job, one per round.
struct Samples {
    std::vector<double> cpu;
    std::vector<double> wall;
    std::optional<double> fastestCpu;   // set for a sum of two jobs: the sum of their fastest runs
    std::optional<double> fastestWall;

    double FastestCpu() const;
    double FastestWall() const;
};

// One measured variant: a run that does the whole job once, and its times.
struct Variant {
    Variant(std::string variantId, std::string variantName, std::function<void()> variantRun, int runPasses = 1)
        : id(std::move(variantId)), name(std::move(variantName)), run(std::move(variantRun)), passes(runPasses) {}

    std::string id;             // short name for --only
    std::string name;           // as printed
    std::function<void()> run;
    int passes;                 // runs back to back per sample, for short jobs; a sample is one run's time
    Samples samples;
};

double Median(std::vector<double> values);

// Runs every variant once per round, serpentine.
void RunRounds(std::vector<Variant>& variants, int rounds);

// Round by round sum of two variants' times: a job done as two jobs.
Samples SumOf(const Variant& first, const Variant& second);

// A printed row of the results.
struct Row {
    std::string name;
    std::optional<double> cpu;        // fastest run, processor seconds
    std::optional<double> median;     // median run, processor seconds
    std::optional<double> ratio;      // fastest against the reference's fastest
    std::optional<double> wallRatio;  // the same for wall times
    std::optional<double> paired;     // median of the per-round processor-time ratios
    std::optional<double> lowest;     // their range
    std::optional<double> highest;
    std::string goal;                 // e.g. "<= 1.03"; empty for none
    std::optional<bool> met;          // the goal's verdict, on `ratio`
    std::optional<int64_t> peakKiB;   // peak resident size of a whole process, when measured
    std::string note;                 // printed under the row
};

struct Section {
    std::string title;
    std::vector<Row> rows;
};

// A row for the samples against the reference's samples of the same rounds.
Row RowOf(const std::string& name, const Samples& samples, const Samples& reference, const std::string& goal = "",
          std::optional<double> goalRatio = std::nullopt);
inline Row RowOf(const Variant& variant, const Samples& reference, const std::string& goal = "",
                 std::optional<double> goalRatio = std::nullopt) {
    return RowOf(variant.name, variant.samples, reference, goal, goalRatio);
}

// Prints the sections as aligned tables; `megabytes` is the uncompressed size,
// for the MB/s column.
void PrintSections(const std::vector<Section>& sections, double megabytes);

}  // namespace bench
