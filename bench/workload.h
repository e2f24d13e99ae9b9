// Everything the timed variants work on: the corpus as the host's Strings,
// the host with both plug-ins loaded, the host's file classes, and the files
// each path writes. Each variant does one whole job (compress the corpus,
// decompress the member, or both at once) and has a short id for --only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "allocation_checks.h"
#include "host_io_classes.h"
#include "plugin_runs.h"
#include "report.h"
#include "standin/host.h"
#include "zlib_reference.h"

namespace bench {

inline constexpr int32_t kReadSize = 64 * 1024;       // each Read, and the pipeline's shared Buffer
inline constexpr int32_t kDefaultBuffer = 4096;       // the Buffer a host gets when it gives none

class Workload {
public:
    // Makes the corpus of `size` bytes, writes it to the scratch folder, and
    // starts the host with the plug-ins.
    Workload(std::size_t size, const std::string& scratchDir);
    ~Workload();
    Workload(const Workload&) = delete;
    Workload& operator=(const Workload&) = delete;

    // Writes the limit's member, which decompression and the pipeline read.
    void PrepareMember();
    // Checks that every path writes the limit's bytes and reads the corpus
    // back, and that gzip (when given) reads the member. Throws on a fault.
    void CheckPaths(bool withGzip);
    std::vector<AllocationFigure> Allocations();

    // The variants of each section; the limit comes first.
    std::vector<Variant> Compression(bool withGzip);
    std::vector<Variant> Decompression(bool withGzip);
    std::vector<Variant> Pipeline();
    // Checks the files the timed runs left.
    void CheckOutputs();

    std::size_t Size() const { return size_; }
    uint64_t MemberSize() const;

private:
    std::size_t size_;
    uint32_t corpusCrc_ = 0;
    std::string corpusFile_;
    std::string limitFile_;
    std::string pluginFile_;
    std::string objectFile_;
    std::string pipelineFile_;
    std::string smallBufferFile_;
    std::string gzipFile_;
    std::string scratchDir_;

    // Declared in the order they must be made; they go in reverse, the
    // Strings before the host that made them.
    std::unique_ptr<standin::Host> host_;
    std::unique_ptr<PluginRuns> runs_;
    std::unique_ptr<HostFileClasses> classes_;
    std::vector<standin::StringRef> strings_;
    std::vector<HostString> pieces_;      // the Strings' handles, one per Write
    std::vector<Piece> referencePieces_;  // the same bytes for the direct loop
};

}  // namespace bench
