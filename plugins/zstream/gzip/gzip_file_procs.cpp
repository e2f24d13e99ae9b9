// Read, write and seek procedures over the stream's file.
#include <cstdio>

#include "gzip_stream.h"

int16_t FileReadProc(GzipStream& stream, unsigned char* destination, int32_t& count) {
    const std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 0;
    const std::size_t placed = wanted > 0 ? std::fread(destination, 1, wanted, stream.file) : 0;
    count = static_cast<int32_t>(placed);
    if (placed > 0) return 0;
    // Nothing came: a read error flagged on the file is the source's error,
    // a plain end of file is none.
    return std::ferror(stream.file) != 0 ? 1 : 0;
}

int32_t FileWriteProc(GzipStream& stream, const unsigned char* source, int32_t count) {
    if (count <= 0) return 0;
    return static_cast<int32_t>(std::fwrite(source, 1, static_cast<std::size_t>(count), stream.file));
}

int32_t FileSeekProc(GzipStream& stream, int32_t position) {
    return std::fseek(stream.file, static_cast<long>(position), SEEK_SET) == 0 ? 0 : -1;
}
