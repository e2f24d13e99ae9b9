// Other programs run by the benchmark: gzip for comparison, and the sample
// host program for its peak memory. Each run's wall time and peak resident
// size come from the operating system (POSIX only; elsewhere nothing runs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct ProcessRun {
    int exitCode = -1;        // the program's exit status; -1 when it did not run or was killed
    double seconds = 0;       // wall time from start to exit
    int64_t peakKiB = -1;     // peak resident set size (RunProgramForMemory); -1 when unknown
};

// Runs the program (looked up on PATH when the name has no slash) with the
// arguments, standard input from `input` and standard output into `output`
// when they are not empty (standard output goes to /dev/null otherwise).
ProcessRun RunProgram(const std::vector<std::string>& argv, const std::string& input = "",
                      const std::string& output = "");

// The same, for a peak resident size that belongs to the program alone. A
// child of this large process would carry this process's peak into its own
// figure (the kernel keeps the peak across exec), so the program is started
// by /usr/bin/time, a small process whose child it is; the figure is the
// larger of the program's peak and what /usr/bin/time had at the fork, which
// MemoryFloorKiB gives (/bin/true measured the same way). `scratch` names a
// file for /usr/bin/time's report. peakKiB is -1 without /usr/bin/time.
ProcessRun RunProgramForMemory(const std::vector<std::string>& argv, const std::string& scratch,
                               const std::string& input = "", const std::string& output = "");
int64_t MemoryFloorKiB(const std::string& scratch);

// True when the program can be started and exits with 0 for the arguments.
bool ProgramWorks(const std::vector<std::string>& argv);

}  // namespace bench
