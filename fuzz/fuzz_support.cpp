/*
 * Holds what the fuzz targets share. A fake host answers the gzip layer's callback lookups by
 * name. Its Strings are heap records kept in one process-wide set, so a target can count the live
 * ones, and releasing one that is not alive traps. Its Read and Write routines act on
 * ScriptedReader and RecordingWriter objects passed as host object handles. Separately,
 * ReadReference reads a whole source with zlib member by member and reports how it ends, giving
 * the gzip layer a status and output to be compared against.
 */
#include "fuzz_support.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "host_callbacks.h"

namespace fuzz {

// Flushes stderr before trapping so the message survives; __builtin_trap ends the process at once,
// with no unwinding.
void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::fflush(stderr);
    __builtin_trap();
}

// A TMPDIR that is set but empty counts as unset.
std::string TemporaryDirectory() {
    const char* directory = std::getenv("TMPDIR");
    return directory != nullptr && directory[0] != '\0' ? directory : "/tmp";
}

// Past the end, every read gives 0 and the position stays where it is, so even a short input
// yields a full sequence of values.
uint8_t ByteReader::Byte() { return at_ < size_ ? data_[at_++] : 0; }

uint16_t ByteReader::Word() {
    const uint16_t low = Byte();
    const uint16_t high = Byte();
    // For example, the bytes 0x34 then 0x12 give 0x1234.
    return static_cast<uint16_t>(low | (high << 8));
}

int32_t ByteReader::Integer() {
    uint32_t value = 0;
    // The four bytes are taken least significant first and then read as signed; for example, four
    // 0xFF bytes give -1.
    for (int shift = 0; shift < 32; shift += 8) value |= static_cast<uint32_t>(Byte()) << shift;
    return static_cast<int32_t>(value);
}

std::vector<uint8_t> ByteReader::Bytes(std::size_t count) {
    // Clamped to what is left, so asking for more never reads past the end of data_.
    const std::size_t taken = std::min(count, Left());
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + taken);
    at_ += taken;
    return out;
}

// ----- the fake host -----------------------------------------------------------

namespace {

// A function-local static, so the set exists before any callback touches it; it holds every String
// built and not yet freed.
std::set<HostString>& Strings() {
    static std::set<HostString> strings;
    return strings;
}

// A count of zero or less builds nothing and gives null, as MakeString does.
HostString BuildStringCallback(const void* bytes, int32_t count) {
    return count > 0 ? MakeString(static_cast<const uint8_t*>(bytes), count) : nullptr;
}

// Null is ignored; any other String must be in the live set, and the record is freed when its
// reference count drops to zero.
void UnlockStringCallback(HostString string) {
    if (string == nullptr) return;
    Require(Strings().count(string) == 1, "a String released that is not alive");
    if (--string->referenceCount == 0) ReleaseString(string);
}

// Routines are handed out only for Read and LastError on the reader interface and Write and
// LastError on the writer interface; any other name, or a null argument, gives null.
Routine GetInterfaceRoutineCallback(HostObject object, const char* interfaceName, const char* method) {
    if (object == nullptr || interfaceName == nullptr || method == nullptr) return nullptr;
    const std::string name(method);
    const std::string interface(interfaceName);
    if (interface == "IBinaryStreamReader") {
        if (name == "Read") return reinterpret_cast<Routine>(&ReaderRead);
        if (name == "LastError") return reinterpret_cast<Routine>(&ReaderLastError);
    }
    if (interface == "IBinaryStreamWriter") {
        if (name == "Write") return reinterpret_cast<Routine>(&WriterWrite);
        if (name == "LastError") return reinterpret_cast<Routine>(&WriterLastError);
    }
    return nullptr;
}

// Only these three callback names resolve; every other name gives null.
Routine Resolve(const char* name) {
    const std::string wanted(name);
    if (wanted == "REALBuildString") return reinterpret_cast<Routine>(&BuildStringCallback);
    if (wanted == "REALUnlockString") return reinterpret_cast<Routine>(&UnlockStringCallback);
    if (wanted == "GetInterfaceRoutine") return reinterpret_cast<Routine>(&GetInterfaceRoutineCallback);
    return nullptr;
}

}  // namespace

// The static's initializer runs once per process, so the resolver is installed and the eager
// callbacks resolved only on the first call.
void InstallFakeHost() {
    static const bool installed = [] {
        host::callbacks.resolver = &Resolve;
        host::ResolveEagerCallbacks();
        return true;
    }();
    static_cast<void>(installed);
}

int LiveStrings() { return static_cast<int>(Strings().size()); }

