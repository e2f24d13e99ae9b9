// Four kinds of stretch, chosen at random with fixed shares: prose-like text
// over a skewed vocabulary, log lines with counters and addresses, tables of
// slowly varying little-endian integers, and random bytes that do not
// compress. Stretches run 16 to 272 KiB, long enough for deflate's window to
// see each kind on its own.
#include "corpus.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace bench {
namespace {

// splitmix64: small, fast and the same everywhere.
class Random {
public:
    // The seed is the whole state, so two generators built from the same seed give the same
    // sequence; this is what makes the corpus repeatable.
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        // Each call moves the state on by a fixed odd step and scrambles the result with two
        // xor-shift-multiply rounds and a final xor-shift, so consecutive outputs look unrelated
        // even though the state only counts up.
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A value in [0, bound).
    uint32_t Below(uint32_t bound) { return static_cast<uint32_t>(Next() % bound); }
    // Small values far more often than large ones: the minimum of two draws,
    // squared in effect, roughly as word frequencies fall off.
    uint32_t Skewed(uint32_t bound) {
        const uint32_t a = Below(bound);
        const uint32_t b = Below(bound);
        const uint32_t c = Below(bound);
        // The result is the minimum of three independent draws, so P(result >= k) is ((bound - k)
        // / bound) cubed. For bound 4 the value 0 comes about 58% of the time (1 - 27/64), and 3
        // comes under 2% of the time (1/64).
        return std::min(a, std::min(b, c));
    }

private:
    uint64_t state_;
};

// Caps the output at exactly `limit` bytes and drops every byte offered past it. The generators
// below may therefore overshoot their own lengths, and they stop only once they see Full.
class Appender {
public:
    Appender(std::vector<unsigned char>& out, std::size_t limit) : out_(out), limit_(limit) {}
    bool Full() const { return out_.size() >= limit_; }
    void Byte(unsigned char value) {
        if (!Full()) out_.push_back(value);
    }
    void Text(const std::string& text) {
        for (char c : text) Byte(static_cast<unsigned char>(c));
    }

private:
    std::vector<unsigned char>& out_;
    std::size_t limit_;
};

// Builds 3000 words of one to four syllables drawn from the 30 in the table. Duplicates are
// possible, and because callers pick indices with Skewed, the first entries act as the common
// words.
std::vector<std::string> MakeVocabulary(Random& random) {
    static const char* const kSyllables[] = {"ka", "to", "ren", "vo", "sk", "ar", "el", "min", "dra", "qu",
                                             "ost", "ne", "li", "pha", "gor", "un", "te", "bas", "wi", "ch",
                                             "in", "ex", "al", "or", "str", "ea", "mo", "ri", "ve", "the"};
    std::vector<std::string> words;
    words.reserve(3000);
    for (int i = 0; i < 3000; ++i) {
        std::string word;
        const uint32_t syllables = 1 + random.Below(4);
        for (uint32_t s = 0; s < syllables; ++s) word += kSyllables[random.Below(30)];
        words.push_back(word);
    }
    return words;
}

void AddProse(Appender& out, Random& random, const std::vector<std::string>& words, std::size_t length) {
    static const char* const kPunctuation[] = {", ", ". ", "; ", ": ", " - ", "? ", ".\n", ".\n\n"};
    std::size_t written = 0;
    bool capital = true;
    while (written < length && !out.Full()) {
        std::string word = words[random.Skewed(static_cast<uint32_t>(words.size()))];
        // The syllables are all lowercase letters, so shifting by 'A' - 'a' gives the capital.
        // Only the stretch's first word and words after '.' or '?' get one.
        if (capital && !word.empty()) word[0] = static_cast<char>(word[0] - 'a' + 'A');
        capital = false;
        std::string gap = " ";
        // About one gap in nine is punctuation. A gap such as '.\n\n' or '? ' sets capital so the
        // next sentence starts uppercase, while ', ' or ' - ' leave it off.
        if (random.Below(9) == 0) {
            gap = kPunctuation[random.Below(8)];
            capital = gap.find('.') != std::string::npos || gap.find('?') != std::string::npos;
        }
        out.Text(word + gap);
        written += word.size() + gap.size();
    }
}

void AddLogLines(Appender& out, Random& random, const std::vector<std::string>& words, std::size_t length,
                 uint64_t& clock) {
    static const char* const kLevels[] = {"INFO ", "DEBUG", "WARN ", "ERROR"};
    std::size_t written = 0;
    char line[256];
    while (written < length && !out.Full()) {
        // The clock is in milliseconds and moves on 1 to 2000 ms per line. It is shared by all log
        // stretches through MakeCorpus, so times keep rising from one stretch to the next.
        clock += 1 + random.Below(2000);
        const int size = std::snprintf(
            line, sizeof line, "2024-03-%02u %02u:%02u:%02u.%03u %s [%u.%u.%u.%u:%u] %s %s id=%08x took %ums\n",
            static_cast<unsigned>(1 + (clock / 86400000) % 28), static_cast<unsigned>((clock / 3600000) % 24),
            static_cast<unsigned>((clock / 60000) % 60), static_cast<unsigned>((clock / 1000) % 60),
            static_cast<unsigned>(clock % 1000), kLevels[random.Skewed(4)], 10u, random.Below(4),
            random.Below(256), random.Below(256), 1024 + random.Below(64),
            words[random.Skewed(200)].c_str(), words[random.Skewed(3000)].c_str(),
            static_cast<unsigned>(random.Next()), random.Skewed(5000));
        if (size <= 0) break;
        // snprintf returns the length it wanted, which can exceed the buffer. A longer line is cut
        // to what the buffer holds; for example, a wanted 300 characters keeps 255.
        out.Text(std::string(line, static_cast<std::size_t>(std::min<int>(size, static_cast<int>(sizeof line) - 1))));
        written += static_cast<std::size_t>(size);
    }
}

void AddIntegerTable(Appender& out, Random& random, std::size_t length) {
    // Rows of four little-endian 32-bit columns: a counter, a slow walk, a
    // small category code and a noisy measurement.
    uint32_t walk = random.Below(1u << 20);
    uint32_t counter = random.Below(1000);
    for (std::size_t written = 0; written < length && !out.Full(); written += 16) {
        // Below(64) - 24 spans -24 to +39 in unsigned arithmetic, which wraps around. The walk
        // therefore drifts upward by 7.5 per row on average.
        walk += random.Below(64) - 24;
        ++counter;
        const uint32_t columns[4] = {counter, walk, random.Skewed(16), (walk >> 3) + random.Below(4096)};
        for (uint32_t value : columns) {
            for (int shift = 0; shift < 32; shift += 8) out.Byte(static_cast<unsigned char>(value >> shift));
        }
    }
}

void AddRandomBytes(Appender& out, Random& random, std::size_t length) {
    for (std::size_t written = 0; written < length && !out.Full(); written += 8) {
        const uint64_t value = random.Next();
        for (int shift = 0; shift < 64; shift += 8) out.Byte(static_cast<unsigned char>(value >> shift));
    }
}

}  // namespace

