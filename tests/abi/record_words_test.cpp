// The registration records and Strings read as arrays of 32-bit words at
// the offsets of the real 32-bit target. On 64-bit builds the words are
// not pointers, so these tests run on 32-bit builds only.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "standin/records.h"
#include "testing/host_test.h"

namespace {

using standin::ReadWords;
using standin::Settings;

// True only where pointers are four bytes wide; SetUp skips every RecordWords test otherwise,
// because a 32-bit word can then hold no whole address.
constexpr bool kThirtyTwoBit = sizeof(void*) == 4;

// Treats the word as the address of a zero-terminated string and copies that string out, so the
// word must point at real text and a zero word is not accepted.
std::string TextAt(uint32_t word) {
    return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(word));
}

// Widens the word through uintptr_t before making a pointer of it; on the 32-bit builds these
// tests run on, this gives back the full address.
const void* AddressAt(uint32_t word) { return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(word)); }

class RecordWords : public standin::testing::HostTest {
protected:
    // The base SetUp runs before the skip, so the host is set up even for a skipped test, whose
    // TearDown gtest still runs.
    void SetUp() override {
        HostTest::SetUp();
        if (!kThirtyTwoBit) GTEST_SKIP() << "records are 32-bit words only on 32-bit builds";
    }
};

// InterfaceDefinition, 16 bytes: version@0 name@4 methods@8 methodCount@12;
// MethodDefinition, 16 bytes: routine@0 setter@4 declaration@8 flags@12;
// the converted record, 12 bytes: routine@0 setter@4 declaration@8.
TEST_F(RecordWords, InterfaceRecordsAndTheirMethodTables) {
    // Each version starts a fresh host; 2019.0 reads the 16-byte method records and 5.8 reads the
    // 12-byte converted ones.
    for (double version : {2019.0, 5.8}) {
        StartHost(Settings().Version(version));
        host().Load(TARN_VOSK_STREAMS_PATH);
        // For example, 2019.0 gives 4 words per method with the flags word, and 5.8 gives 3 words
        // without it.
        const std::size_t wordsPerMethod = version >= 5.9 ? 4 : 3;
        ASSERT_EQ(host().Registrations().size(), 7u);
        // Four words are the 16-byte InterfaceDefinition: version, name, methods, methodCount.
        const std::vector<uint32_t> writer = ReadWords(host().Registrations()[0].record, 4);
        EXPECT_EQ(writer[0], 9u);
        EXPECT_EQ(TextAt(writer[1]), "IStreamWriter");
        EXPECT_EQ(writer[3], 2u);
        // Reads both methods of the writer interface: 6 words at 5.8 and 8 at 2019.0.
        const std::vector<uint32_t> methods = ReadWords(AddressAt(writer[2]), 2 * wordsPerMethod);
        // The first method's routine and setter words are both zero.
        EXPECT_EQ(methods[0], 0u);
        EXPECT_EQ(methods[1], 0u);
        EXPECT_EQ(TextAt(methods[2]), "Write(data as String)");
        // The second method's declaration sits at wordsPerMethod + 2, which is word 5 at 5.8 and
        // word 6 at 2019.0.
        EXPECT_EQ(TextAt(methods[wordsPerMethod + 2]), "LastError() as Integer");
        if (wordsPerMethod == 4) {
            // Words 3 and 7 are the flags words of the two methods, which exist only in the
            // 16-byte form.
            EXPECT_EQ(methods[3], kMethodFlags);
            EXPECT_EQ(methods[7], kMethodFlags);
        }
        // Registration 2 is expected to be IBinaryStreamReader, with three methods.
        const std::vector<uint32_t> binaryReader = ReadWords(host().Registrations()[2].record, 4);
        EXPECT_EQ(TextAt(binaryReader[1]), "IBinaryStreamReader");
        EXPECT_EQ(binaryReader[3], 3u);
    }
}

