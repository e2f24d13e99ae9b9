// The limits the plug-in paths are measured against: zlib driven directly,
// with the settings, buffer sizes, framing and file calls of the plug-ins'
// gzip layer, and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// One piece of input, as one Write call hands it over.
struct Piece {
    const unsigned char* bytes;
    std::size_t size;
};

// Compresses the pieces into one gzip member in a new file: the fixed 10-byte
// header, deflate at level 6 (raw, window 15, memory level 8) in 16384-byte
// output buffers, a full flush and the finish as the plug-ins' Close does
// them, and the CRC-32 and length trailer. Throws std::runtime_error on any
// failure.
void DeflateToFile(const std::vector<Piece>& pieces, const std::string& path);

// Decompresses the member in the file as a reader asking for `readSize`
// bytes at a time would get them: 16384-byte refills, inflate straight into a
// readSize buffer, the CRC-32 once per delivered piece and checked at the
// end. Gives the number of bytes delivered; throws std::runtime_error on any
// failure.
uint64_t InflateFile(const std::string& path, std::size_t readSize);

}  // namespace bench
