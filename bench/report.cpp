/*
 * Collects timings and prints the result tables. RunRounds calls each Variant's run and appends
 * one processor sample and one wall sample per round. RowOf reduces a Variant's samples against a
 * reference's samples into a Row: fastest time, median, per-round ratios and a goal verdict.
 * PrintSections lays the Rows out in fixed-width columns. Fastest times come from the samples
 * unless Samples carries a preset value, which SumOf sets. Samples are paired by round index, so
 * only variants timed together line up round for round.
 */
#include "report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
// Defined where getrusage exists; elsewhere CpuSeconds falls back to std::clock.
#define TARN_BENCH_HAS_RUSAGE 1
#endif

namespace bench {

double CpuSeconds() {
#if defined(TARN_BENCH_HAS_RUSAGE)
    // Seconds and microseconds are added separately: utime 1.4 s plus stime 0.7 s gives 1 + 0
    // seconds plus (400000 + 700000) / 1e6, which is 2.1.
    auto seconds = [](const struct rusage& usage) {
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    struct rusage self {};
    struct rusage children {};
    getrusage(RUSAGE_SELF, &self);
    // RUSAGE_CHILDREN covers only children that have ended and been waited for, so a process
    // started by a run counts once it has been reaped.
    getrusage(RUSAGE_CHILDREN, &children);
    return seconds(self) + seconds(children);
#else
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
#endif
}

// The vector is taken by value so that sorting it leaves the caller's samples in round order. An
// empty vector gives 0; {3,1,2} gives 2; {4,1,3,2} gives (2+3)/2, which is 2.5.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void RunRounds(std::vector<Variant>& variants, int rounds) {
    const std::size_t count = variants.size();
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t step = 0; step < count; ++step) {
            // Serpentine order: with three variants, even rounds run 0,1,2 and odd rounds run
            // 2,1,0.
            Variant& variant = variants[round % 2 == 0 ? step : count - 1 - step];
            // A passes value below 1 counts as 1, which keeps the division by passes defined.
            const int passes = std::max(variant.passes, 1);
            const double cpuStart = CpuSeconds();
            const auto wallStart = std::chrono::steady_clock::now();
            for (int pass = 0; pass < passes; ++pass) variant.run();
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
            // A sample is the mean of its passes: 4 passes in 0.8 s give 0.2 s.
            variant.samples.wall.push_back(wall / passes);
            variant.samples.cpu.push_back((CpuSeconds() - cpuStart) / passes);
        }
    }
    // TARN_BENCH_SAMPLES=1 shows every sample, to see how the machine drifts.
    if (std::getenv("TARN_BENCH_SAMPLES") != nullptr) {
        for (const Variant& variant : variants) {
            std::fprintf(stderr, "%-20s", variant.id.c_str());
            for (double value : variant.samples.cpu) std::fprintf(stderr, " %.3f", value);
            std::fprintf(stderr, "\n");
        }
    }
}

double Samples::FastestCpu() const {
    // A preset value wins. Otherwise the result is the smallest sample, or 0 when there are none,
    // and RowOf treats 0 as no reference.
    if (fastestCpu) return *fastestCpu;
    return cpu.empty() ? 0 : *std::min_element(cpu.begin(), cpu.end());
}

double Samples::FastestWall() const {
    if (fastestWall) return *fastestWall;
    return wall.empty() ? 0 : *std::min_element(wall.begin(), wall.end());
}

Samples SumOf(const Variant& first, const Variant& second) {
    Samples sum;
    // The two fastest runs may come from different rounds, so this sum can be below every
    // per-round sum.
    sum.fastestCpu = first.samples.FastestCpu() + second.samples.FastestCpu();
    sum.fastestWall = first.samples.FastestWall() + second.samples.FastestWall();
    // Rounds beyond the shorter list are dropped.
    const std::size_t rounds = std::min(first.samples.cpu.size(), second.samples.cpu.size());
    for (std::size_t round = 0; round < rounds; ++round) {
        sum.cpu.push_back(first.samples.cpu[round] + second.samples.cpu[round]);
        sum.wall.push_back(first.samples.wall[round] + second.samples.wall[round]);
    }
    return sum;
}

