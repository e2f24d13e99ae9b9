/*
 * Sets up in-process measurements. It writes the corpus, splits it into host Strings, and holds
 * the host, the plug-in runs and the host file classes that the Variants' closures use. CheckPaths
 * writes the reference member and checks, before timing, that every path reproduces it or the
 * corpus. Compression, Decompression and Pipeline return Variants whose closures capture this, so
 * the Workload must outlive those Variants. CheckOutputs repeats the file comparisons after
 * timing.
 */
#include "workload.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "corpus.h"
#include "external_runs.h"
#include "scratch_files.h"

namespace bench {
namespace {

// A 200 KiB corpus is cut into pieces of 64, 64, 64 and 8 KiB.
constexpr std::size_t kPieceSize = 64 * 1024;  // bytes per Write call
// Decompression is quick next to compression: several runs make one sample,
// so that its samples are about as long.
constexpr int kDecompressionPasses = 4;

std::string In(const std::string& dir, const char* name) {
    return (std::filesystem::path(dir) / name).string();
}

}  // namespace

Workload::Workload(std::size_t size, const std::string& scratchDir)
    : size_(size),
      corpusFile_(In(scratchDir, "corpus.bin")),
      limitFile_(In(scratchDir, "limit.gz")),
      pluginFile_(In(scratchDir, "zstream-file.gz")),
      objectFile_(In(scratchDir, "zstream-objects.gz")),
      pipelineFile_(In(scratchDir, "pipeline.gz")),
      smallBufferFile_(In(scratchDir, "pipeline-4k.gz")),
      gzipFile_(In(scratchDir, "gzip.gz")),
      scratchDir_(scratchDir) {
    std::vector<unsigned char> corpus = MakeCorpus(size);
    // The checksum lets the decompression checks verify the data that came back, together with its
    // size.
    corpusCrc_ = Crc32Of(corpus.data(), corpus.size());
    WriteFile(corpusFile_, corpus);

    // A host program that reads no String beyond its length: the host need
    // not zero-fill the Strings that the plug-ins fill.
    host_ = std::make_unique<standin::Host>(standin::Settings().WithoutZeroFill());
    runs_ = std::make_unique<PluginRuns>(*host_, TARN_VOSK_STREAMS_PATH, TARN_ZSTREAM_PATH);
    classes_ = std::make_unique<HostFileClasses>(*host_);
    for (std::size_t offset = 0; offset < size; offset += kPieceSize) {
        // The last piece takes whatever remains, so the pieces add up to exactly size bytes.
        const std::size_t length = std::min(kPieceSize, size - offset);
        strings_.push_back(
            host_->NewString(std::string_view(reinterpret_cast<const char*>(corpus.data() + offset), length)));
        pieces_.push_back(strings_.back().Handle());
        referencePieces_.push_back({strings_.back().Handle()->text + 1, length});
    }
}

Workload::~Workload() {
    // The Strings, the classes and the plug-in objects go before the host.
    referencePieces_.clear();
    // Both piece lists refer to the Strings, so they are cleared before strings_.
    pieces_.clear();
    strings_.clear();
    classes_.reset();
    runs_.reset();
    host_.reset();
}

// Writes the limit member that other compressed files are compared with and that the decompression
// and pipeline runs read. It must run before either of those.
void Workload::PrepareMember() { DeflateToFile(referencePieces_, limitFile_); }

// Holds a meaningful value only after PrepareMember or the compress-limit variant has written the
// file.
uint64_t Workload::MemberSize() const { return std::filesystem::file_size(limitFile_); }

// Runs each path once before timing. Both compressors must write the limit member byte for byte;
// both readers must give back size_ bytes with the corpus's CRC; and Recompress must reproduce the
// member with both buffer sizes.
void Workload::CheckPaths(bool withGzip) {
    PrepareMember();
    runs_->CompressToFile(pieces_, pluginFile_);
    RequireSameFile(limitFile_, pluginFile_);
    runs_->CompressToWriter(pieces_, objectFile_, *classes_);
    RequireSameFile(limitFile_, objectFile_);

    Require(InflateFile(limitFile_, kReadSize) == size_, "the direct inflate loop lost bytes");
    // Reused for both readers, and checked right after each call.
    uint32_t crc = 0;
    Require(runs_->DecompressFile(limitFile_, kReadSize, &crc) == size_ && crc == corpusCrc_,
            "ZStreamReader over a FolderItem did not give the corpus back");
    Require(runs_->DecompressReader(limitFile_, kReadSize, *classes_, &crc) == size_ && crc == corpusCrc_,
            "ZStreamReader over a host reader did not give the corpus back");

    runs_->Recompress(limitFile_, pipelineFile_, kReadSize);
    RequireSameFile(limitFile_, pipelineFile_);
    runs_->Recompress(limitFile_, smallBufferFile_, kDefaultBuffer);
    RequireSameFile(limitFile_, smallBufferFile_);

    if (withGzip) {
        const std::string roundTrip = In(scratchDir_, "gzip-roundtrip.bin");
        // gzip's standard output goes to roundTrip, which must equal the corpus. The file is
        // removed only after the match.
        Require(RunProgram({"gzip", "-d", "-c", limitFile_}, "", roundTrip).exitCode == 0,
                "gzip -d refused the plug-ins' output");
        RequireSameFile(corpusFile_, roundTrip);
        std::filesystem::remove(roundTrip);
    }
}

std::vector<AllocationFigure> Workload::Allocations() {
    return CheckAllocations(*runs_, *classes_, limitFile_, pieces_, scratchDir_);
}

// The limit variant rewrites limitFile_ on every run, and that is the file the other variants'
// outputs are compared with.
std::vector<Variant> Workload::Compression(bool withGzip) {
    std::vector<Variant> variants = {
        {"compress-limit", "direct zlib loop into a file (the limit)",
         [this] { DeflateToFile(referencePieces_, limitFile_); }},
        {"compress-file", "ZStreamWriter over a FolderItem", [this] { runs_->CompressToFile(pieces_, pluginFile_); }},
        {"compress-objects", "ZStreamWriter over a host writer object",
         [this] { runs_->CompressToWriter(pieces_, objectFile_, *classes_); }},
    };
    if (withGzip) {
        variants.push_back({"compress-gzip", "gzip -6", [this] {
                                Require(RunProgram({"gzip", "-6", "-n", "-c", corpusFile_}, "", gzipFile_).exitCode == 0,
                                        "gzip -6 failed");
                            }});
    }
    return variants;
}

std::vector<Variant> Workload::Decompression(bool withGzip) {
    // RunRounds divides by passes, so each decompression sample is the mean of
    // kDecompressionPasses runs.
    std::vector<Variant> variants = {
        {"decompress-limit", "direct inflate loop from a file (the limit)",
         [this] { InflateFile(limitFile_, kReadSize); }, kDecompressionPasses},
        {"decompress-file", "ZStreamReader over a FolderItem, Read(65536)",
         [this] { runs_->DecompressFile(limitFile_, kReadSize); }, kDecompressionPasses},
        {"decompress-objects", "ZStreamReader over a host reader object, Read(65536)",
         [this] { runs_->DecompressReader(limitFile_, kReadSize, *classes_); }, kDecompressionPasses},
    };
    if (withGzip) {
        variants.push_back({"decompress-gzip", "gzip -d",
                            [this] {
                                // Only the exit code is checked here.
                                Require(RunProgram({"gzip", "-d", "-c", limitFile_}).exitCode == 0, "gzip -d failed");
                            },
                            kDecompressionPasses});
    }
    return variants;
}

std::vector<Variant> Workload::Pipeline() {
    return {
        {"pipeline", "ProcessBoundBlock, shared 64 KiB Buffer",
         [this] { runs_->Recompress(limitFile_, pipelineFile_, kReadSize); }},
        {"pipeline-4k", "ProcessBoundBlock, default 4 KiB Buffer",
         [this] { runs_->Recompress(limitFile_, smallBufferFile_, kDefaultBuffer); }},
    };
}

// Run after timing: the plug-in and pipeline outputs from the last round must still match the
// limit member.
void Workload::CheckOutputs() {
    RequireSameFile(limitFile_, pluginFile_);
    RequireSameFile(limitFile_, objectFile_);
    RequireSameFile(limitFile_, pipelineFile_);
    RequireSameFile(limitFile_, smallBufferFile_);
}

}  // namespace bench
