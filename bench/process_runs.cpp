/*
 * Benchmarks whole processes. It writes a corpus file and makes its gzip member with the direct
 * program. For each of compress, decompress and recompress it builds a list of jobs: the direct
 * program first, streamhost twice, and gzip where gzip has a counterpart. Every job runs once so
 * its output can be checked against the corpus or the member and its peak memory recorded. The
 * jobs are then timed in rounds as Variants whose run closure starts the process. The timings
 * become Sections in which each row is compared with the direct program. Recompress also gets rows
 * against the direct decompress and compress added together. All scratch files are removed at the
 * end.
 */
#include "process_runs.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "corpus.h"
#include "external_runs.h"
#include "plugin_runs.h"
#include "scratch_files.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

// Streamhost's fastest processor time may be at most 3% above the direct program's. SectionOf
// passes this goal together with the "<= 1.03" label, so the two must change together.
constexpr double kProcessGoal = 1.03;        // against the direct zlib program
// Recompress may cost no more than the direct program's fastest decompress plus its fastest
// compress.
constexpr double kRecompressSumGoal = 1.00;  // against its decompress and compress one after the other

// What a job's output must hold.
enum class Expect {
    Member,  // the direct program's gzip member of the corpus
    Corpus,  // the corpus
    Any,     // gzip -6: its own bytes
};

// A command line run as one process, with where its output lands and how CheckOutput judges that
// output.
struct Job {
    std::string id;                 // e.g. "streamhost-objects-decompress"
    std::string name;               // as printed
    std::vector<std::string> argv;
    std::string output;             // the file it writes
    bool outputIsStdout = false;    // gzip writes to standard output
    Expect expect = Expect::Any;
    // Keys results.streamhostPeakKiB. It is empty for the direct program and gzip, which then
    // record nothing there.
    std::string streamhostCommand;  // for streamhost's jobs: "compress", "--objects compress", ...
};

// The scratch paths shared by every job of one measurement.
struct Files {
    std::string corpus;
    std::string member;
    std::string report;  // /usr/bin/time's
};

// Runs a job for timing without checking its bytes. When outputIsStdout is set, standard output is
// sent to job.output; otherwise the program writes job.output itself, named in its argv.
void RunJob(const Job& job) {
    const ProcessRun run = RunProgram(job.argv, "", job.outputIsStdout ? job.output : "");
    Require(run.exitCode == 0, job.name + " failed (exit " + std::to_string(run.exitCode) + ")");
}

// Compares whole files byte for byte. Expect::Any leaves the output unchecked, which is how gzip
// -6 and its own bytes pass.
void CheckOutput(const Job& job, const Files& files) {
    switch (job.expect) {
        case Expect::Member: RequireSameFile(files.member, job.output); break;
        case Expect::Corpus: RequireSameFile(files.corpus, job.output); break;
        case Expect::Any: break;
    }
}

// The jobs of one command: the direct program first, then streamhost over
// FolderItems and with --objects, then gzip when it has a counterpart.
std::vector<Job> JobsOf(const char* command, const ProcessPrograms& programs, const Files& files,
                        const std::string& dir) {
    const std::string name = command;
    const bool compress = name == "compress";
    // Compress reads the corpus and must reproduce the direct program's member. Decompress and
    // recompress read the member: decompress must give back the corpus, and recompress must give
    // back the member.
    const std::string& input = compress ? files.corpus : files.member;
    const Expect expect = name == "decompress" ? Expect::Corpus : Expect::Member;
    // Each job writes its own file, e.g. dir/process-streamhost-objects-compress.out, so no two
    // jobs of the three commands share an output.
    auto out = [&](const std::string& id) { return (fs::path(dir) / ("process-" + id + ".out")).string(); };

    std::vector<Job> jobs;
    const std::string directId = "direct-" + name;
    // The direct job must stay first: SectionOf takes variants.front() as the reference, and
    // MeasureProcesses takes recompressVariants.front() as the direct recompress.
    jobs.push_back({directId, "tarn_zlib_direct " + name + " (the limit)",
                    {programs.direct, name, input, out(directId)}, out(directId), false, expect, ""});
    // With objects false the argv is streamhost, command, input, output. With objects true,
    // --objects comes right after the program.
    for (const bool objects : {false, true}) {
        const std::string id = std::string(objects ? "streamhost-objects-" : "streamhost-") + name;
        const std::string words = (objects ? "--objects " : "") + name;
        Job job{id, "streamhost " + words + (objects ? "" : " (FolderItems)"), {programs.streamhost}, out(id), false,
                expect, words};
        if (objects) job.argv.push_back("--objects");
        job.argv.insert(job.argv.end(), {name, input, job.output});
        jobs.push_back(job);
    }
    // gzip has no recompress of its own, so that command gets only the direct and streamhost jobs.
    if (programs.gzip && name != "recompress") {
        const std::string id = "gzip-" + name;
        // gzip -d must give back the corpus, while gzip -6 is not compared. Both write to standard
        // output through -c, and that output goes to out(id).
        Job job{id, compress ? "gzip -6" : "gzip -d", {}, out(id), true, compress ? Expect::Any : Expect::Corpus, ""};
        job.argv = compress ? std::vector<std::string>{"gzip", "-6", "-n", "-c", input}
                            : std::vector<std::string>{"gzip", "-d", "-c", input};
        jobs.push_back(job);
    }
    return jobs;
}

