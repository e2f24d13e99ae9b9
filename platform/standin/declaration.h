// Method and property declarations in the host's syntax, as plug-ins and
// tests write them: "Name(a as Type,b as Type) as Result", "Close" without
// parentheses, "ProcessBoundBlock()", and a property's bare type name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

// How a value of a declared type crosses the boundary.
enum class TypeKind {
    None,         // no value: a method without a result
    Integer,      // int32_t
    Boolean,      // bool
    String,       // HostString
    Object,       // HostObject: FolderItem, MemoryBlock, BinaryStream, an interface or a class
    Unsupported,  // a type this host cannot pass (Double, Int64, ...)
};

const char* KindName(TypeKind kind);

struct TypeName {
    TypeKind kind = TypeKind::None;  // how the value crosses
    std::string name;                // as written, e.g. "Integer" or "IBinaryStreamReader"; empty for None
};

struct Parameter {
    std::string name;  // as written; it plays no part in matching
    TypeName type;
};

struct Declaration {
    std::string name;                   // method name, e.g. "Constructor"; matched exactly
    std::vector<Parameter> parameters;  // in declared order
    TypeName result;                    // kind None when the method gives nothing
};

// The kind of a type name: the three scalar names, other scalar names of
// the language as Unsupported, every other identifier as an object type.
TypeName ClassifyType(std::string_view name);

// Parses one declaration; nullopt when the text is not one.
std::optional<Declaration> ParseDeclaration(std::string_view text);

// True when both declare the same name, parameter kinds and object type
// names, and result; parameter names do not count.
bool SameSignature(const Declaration& a, const Declaration& b);

}  // namespace standin
