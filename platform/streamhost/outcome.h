// What a run of a command comes to: either the figures of a success or the
// one failure that ended it, and the lines the program prints for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace streamhost {

// The step at which an error value was met; it tells the two meanings of
// the error value 1 apart.
enum class Step {
    Open,   // constructing the stream, or opening a file of the program's own
    Read,   // taking data from the source
    Write,  // handing data to the sink
    Close,  // finishing the stream
};

struct Failure {
    std::string file;    // the file concerned, as DisplayName shows it
    int32_t errorValue;  // the plug-in object's LastError(), or the program's own equivalent
    Step step;           // where it was met
};

struct Figures {
    std::optional<uint64_t> compressedIn;   // compressed bytes read (decompress, recompress)
    uint64_t uncompressed = 0;              // uncompressed bytes that went through
    std::optional<uint64_t> compressedOut;  // compressed bytes written (compress, recompress)
    uint32_t crc = 0;                       // CRC-32 of the uncompressed bytes
};

struct Outcome {
    std::optional<Failure> failure;  // set when the command failed; the figures are then incomplete
    Figures figures;
};

// The meaning of an error value, in a few words.
std::string ErrorMeaning(int32_t errorValue, Step step);

// "streamhost: OPERATION failed on FILE: error N (MEANING)"
std::string FailureLine(const std::string& operation, const Failure& failure);

// "streamhost: OPERATION: compressed ... bytes, uncompressed ... bytes, ratio R%, CRC-32 xxxxxxxx"
std::string FiguresLine(const std::string& operation, const Figures& figures);

}  // namespace streamhost
