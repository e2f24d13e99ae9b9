// Reading the registration records that a plug-in hands over, the way this
// host reads them: method tables with the record size its version implies,
// property tables, and raw 32-bit words for layout checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "plugin_abi.h"

namespace standin {

inline constexpr std::size_t kLongMethodRecordSize = sizeof(MethodDefinition);            // 16 on 32-bit
inline constexpr std::size_t kShortMethodRecordSize = sizeof(ConvertedMethodDefinition);  // 12 on 32-bit

// The method record size a host of that version reads.
std::size_t MethodRecordSizeFor(double hostVersion);

// One method record as read.
struct MethodRecord {
    Routine routine;
    Routine setter;
    const char* declaration;
    std::optional<uint32_t> flags;  // only in the long form
};

// Reads `count` method records of `recordSize` bytes (the long or the short
// form) from the table. The caller vouches that the table holds them.
std::vector<MethodRecord> ReadMethodRecords(const void* table, int32_t count, std::size_t recordSize);

// The 32-bit words at the address, read without assuming their types.
std::vector<uint32_t> ReadWords(const void* address, std::size_t wordCount);

// An address that could be a real text or table: small numbers such as a
// flags word read in the wrong place are not.
bool IsPlausibleAddress(const void* address);

}  // namespace standin