std::vector<unsigned char> MakeCorpus(std::size_t size) {
    std::vector<unsigned char> bytes;
    bytes.reserve(size);
    // The fixed seed, together with a draw sequence that does not depend on `size` until the limit
    // is reached, makes the corpus for a smaller size a prefix of the corpus for a larger size.
    Random random(0x7A524E5354524541ull);
    const std::vector<std::string> words = MakeVocabulary(random);
    Appender out(bytes, size);
    uint64_t clock = 0;
    while (!out.Full()) {
        const std::size_t length = (16u << 10) + random.Below(256u << 10);
        const uint32_t kind = random.Below(100);
        if (kind < 40) {
            AddProse(out, random, words, length);
        } else if (kind < 65) {
            AddLogLines(out, random, words, length, clock);
        } else if (kind < 90) {
            AddIntegerTable(out, random, length);
        } else {
            AddRandomBytes(out, random, length);
        }
    }
    return bytes;
}

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    // The deleter closes the file on every throw below. The success path releases the pointer
    // first, so fclose runs once and its result can be checked.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) throw std::runtime_error("cannot create " + path);
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        throw std::runtime_error("cannot write " + path);
    }
    // Buffered data may reach the file only at fclose, so a failing close counts as a write error
    // too.
    if (std::fclose(file.release()) != 0) throw std::runtime_error("cannot close " + path);
}

uint32_t Crc32Of(const unsigned char* bytes, std::size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        // zlib takes lengths as uInt, so the data goes in pieces of at most 1 GiB; for example, 3
        // GiB becomes three calls.
        const uInt piece = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
        crc = crc32(crc, bytes, piece);
        bytes += piece;
        size -= piece;
    }
    return static_cast<uint32_t>(crc);
}

}  // namespace bench
