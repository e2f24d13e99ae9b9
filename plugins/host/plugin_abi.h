// The binary contract between a plug-in library and its host: the records the
// host reads, the handle types that cross the boundary and the signatures of
// the routines on either side. Every word of a record is 32 bits wide on the
// 32-bit x86 target; the layout checks at the end hold the records to it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Any routine, stored untyped in a record. It is always cast back to the
// routine's exact type before it is called.
typedef void (*Routine)(void);

// Host handles. The plug-ins never look inside an object; of a String they
// read the text address and the length and write only the length.
typedef struct HostObjectTag* HostObject;  // any host object, MemoryBlocks and FolderItems included
typedef struct StringRecord* HostString;   // null is the empty String

struct StringRecord {
    int32_t referenceCount;  // changed only by the host
    unsigned char* text;     // address of the length byte; the bytes begin one after it
    uint32_t capacity;       // room allocated for the text
    int32_t length;          // byte length of the text
    uint32_t encoding;       // text-encoding code, kNoEncoding for none
};

// The host's Boolean as it crosses in arguments and results.
typedef bool HostBoolean;

// Answers the address of the host routine of that name, or null.
typedef Routine (*CallbackResolver)(const char* name);

struct MethodDefinition {
    Routine routine;          // called with the object, then the declared arguments
    Routine setter;           // assignment form; null in every record here
    const char* declaration;  // e.g. "Read(count as Integer) as String"
    uint32_t flags;
};

// The 12-byte method record that hosts below version 5.9 read: the first three
// words of a MethodDefinition.
struct ConvertedMethodDefinition {
    Routine routine;
    Routine setter;
    const char* declaration;
};

struct PropertyDefinition {
    uint32_t reserved0;
    const char* name;
    const char* typeName;  // "Integer" or "MemoryBlock" here
    uint32_t flags;        // the host ORs kPropertyFlagHostSet into it
    Routine getter;        // (object, parameter) -> value
    Routine setter;        // (object, parameter, value); null makes the property read-only
    int32_t parameter;
    uint32_t reserved[3];
};

struct ClassDefinition {
    uint32_t version;
    const char* name;
    const char* superName;  // null: no superclass
    uint32_t dataSize;      // bytes of instance data in each object
    uint32_t dataOffset;    // written by the host when it sets the class up
    Routine constructor;    // (object), run on each new object
    Routine destructor;     // (object), run when the last reference goes
    PropertyDefinition* properties;
    int32_t propertyCount;
    MethodDefinition* methods;  // after conversion, an array of ConvertedMethodDefinition
    int32_t methodCount;
    void* events;
    int32_t eventCount;
    void* eventInstances;
    int32_t eventInstanceCount;
    const char* interfaces;  // comma-separated, no blanks
    uint32_t reserved[4];
    uint32_t flags;
    PropertyDefinition* extraProperties;  // read only from version 9 records
    int32_t extraPropertyCount;
    MethodDefinition* extraMethods;
    int32_t extraMethodCount;
};

struct InterfaceDefinition {
    uint32_t version;
    const char* name;
    MethodDefinition* methods;  // declarations only; after conversion, ConvertedMethodDefinition
    int32_t methodCount;
};

}  // extern "C"

// Values fixed by the contract.
inline constexpr uint32_t kRecordVersion = 9;            // every record, and the declared plug-in version
inline constexpr uint32_t kMethodFlags = 4;              // every MethodDefinition
inline constexpr uint32_t kPropertyFlags = 4;            // every PropertyDefinition as stored
inline constexpr uint32_t kPropertyFlagHostSet = 0x2000; // ORed in by the host
inline constexpr uint32_t kClassFlags = 4;               // ORed into every ClassDefinition before registration
inline constexpr uint32_t kNoEncoding = 0xFFFF;
inline constexpr double kMinimumHostVersion = 5.5;       // below it nothing is registered
inline constexpr double kLongMethodRecordVersion = 5.9;  // below it method records are converted

#if defined(__i386__) || defined(_M_IX86)
// On the real target every word is 32 bits: hold the records to the layout the host reads.
static_assert(sizeof(ClassDefinition) == 100);
static_assert(offsetof(ClassDefinition, name) == 4);
static_assert(offsetof(ClassDefinition, superName) == 8);
static_assert(offsetof(ClassDefinition, dataSize) == 12);
static_assert(offsetof(ClassDefinition, dataOffset) == 16);
static_assert(offsetof(ClassDefinition, constructor) == 20);
static_assert(offsetof(ClassDefinition, destructor) == 24);
static_assert(offsetof(ClassDefinition, properties) == 28);
static_assert(offsetof(ClassDefinition, propertyCount) == 32);
static_assert(offsetof(ClassDefinition, methods) == 36);
static_assert(offsetof(ClassDefinition, methodCount) == 40);
static_assert(offsetof(ClassDefinition, events) == 44);
static_assert(offsetof(ClassDefinition, eventInstances) == 52);
static_assert(offsetof(ClassDefinition, interfaces) == 60);
static_assert(offsetof(ClassDefinition, reserved) == 64);
static_assert(offsetof(ClassDefinition, flags) == 80);
static_assert(offsetof(ClassDefinition, extraProperties) == 84);
static_assert(offsetof(ClassDefinition, extraMethods) == 92);
static_assert(sizeof(MethodDefinition) == 16);
static_assert(offsetof(MethodDefinition, setter) == 4);
static_assert(offsetof(MethodDefinition, declaration) == 8);
static_assert(offsetof(MethodDefinition, flags) == 12);
static_assert(sizeof(ConvertedMethodDefinition) == 12);
static_assert(sizeof(PropertyDefinition) == 40);
static_assert(offsetof(PropertyDefinition, name) == 4);
static_assert(offsetof(PropertyDefinition, typeName) == 8);
static_assert(offsetof(PropertyDefinition, flags) == 12);
static_assert(offsetof(PropertyDefinition, getter) == 16);
static_assert(offsetof(PropertyDefinition, setter) == 20);
static_assert(offsetof(PropertyDefinition, parameter) == 24);
static_assert(offsetof(PropertyDefinition, reserved) == 28);
static_assert(sizeof(InterfaceDefinition) == 16);
static_assert(offsetof(InterfaceDefinition, name) == 4);
static_assert(offsetof(InterfaceDefinition, methods) == 8);
static_assert(offsetof(InterfaceDefinition, methodCount) == 12);
static_assert(sizeof(StringRecord) == 20);
static_assert(offsetof(StringRecord, text) == 4);
static_assert(offsetof(StringRecord, capacity) == 8);
static_assert(offsetof(StringRecord, length) == 12);
static_assert(offsetof(StringRecord, encoding) == 16);
#endif
