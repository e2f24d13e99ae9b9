// The benchmark's input: deterministic data made at run time, a mix of
// text-like and binary-like stretches so that deflate meets both easy and hard
// input, as a real stream would bring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Exactly `size` bytes; the same size always gives the same bytes.
std::vector<unsigned char> MakeCorpus(std::size_t size);

// Writes the bytes to a file; throws std::runtime_error on failure.
void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes);

// The CRC-32 of the bytes, as zlib computes it.
uint32_t Crc32Of(const unsigned char* bytes, std::size_t size);

}  // namespace bench
