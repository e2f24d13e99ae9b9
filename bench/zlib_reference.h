// The limits the plug-in paths are measured against: zlib driven directly,
// with the settings, buffer sizes, framing and file calls of the plug-ins'
// gzip layer, and nothing else. The in-process limits and the direct zlib
// program (zlib_direct_main.cpp) are both built on these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bench {

// One piece of input, as one Write call hands it over.
struct Piece {
    const unsigned char* bytes;
    std::size_t size;
};

// Writes one gzip member into an open file as the plug-ins' writer over a
// file does: the fixed 10-byte header at once, deflate at level 6 (raw,
// window 15, memory level 8) into a 16384-byte output buffer that goes to
// the file when full, the CRC-32 per piece, and at Finish a full flush, a
// flush of the file, the finish and the CRC-32 and length trailer. Throws
// std::runtime_error on any failure. The file stays open and the caller's.
class MemberWriter {
public:
    explicit MemberWriter(std::FILE* file);
    ~MemberWriter();
    MemberWriter(const MemberWriter&) = delete;
    MemberWriter& operator=(const MemberWriter&) = delete;

    void Write(const unsigned char* bytes, std::size_t size);  // one Write call
    void Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Reads the one member in an open file as a reader asking for `readSize`
// bytes at a time would get them: 16384-byte refills, inflate straight into
// a readSize buffer, the CRC-32 once per delivered piece and checked at the
// end. Each piece goes to `deliver`, which may keep it only for the call.
// Gives the number of bytes delivered; throws std::runtime_error on any
// failure. `name` is the file's name in messages.
using Delivery = std::function<void(const unsigned char* bytes, std::size_t size)>;
uint64_t InflateMember(std::FILE* file, std::size_t readSize, const Delivery& deliver, const std::string& name);

// The same over files named by path, the member into a new file.
void DeflateToFile(const std::vector<Piece>& pieces, const std::string& path);
uint64_t InflateFile(const std::string& path, std::size_t readSize);

}  // namespace bench
