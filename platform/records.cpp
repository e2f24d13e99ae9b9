/*
 * Reads plug-in method tables in one of two record layouts, chosen by host version.
 * MethodRecordSizeFor gives the stride that ReadMethodRecords walks. Each record is copied out
 * with memcpy, which reads it wherever it lies in the table. Short records carry no flags, so
 * theirs stay nullopt.
 */
#include "standin/records.h"

#include <cstring>

namespace standin {

std::size_t MethodRecordSizeFor(double hostVersion) {
    return hostVersion >= kLongMethodRecordVersion ? kLongMethodRecordSize : kShortMethodRecordSize;
}

std::vector<MethodRecord> ReadMethodRecords(const void* table, int32_t count, std::size_t recordSize) {
    std::vector<MethodRecord> records;
    // An empty, null or negatively counted table gives no records.
    if (table == nullptr || count <= 0) return records;
    const auto* bytes = static_cast<const unsigned char*>(table);
    for (int32_t i = 0; i < count; ++i) {
        const unsigned char* entry = bytes + static_cast<std::size_t>(i) * recordSize;
        if (recordSize == kLongMethodRecordSize) {
            MethodDefinition full;
            std::memcpy(&full, entry, sizeof full);
            records.push_back({full.routine, full.setter, full.declaration, full.flags});
        } else {
            ConvertedMethodDefinition converted;
            std::memcpy(&converted, entry, sizeof converted);
            records.push_back({converted.routine, converted.setter, converted.declaration, std::nullopt});
        }
    }
    return records;
}

std::vector<uint32_t> ReadWords(const void* address, std::size_t wordCount) {
    std::vector<uint32_t> words(wordCount);
    if (address != nullptr && wordCount > 0) std::memcpy(words.data(), address, wordCount * sizeof(uint32_t));
    return words;
}

// Any value below 0x10000 counts as no address. So null, and small integers left in a record by a
// wrong layout, fail the test before anything is read through them.
bool IsPlausibleAddress(const void* address) {
    return reinterpret_cast<std::uintptr_t>(address) >= 0x10000;
}

}  // namespace standin