std::vector<Variant> VariantsOf(const std::vector<Job>& jobs) {
    std::vector<Variant> variants;
    // Each closure holds its own copy of the Job, so the Variants do not depend on the job
    // vectors.
    for (const Job& job : jobs) variants.emplace_back(job.id, job.name, [job] { RunJob(job); });
    return variants;
}

// Looks up a variant by id. An id missing from the list is a programming error and throws
// std::logic_error.
const Variant& Find(const std::vector<Variant>& variants, const std::string& id) {
    for (const Variant& variant : variants) {
        if (variant.id == id) return variant;
    }
    throw std::logic_error("no variant " + id);
}

// The section of one command: every job against the direct program, the
// goal on streamhost's rows.
Section SectionOf(const std::string& title, const std::vector<Variant>& variants,
                  const std::map<std::string, int64_t>& peaks) {
    Section section{title, {}};
    // The first variant is the direct program, so its own row has ratio 1 and every other row is
    // measured against it.
    const Variant& limit = variants.front();
    for (const Variant& variant : variants) {
        // Ids that start with "streamhost" get the goal and a verdict; the rows for the direct
        // program and gzip show ratios only.
        const bool judged = variant.id.rfind("streamhost", 0) == 0;
        Row row = judged ? RowOf(variant, limit.samples, "<= 1.03", kProcessGoal) : RowOf(variant, limit.samples);
        const auto peak = peaks.find(variant.id);
        // A missing or non-positive peak leaves peakKiB unset, so PrintSections shows "-".
        if (peak != peaks.end() && peak->second > 0) row.peakKiB = peak->second;
        section.rows.push_back(row);
    }
    return section;
}

}  // namespace