HostString MakeString(const uint8_t* bytes, int32_t count) {
    if (count <= 0) return nullptr;
    const std::size_t size = static_cast<std::size_t>(count);
    // The length byte, the text, and a NUL after it, as a host lays them out.
    auto* text = new unsigned char[size + 2]();
    if (bytes != nullptr) std::memcpy(text + 1, bytes, size);
    // The String starts with a reference count of 1, owned by the caller, and stays in the live
    // set until ReleaseString.
    auto* string = new StringRecord{1, text, static_cast<uint32_t>(count), count, 0};
    Strings().insert(string);
    return string;
}

// Removes the record from the live set before freeing its text and the record itself.
void ReleaseString(HostString string) {
    Strings().erase(string);
    delete[] string->text;
    delete string;
}

HostString ReaderRead(HostObject object, int32_t count) {
    auto& reader = *reinterpret_cast<ScriptedReader*>(object);
    Require(count > 0, "a Read asked for no bytes");
    // The step is chosen by the call number modulo the plan's length, so the plan repeats; with a
    // two-step plan, the third Read uses the first step again.
    const ScriptedReader::Step step = reader.plan.empty()
                                          ? ScriptedReader::Step{ScriptedReader::Kind::Normal, 0}
                                          : reader.plan[reader.calls % reader.plan.size()];
    ++reader.calls;
    // Both failing kinds set LastError to a non-zero value, but only Fail returns before
    // delivering anything.
    reader.error = step.kind == ScriptedReader::Kind::Fail || step.kind == ScriptedReader::Kind::FailWithBytes ? 9 : 0;
    if (step.kind == ScriptedReader::Kind::Fail) {
        reader.failed = true;
        return nullptr;
    }
    const std::size_t asked = static_cast<std::size_t>(count);
    std::size_t size = step.size == 0 ? asked : std::min(asked, step.size);
    if (step.kind == ScriptedReader::Kind::Longer) size = asked + std::max<std::size_t>(step.size, 1);
    // Every kind is capped by the source bytes left; for example, asked 64 with Longer size 5 and
    // 10 bytes left, 69 becomes 10.
    size = std::min(size, reader.source.size() - reader.position);
    // An error without bytes is a failed Read, whatever the step meant.
    if (size == 0 && reader.error != 0) reader.failed = true;
    // At the end of the source the size is 0, so MakeString gives null and the Read returns no
    // String.
    HostString piece = MakeString(reader.source.data() + reader.position, static_cast<int32_t>(size));
    reader.position += size;
    return piece;
}

int32_t ReaderLastError(HostObject object) { return reinterpret_cast<ScriptedReader*>(object)->error; }

void WriterWrite(HostObject object, HostString data) {
    auto& writer = *reinterpret_cast<RecordingWriter*>(object);
    // The call is counted before anything is checked, so the numbers in failingCalls are 1-based;
    // a failing Write appends none of its bytes.
    ++writer.calls;
    Require(data != nullptr && data->length > 0, "an empty Write");
    const bool fails = std::find(writer.failingCalls.begin(), writer.failingCalls.end(), writer.calls) !=
                       writer.failingCalls.end();
    writer.error = fails ? 5 : 0;
    if (fails) {
        writer.failed = true;
        writer.failedCalls.push_back(writer.calls);
        return;
    }
    // Skips the leading length byte of the host layout and appends exactly length bytes of text.
    writer.bytes.append(reinterpret_cast<const char*>(data->text + 1), static_cast<std::size_t>(data->length));
}

int32_t WriterLastError(HostObject object) { return reinterpret_cast<RecordingWriter*>(object)->error; }

// ----- the reference reading ---------------------------------------------------