// StringRecord: referenceCount@0 text@4 capacity@8 length@12 encoding@16.
TEST_F(RecordWords, StringRecords) {
    standin::StringRef text = host().NewString("abc");
    // Five words are the 20-byte StringRecord.
    const std::vector<uint32_t> words = ReadWords(text.Handle(), 5);
    EXPECT_EQ(words[0], 1u);
    // The characters begin one byte after the address held in the text word, so the comparison
    // starts at offset 1.
    EXPECT_EQ(std::memcmp(static_cast<const char*>(AddressAt(words[1])) + 1, "abc", 3), 0);
    // Capacity and length are both 3 for "abc".
    EXPECT_EQ(words[2], 3u);
    EXPECT_EQ(words[3], 3u);
    EXPECT_EQ(words[4], 0xFFFFu);
}

// ClassDefinition, 100 bytes: version@0 name@4 superName@8 dataSize@12
// dataOffset@16 constructor@20 destructor@24 properties@28 propertyCount@32
// methods@36 methodCount@40 interfaces@60 flags@80; PropertyDefinition,
// 40 bytes: name@4 typeName@8 flags@12 getter@16 setter@20 parameter@24.
TEST_F(RecordWords, ClassRecordsAsTheHostLeavesThem) {
    host().Load(TEST_PROBE_PATH);
    // 25 words are the whole 100-byte ClassDefinition.
    const std::vector<uint32_t> probe = ReadWords(host().FindClass("Probe")->record, 25);
    EXPECT_EQ(probe[0], 9u);
    EXPECT_EQ(TextAt(probe[1]), "Probe");
    EXPECT_EQ(probe[2], 0u);
    EXPECT_EQ(probe[4], 24u);  // written by the host
    // The constructor and destructor words must be filled in; the superName word above is zero.
    EXPECT_NE(probe[5], 0u);
    EXPECT_NE(probe[6], 0u);
    EXPECT_EQ(probe[8], 4u);
    EXPECT_EQ(probe[10], 12u);
    EXPECT_EQ(TextAt(probe[15]), "IBlockWriter,IProbe");
    // These are the byte offsets from 44 to 96, except 60 (interfaces). Word 20 (flags@80) is zero
    // for Probe but 4 for the ZStream classes, so that loop leaves it out.
    const std::size_t zeroWords[] = {11, 12, 13, 14, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    for (std::size_t word : zeroWords) EXPECT_EQ(probe[word], 0u) << word;
    // Adds 40 bytes to reach the second PropertyDefinition and reads its 10 words.
    const std::vector<uint32_t> parameter = ReadWords(static_cast<const char*>(AddressAt(probe[7])) + 40, 10);
    EXPECT_EQ(TextAt(parameter[1]), "Parameter");
    EXPECT_EQ(TextAt(parameter[2]), "Integer");
    EXPECT_EQ(parameter[3], kPropertyFlags | kPropertyFlagHostSet);
    // Only the getter is set; the setter is zero and the parameter word is 7.
    EXPECT_NE(parameter[4], 0u);
    EXPECT_EQ(parameter[5], 0u);
    EXPECT_EQ(parameter[6], 7u);

#ifdef TARN_ZSTREAM_PATH
    // TarnZStream's three class records, at a host that reads 16-byte method
    // records and at one that reads the 12-byte form.
    struct ZStreamClass {
        const char* name;
        const char* interfaces;
        uint32_t methodCount;
        const char* firstMethod;
        const char* lastMethod;
        std::vector<std::string> properties;  // name and type of each, in order
    };
    const ZStreamClass zstreamClasses[] = {
        {"ZStream", "IStreamWriter,IStreamReader", 8, "Constructor(f as FolderItem,write as Boolean)",
         "EOF() as Boolean", {"ErrorValue", "Integer", "Position", "Integer"}},
        {"ZStreamReader", "IBinaryStreamReader,IBlockReader", 12, "Constructor(src as FolderItem)",
         "ProcessBoundBlock()",
         {"Position", "Integer", "Buffer", "MemoryBlock", "CompressedBytesRead", "Integer",
          "CompressedBytesProcessed", "Integer"}},
        {"ZStreamWriter", "IBinaryStreamWriter,IBlockWriter", 10, "Constructor(dst as FolderItem)",
         "WriteBlock(count as Integer)",
         {"Position", "Integer", "Buffer", "MemoryBlock", "CRC", "Integer", "CompressedSize", "Integer",
          "UncompressedSize", "Integer"}},
    };
    for (double version : {2019.0, 5.8}) {
        StartHost(Settings().Version(version));
        // Load returns an index for the library, and RegistrationsOf keeps only that library's
        // registrations.
        const std::size_t library = host().Load(TARN_ZSTREAM_PATH);
        const std::vector<standin::Registration> registrations = host().RegistrationsOf(library);
        ASSERT_EQ(registrations.size(), 3u);
        const std::size_t wordsPerMethod = version >= 5.9 ? 4 : 3;
        // Registration 0's words are kept so that each class's constructor and destructor can be
        // compared against them.
        const std::vector<uint32_t> first = ReadWords(registrations[0].record, 25);
        for (std::size_t c = 0; c < 3; ++c) {
            const ZStreamClass& expected = zstreamClasses[c];
            SCOPED_TRACE(expected.name);
            const std::vector<uint32_t> words = ReadWords(registrations[c].record, 25);
            EXPECT_EQ(words[0], 9u);
            EXPECT_EQ(TextAt(words[1]), expected.name);
            EXPECT_EQ(words[2], 0u);
            // Every class expects dataSize 52 and dataOffset 24.
            EXPECT_EQ(words[3], 52u);
            EXPECT_EQ(words[4], 24u);
            EXPECT_NE(words[5], 0u);
            EXPECT_EQ(words[5], first[5]);  // one constructor routine for all three
            EXPECT_NE(words[6], 0u);
            EXPECT_EQ(words[6], first[6]);
            // properties holds name and type pairs, so ZStreamReader's 8 strings mean 4
            // properties.
            EXPECT_EQ(words[8], expected.properties.size() / 2);
            EXPECT_EQ(words[10], expected.methodCount);
            EXPECT_EQ(TextAt(words[15]), expected.interfaces);
            EXPECT_EQ(words[20], 4u);
            for (std::size_t word : zeroWords) {
                if (word != 20) {
                    EXPECT_EQ(words[word], 0u) << word;
                }
            }

            // ZStream's 8 methods read 24 words at 5.8 and 32 at 2019.0.
            const std::vector<uint32_t> methods = ReadWords(AddressAt(words[9]), expected.methodCount * wordsPerMethod);
            for (std::size_t m = 0; m < expected.methodCount; ++m) {
                const std::size_t at = m * wordsPerMethod;
                // Each method needs a routine, has no setter, and has a declaration pointer the
                // host finds plausible.
                EXPECT_NE(methods[at], 0u) << m;
                EXPECT_EQ(methods[at + 1], 0u) << m;
                EXPECT_TRUE(standin::IsPlausibleAddress(AddressAt(methods[at + 2]))) << m;
                if (wordsPerMethod == 4) {
                    EXPECT_EQ(methods[at + 3], kMethodFlags) << m;
                }
            }
            EXPECT_EQ(TextAt(methods[2]), expected.firstMethod);
            // For ZStream at 5.8, the last declaration is at word (8 - 1) * 3 + 2 = 23.
            EXPECT_EQ(TextAt(methods[(expected.methodCount - 1) * wordsPerMethod + 2]), expected.lastMethod);

            const std::size_t propertyCount = expected.properties.size() / 2;
            // Each PropertyDefinition is 10 words (40 bytes), read all at once for the class.
            const std::vector<uint32_t> properties = ReadWords(AddressAt(words[7]), propertyCount * 10);
            for (std::size_t p = 0; p < propertyCount; ++p) {
                const uint32_t* property = properties.data() + p * 10;
                const std::string name = TextAt(property[1]);
                EXPECT_EQ(property[0], 0u);
                EXPECT_EQ(name, expected.properties[2 * p]);
                EXPECT_EQ(TextAt(property[2]), expected.properties[2 * p + 1]);
                EXPECT_EQ(property[3], kPropertyFlags | kPropertyFlagHostSet) << name;
                EXPECT_NE(property[4], 0u) << name;
                EXPECT_EQ(property[5] != 0, name == "Buffer") << name;  // only Buffer has a setter
                // Words 6 to 9, the parameter word among them, stay zero for every property.
                for (std::size_t word = 6; word < 10; ++word) EXPECT_EQ(property[word], 0u) << name << word;
            }
        }
    }
#endif
}

}  // namespace
