/*
 * Parses method declarations such as a name, optional parenthesised parameters each written "name
 * as Type", and an optional "as Type" result, into a Declaration. Each type name is classified as
 * Integer, Boolean, String, an unsupported scalar, or otherwise an object class or interface. A
 * Scanner walks the text and skips spaces and tabs before every token. ParseDeclaration drives the
 * Scanner and returns nullopt for malformed text or anything left over. SameSignature compares two
 * parsed declarations by name, parameter types and result type, ignoring parameter names.
 */
#include "standin/declaration.h"

#include <array>
#include <cctype>

namespace standin {
namespace {

// Scalar type names that ClassifyType marks Unsupported, which Fits never accepts.
constexpr std::array<std::string_view, 14> kUnsupportedScalars = {
    "Double", "Single", "Currency", "Int8", "Int16", "Int32", "Int64", "UInt8",
    "UInt16", "UInt32", "UInt64", "Color", "Ptr", "CString",
};

bool IsIdentifierStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool IsIdentifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Used only for the "as" keyword; type names stay case-sensitive.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// A cursor over the declaration text; every step skips blanks first.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    // Only spaces and tabs are blanks; a newline stops an identifier and makes the text fail to
    // parse.
    void SkipBlanks() {
        while (position_ < text_.size() && (text_[position_] == ' ' || text_[position_] == '\t')) ++position_;
    }

    bool AtEnd() {
        SkipBlanks();
        return position_ == text_.size();
    }

    bool Take(char c) {
        SkipBlanks();
        if (position_ < text_.size() && text_[position_] == c) {
            ++position_;
            return true;
        }
        return false;
    }

    // An identifier starts with a letter or underscore and goes on with letters, digits or
    // underscores: "x1" is one, "1x" is not.
    std::optional<std::string> Identifier() {
        SkipBlanks();
        if (position_ >= text_.size() || !IsIdentifierStart(text_[position_])) return std::nullopt;
        const std::size_t start = position_;
        while (position_ < text_.size() && IsIdentifierChar(text_[position_])) ++position_;
        return std::string(text_.substr(start, position_ - start));
    }

    // "as Type", the keyword in any case.
    std::optional<TypeName> TypeClause() {
        const std::size_t start = position_;
        std::optional<std::string> keyword = Identifier();
        // A missing or different keyword rewinds to where the clause began, so the caller can try
        // what follows.
        if (!keyword || !EqualsIgnoringCase(*keyword, "as")) {
            position_ = start;
            return std::nullopt;
        }
        std::optional<std::string> type = Identifier();
        // A missing type after "as" does not rewind; every caller then rejects the declaration.
        if (!type) return std::nullopt;
        return ClassifyType(*type);
    }

private:
    std::string_view text_;
    std::size_t position_ = 0;  // next character to read
};

}  // namespace

const char* KindName(TypeKind kind) {
    switch (kind) {
        case TypeKind::None: return "none";
        case TypeKind::Integer: return "Integer";
        case TypeKind::Boolean: return "Boolean";
        case TypeKind::String: return "String";
        case TypeKind::Object: return "object";
        case TypeKind::Unsupported: return "unsupported";
    }
    return "?";
}

// Matching is case-sensitive, so "integer" becomes an object type named "integer".
TypeName ClassifyType(std::string_view name) {
    TypeName type{TypeKind::Object, std::string(name)};
    if (name == "Integer") {
        type.kind = TypeKind::Integer;
    } else if (name == "Boolean") {
        type.kind = TypeKind::Boolean;
    } else if (name == "String") {
        type.kind = TypeKind::String;
    } else {
        for (std::string_view scalar : kUnsupportedScalars) {
            // Anything not listed here stays an object type named as written.
            if (name == scalar) type.kind = TypeKind::Unsupported;
        }
    }
    return type;
}

std::optional<Declaration> ParseDeclaration(std::string_view text) {
    Scanner scanner(text);
    Declaration declaration;
    std::optional<std::string> name = scanner.Identifier();
    if (!name) return std::nullopt;
    declaration.name = *name;

    // Parentheses are optional: both "Count as Integer" and "Reset()" parse with no parameters.
    if (scanner.Take('(')) {
        if (!scanner.Take(')')) {
            do {
                Parameter parameter;
                std::optional<std::string> parameterName = scanner.Identifier();
                // Every parameter needs a name and a type clause, so "Put(v)" is rejected.
                if (!parameterName) return std::nullopt;
                parameter.name = *parameterName;
                std::optional<TypeName> type = scanner.TypeClause();
                if (!type) return std::nullopt;
                parameter.type = *type;
                declaration.parameters.push_back(std::move(parameter));
            } while (scanner.Take(','));
            if (!scanner.Take(')')) return std::nullopt;
        }
    }
    // After the parameters only an "as Type" result may follow.
    if (!scanner.AtEnd()) {
        std::optional<TypeName> result = scanner.TypeClause();
        if (!result) return std::nullopt;
        declaration.result = *result;
    }
    // Trailing text such as "F() as Integer x" rejects the whole declaration.
    if (!scanner.AtEnd()) return std::nullopt;
    return declaration;
}

bool SameSignature(const Declaration& a, const Declaration& b) {
    auto sameType = [](const TypeName& x, const TypeName& y) {
        // Object types compare by name and all others by kind alone, so two unsupported types such
        // as Double and Int8 count as the same.
        return x.kind == y.kind && (x.kind != TypeKind::Object || x.name == y.name);
    };
    if (a.name != b.name || a.parameters.size() != b.parameters.size()) return false;
    if (!sameType(a.result, b.result)) return false;
    for (std::size_t i = 0; i < a.parameters.size(); ++i) {
        if (!sameType(a.parameters[i].type, b.parameters[i].type)) return false;
    }
    return true;
}

}  // namespace standin
