// Wording of failures and figures.
#include "outcome.h"

#include <cinttypes>
#include <cstdio>

namespace streamhost {

// Only the value 1 depends on the step: at Open it is the program's own failed open, and at any
// other step it is a short write.
std::string ErrorMeaning(int32_t errorValue, Step step) {
    switch (errorValue) {
        case 1: return step == Step::Open ? "open failed" : "short write";
        case -1: return "the source or sink failed";
        case -2: return "stream error";
        case -3: return "corrupt data or CRC mismatch";
        case -4: return "out of memory";
        case -5: return "truncated input";
        default: return "unexpected error value";
    }
}

// For example, "compress", file 'out.gz' and error -3 give "streamhost: compress failed on
// 'out.gz': error -3 (corrupt data or CRC mismatch)".
std::string FailureLine(const std::string& operation, const Failure& failure) {
    return "streamhost: " + operation + " failed on " + failure.file + ": error " +
           std::to_string(failure.errorValue) + " (" + ErrorMeaning(failure.errorValue, failure.step) + ")";
}

namespace {

// The compressed size as a percentage of the uncompressed size.
std::string Ratio(uint64_t compressed, uint64_t uncompressed) {
    // Empty uncompressed data would mean dividing by zero, so a dash is shown instead.
    if (uncompressed == 0) return "ratio -";
    char text[32];
    // For example, 250 of 1000 gives "ratio 25.0%". The value exceeds 100% when the data grows.
    std::snprintf(text, sizeof text, "ratio %.1f%%",
                  100.0 * static_cast<double>(compressed) / static_cast<double>(uncompressed));
    return text;
}

std::string Bytes(const char* label, uint64_t count) {
    return std::string(label) + " " + std::to_string(count) + " bytes";
}

}  // namespace

std::string FiguresLine(const std::string& operation, const Figures& figures) {
    std::string line = "streamhost: " + operation + ":";
    // The in and out labels appear only when both sizes are present; a single size is labelled
    // plainly "compressed".
    const bool both = figures.compressedIn.has_value() && figures.compressedOut.has_value();
    if (figures.compressedIn) line += " " + Bytes(both ? "compressed in" : "compressed", *figures.compressedIn) + ",";
    line += " " + Bytes("uncompressed", figures.uncompressed) + ",";
    if (figures.compressedOut) line += " " + Bytes(both ? "compressed out" : "compressed", *figures.compressedOut) + ",";
    // The ratio uses the output size when there is one, else the input size, else 0.
    const uint64_t compressed = figures.compressedOut.value_or(figures.compressedIn.value_or(0));
    char crc[16];
    // The CRC is printed as lowercase hex zero-padded to eight digits, which fits in the 16-byte
    // buffer with its terminator.
    std::snprintf(crc, sizeof crc, "%08" PRIx32, figures.crc);
    line += " " + Ratio(compressed, figures.uncompressed) + ", CRC-32 " + crc;
    return line;
}

}  // namespace streamhost