namespace {

constexpr uint8_t kMagic1 = 0x1F;
constexpr uint8_t kMagic2 = 0x8B;

// What zlib makes of compressed input, read until its data ends, turns out
// bad, or the input runs out.
struct Inflated {
    std::string bytes;
    int code = Z_OK;           // Z_STREAM_END at a clean end; Z_BUF_ERROR when the input ran out first
    std::size_t consumed = 0;  // input bytes taken
};

// Keeps inflating into a 16384-byte piece while inflate reports progress, appending each piece's
// output.
Inflated Inflate(const uint8_t* input, std::size_t size, int windowBits) {
    Inflated result;
    z_stream stream{};
    Require(inflateInit2_(&stream, windowBits, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) == Z_OK,
            "inflateInit2_ of the reference");
    stream.next_in = const_cast<Bytef*>(input);
    stream.avail_in = static_cast<uInt>(size);
    unsigned char piece[16384];
    while (result.code == Z_OK) {
        stream.next_out = piece;
        stream.avail_out = sizeof piece;
        result.code = inflate(&stream, Z_NO_FLUSH);
        result.bytes.append(reinterpret_cast<const char*>(piece), sizeof piece - stream.avail_out);
        // Room left and no input left: the data wants more than there is.
        if (result.code == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) result.code = Z_BUF_ERROR;
    }
    // total_in is the count of input bytes inflate took, which lets the caller find where the
    // trailer starts.
    result.consumed = stream.total_in;
    inflateEnd(&stream);
    return result;
}

// Where a member's deflate data starts, or nothing when its header is bad or
// cut short.
bool SkipHeader(const uint8_t* source, std::size_t size, std::size_t& at) {
    if (at + 4 > size) return false;  // no method or no flags
    const uint8_t method = source[at + 2];
    const uint8_t flags = source[at + 3];
    // Only the deflate method is accepted, and any of the reserved flag bits makes the header bad.
    if (method != 8 || (flags & 0xE0) != 0) return false;
    // After the 10 fixed bytes, the optional fields follow in flag order: the extra field with a
    // two-byte little-endian length, the zero-terminated name and comment, then the two-byte
    // header CRC.
    std::size_t p = at + 10;
    if (p > size) return false;
    if ((flags & 0x04) != 0) {
        if (p + 2 > size) return false;
        const std::size_t extra = source[p] + 256u * source[p + 1];
        p += 2 + extra;
        if (p > size) return false;
    }
    for (const uint8_t textFlag : {uint8_t{0x08}, uint8_t{0x10}}) {
        if ((flags & textFlag) == 0) continue;
        // Each zero-terminated field must have its terminator inside the source.
        const void* zero = std::memchr(source + p, 0, size - p);
        if (zero == nullptr) return false;
        p = static_cast<std::size_t>(static_cast<const uint8_t*>(zero) - source) + 1;
    }
    if ((flags & 0x02) != 0) {
        p += 2;
        if (p > size) return false;
    }
    at = p;
    return true;
}

}  // namespace

Reference ReadReference(const uint8_t* source, std::size_t size) {
    Reference reference;
    std::size_t at = 0;
    for (bool first = true;; first = false) {
        if (at == size) {
            reference.ending = Ending::End;
            return reference;
        }
        std::size_t deflateStart = at;
        // Anything other than the magic at this point passes through unchanged, from here to the
        // end; passThroughFromStart records whether that happened before any member.
        if (source[at] != kMagic1 || (at + 1 < size && source[at + 1] != kMagic2)) {
            reference.bytes.append(reinterpret_cast<const char*>(source + at), size - at);
            reference.ending = Ending::PassThrough;
            reference.passThroughFromStart = first;
            return reference;
        }
        // A lone 0x1F at the end stays as deflate data.
        if (at + 1 < size && !SkipHeader(source, size, deflateStart)) {
            reference.ending = Ending::DataError;
            return reference;
        }

        const Inflated member = Inflate(source + deflateStart, size - deflateStart, -15);
        reference.bytes += member.bytes;
        // Input running out inside the deflate data counts as truncation; any other end short of
        // Z_STREAM_END is a data error.
        if (member.code == Z_BUF_ERROR) {
            reference.ending = Ending::Truncated;
            return reference;
        }
        if (member.code != Z_STREAM_END) {
            reference.ending = Ending::DataError;
            return reference;
        }
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(member.bytes.data()), static_cast<uInt>(member.bytes.size())));
        std::size_t p = deflateStart + member.consumed;
        // The stored CRC-32 must be present in full; a missing or partial one is a data error.
        if (p + 4 > size) {
            reference.ending = Ending::DataError;
            return reference;
        }
        uint32_t stored = 0;
        // Builds the stored CRC-32 from its bytes, least significant first.
        for (std::size_t i = 4; i-- > 0;) stored = (stored << 8) | source[p + i];
        if (stored != crc) {
            reference.ending = Ending::DataError;
            return reference;
        }
        // The stored length is not compared; a cut one ends the data cleanly.
        at = std::min(p + 8, size);
    }
}

// complete is true only when the data ended cleanly and every input byte was used, so bytes
// trailing after the end make the result incomplete.
Decompressed Decompress(const std::string& compressed, int windowBits) {
    const Inflated inflated =
        Inflate(reinterpret_cast<const uint8_t*>(compressed.data()), compressed.size(), windowBits);
    return {inflated.bytes, inflated.code == Z_STREAM_END && inflated.consumed == compressed.size()};
}

}  // namespace fuzz