ProcessResults MeasureProcesses(const ProcessPrograms& programs, std::size_t size, int rounds,
                                const std::string& scratchDir) {
    Files files{(fs::path(scratchDir) / "process-corpus.bin").string(),
                (fs::path(scratchDir) / "process-member.gz").string(),
                (fs::path(scratchDir) / "process-time-report.txt").string()};
    // The corpus must be on disk first, because the direct program reads it to make the member
    // that decompress and recompress read and that compress is compared with.
    WriteFile(files.corpus, MakeCorpus(size));
    // The member that decompress and recompress read: the direct program's.
    RunJob({"member", "tarn_zlib_direct compress", {programs.direct, "compress", files.corpus, files.member},
            files.member, false, Expect::Any, ""});

    const std::vector<Job> compressJobs = JobsOf("compress", programs, files, scratchDir);
    const std::vector<Job> decompressJobs = JobsOf("decompress", programs, files, scratchDir);
    const std::vector<Job> recompressJobs = JobsOf("recompress", programs, files, scratchDir);
    // The list all keeps the order compress, decompress, recompress for the checking pass, the
    // later output check and the cleanup.
    std::vector<Job> all = compressJobs;
    all.insert(all.end(), decompressJobs.begin(), decompressJobs.end());
    all.insert(all.end(), recompressJobs.begin(), recompressJobs.end());

    // The first run of each job, under /usr/bin/time where it is installed,
    // gives its peak memory and shows that it writes the expected bytes
    // before any timing.
    std::printf("... whole processes: checking every program's output, with its peak memory\n");
    std::fflush(stdout);
    ProcessResults results;
    std::map<std::string, int64_t> peaks;
    // When no positive floor comes back, each job runs under RunProgram instead; its peak is still
    // stored, and SectionOf drops it if it is not positive.
    const bool measurable = MemoryFloorKiB(files.report) > 0;  // /usr/bin/time is there
    for (const Job& job : all) {
        const std::string stdoutFile = job.outputIsStdout ? job.output : "";
        const ProcessRun run = measurable ? RunProgramForMemory(job.argv, files.report, "", stdoutFile)
                                          : RunProgram(job.argv, "", stdoutFile);
        Require(run.exitCode == 0, job.name + " failed (exit " + std::to_string(run.exitCode) + ")");
        CheckOutput(job, files);
        // Every job gets a peaks entry keyed by its id. Streamhost jobs are also stored under
        // their command words, e.g. "--objects recompress".
        peaks[job.id] = run.peakKiB;
        if (!job.streamhostCommand.empty()) results.streamhostPeakKiB[job.streamhostCommand] = run.peakKiB;
    }

    std::printf("... whole processes: timing, round by round\n");
    std::fflush(stdout);
    // Compress and recompress share one serpentine schedule as the long jobs. Decompress runs on
    // its own with kDecompressionRoundFactor times as many rounds: 5 rounds give 15.
    std::vector<Variant> longJobs = VariantsOf(compressJobs);
    for (Variant& variant : VariantsOf(recompressJobs)) longJobs.push_back(std::move(variant));
    std::vector<Variant> shortJobs = VariantsOf(decompressJobs);
    RunRounds(longJobs, rounds);
    RunRounds(shortJobs, rounds * kDecompressionRoundFactor);
    // The timed runs overwrote every output, so all outputs are checked again.
    for (const Job& job : all) CheckOutput(job, files);

    // longJobs holds the compress variants first, then the recompress ones, so compressJobs.size()
    // is the split point. With gzip that is 4 compress variants followed by 3 recompress variants.
    const auto split = longJobs.begin() + static_cast<std::ptrdiff_t>(compressJobs.size());
    const std::vector<Variant> compressVariants(longJobs.begin(), split);
    const std::vector<Variant> recompressVariants(split, longJobs.end());
    char title[160];
    // Whole mebibytes, truncated: 1572864 bytes shifted right by 20 gives 1.
    const std::size_t mib = size >> 20;
    std::snprintf(title, sizeof title, "Whole process, compress: the %zu MiB corpus file into a gzip file", mib);
    results.sections.push_back(SectionOf(title, compressVariants, peaks));
    std::snprintf(title, sizeof title, "Whole process, decompress: the gzip file back into a %zu MiB file", mib);
    results.sections.push_back(SectionOf(title, shortJobs, peaks));

    const std::string recompressTitle = "Whole process, recompress: the gzip file decompressed and compressed again";
    Section recompress = SectionOf(recompressTitle, recompressVariants, peaks);
    // Recompress is one job in place of two: it must cost no more than the
    // direct program's decompress and compress one after the other.
    const Samples sum = SumOf(Find(shortJobs, "direct-decompress"), Find(compressVariants, "direct-compress"));
    // The ratio of this row compares the sum with the direct recompress, which is
    // recompressVariants.front().
    recompress.rows.push_back(RowOf("tarn_zlib_direct decompress, then tarn_zlib_direct compress", sum,
                                    recompressVariants.front().samples));
    // Each streamhost recompress row has as its ratio its fastest time divided by the two fastest
    // direct runs added together.
    for (const char* id : {"streamhost-recompress", "streamhost-objects-recompress"}) {
        const Variant& variant = Find(recompressVariants, id);
        recompress.rows.push_back(RowOf(variant.name + ", against that decompress and compress", variant.samples, sum,
                                        "<= 1.00", kRecompressSumGoal));
    }
    results.sections.push_back(recompress);

    // Read here, before the member file is removed below.
    results.memberSize = fs::file_size(files.member);
    // Removal errors are dropped, so a file left behind does not fail the measurement.
    std::error_code ignored;
    for (const Job& job : all) fs::remove(job.output, ignored);
    fs::remove(files.corpus, ignored);
    fs::remove(files.member, ignored);
    fs::remove(files.report, ignored);
    return results;
}

}  // namespace bench