namespace {

std::vector<double> RatiosOf(const std::vector<double>& values, const std::vector<double>& reference) {
    std::vector<double> ratios;
    for (std::size_t round = 0; round < std::min(values.size(), reference.size()); ++round) {
        // Rounds whose reference time is zero are skipped rather than divided by.
        if (reference[round] > 0) ratios.push_back(values[round] / reference[round]);
    }
    return ratios;
}

// An absent value prints as "-". The text is cut to 31 characters.
std::string Format(const char* format, std::optional<double> value, double scale = 1) {
    if (!value) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, *value * scale);
    return text;
}

}  // namespace

Row RowOf(const std::string& name, const Samples& samples, const Samples& reference, const std::string& goal,
          std::optional<double> goalRatio) {
    Row row;
    row.name = name;
    row.cpu = samples.FastestCpu();
    row.median = Median(samples.cpu);
    // Without a positive reference time the ratio stays unset, and then met stays unset and no
    // verdict prints.
    if (reference.FastestCpu() > 0) row.ratio = *row.cpu / reference.FastestCpu();
    if (reference.FastestWall() > 0) row.wallRatio = samples.FastestWall() / reference.FastestWall();
    const std::vector<double> ratios = RatiosOf(samples.cpu, reference.cpu);
    if (!ratios.empty()) {
        row.paired = Median(ratios);
        row.lowest = *std::min_element(ratios.begin(), ratios.end());
        row.highest = *std::max_element(ratios.begin(), ratios.end());
    }
    row.goal = goal;
    // The goal is met when the fastest ratio is at or under it: a ratio of 1.02 meets a 1.03 goal.
    if (goalRatio && row.ratio) row.met = *row.ratio <= *goalRatio;
    return row;
}

void PrintSections(const std::vector<Section>& sections, double megabytes) {
    // The name column is as wide as the longest row name in any section, and at least 10
    // characters, so every table lines up.
    std::size_t nameWidth = 10;
    for (const Section& section : sections) {
        for (const Row& row : section.rows) nameWidth = std::max(nameWidth, row.name.size());
    }
    const int width = static_cast<int>(nameWidth);
    for (const Section& section : sections) {
        // Whole processes show their peak memory beside the times.
        const bool peaks = std::any_of(section.rows.begin(), section.rows.end(),
                                       [](const Row& row) { return row.peakKiB.has_value(); });
        std::printf("\n%s\n", section.title.c_str());
        std::printf("  %-*s %7s %7s %6s %6s %6s %6s %13s%s %8s %s\n", width, "", "best s", "median", "MB/s", "ratio",
                    "wall", "paired", "range", peaks ? "   peak KiB" : "", "goal", "verdict");
        for (const Row& row : section.rows) {
            std::optional<double> rate;
            // MB/s is the uncompressed size divided by the fastest processor time: 100 MB in 0.5 s
            // gives 200.0.
            if (row.cpu && *row.cpu > 0 && megabytes > 0) rate = megabytes / *row.cpu;
            std::string range = "-";
            if (row.lowest && row.highest) range = Format("%.3f", row.lowest) + "-" + Format("%.3f", row.highest);
            char peak[24] = "";
            if (peaks) {
                const std::string kib = row.peakKiB ? std::to_string(*row.peakKiB) : "-";
                std::snprintf(peak, sizeof peak, " %10s", kib.c_str());
            }
            // Rows without a goal print no verdict.
            const char* verdict = !row.met ? "" : (*row.met ? "met" : "MISSED");
            std::printf("  %-*s %7s %7s %6s %6s %6s %6s %13s%s %8s %s\n", width, row.name.c_str(),
                        Format("%.3f", row.cpu).c_str(), Format("%.3f", row.median).c_str(),
                        Format("%.1f", rate).c_str(), Format("%.3f", row.ratio).c_str(),
                        Format("%.3f", row.wallRatio).c_str(), Format("%.3f", row.paired).c_str(), range.c_str(),
                        peak, row.goal.c_str(), verdict);
            if (!row.note.empty()) std::printf("  %-*s   %s\n", width, "", row.note.c_str());
        }
    }
}

}  // namespace bench
