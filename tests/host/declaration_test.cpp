// The host's reading of declarations: what a plug-in's declaration texts
// turn into, and which texts are refused.
#include <gtest/gtest.h>

#include "standin/declaration.h"

namespace {

using standin::ParseDeclaration;
using standin::TypeKind;

// One expected parse: the declaration text, its name, each parameter's type name and kind in
// order, and the result kind.
struct ParsedCase {
    const char* text;
    const char* name;
    std::vector<std::pair<std::string, TypeKind>> parameters;  // (type name, kind)
    TypeKind result;
};

// Lets googletest print a case as its declaration text in failure messages.
void PrintTo(const ParsedCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class DeclarationParsing : public ::testing::TestWithParam<ParsedCase> {};

TEST_P(DeclarationParsing, GivesNameParameterTypesAndResult) {
    const ParsedCase& expected = GetParam();
    std::optional<standin::Declaration> parsed = ParseDeclaration(expected.text);
    ASSERT_TRUE(parsed.has_value()) << expected.text;
    EXPECT_EQ(parsed->name, expected.name);
    // The counts are asserted before the loop so the index never runs past the parsed parameters.
    ASSERT_EQ(parsed->parameters.size(), expected.parameters.size());
    for (std::size_t i = 0; i < expected.parameters.size(); ++i) {
        EXPECT_EQ(parsed->parameters[i].type.name, expected.parameters[i].first) << i;
        EXPECT_EQ(parsed->parameters[i].type.kind, expected.parameters[i].second) << i;
    }
    EXPECT_EQ(parsed->result.kind, expected.result);
}

// The cases show that a bare name equals "()", that "AS" and spaces around the parentheses are
// accepted, that FolderItem and interface names read as Object, and that Double is parsed but
// marked Unsupported.
INSTANTIATE_TEST_SUITE_P(
    HostSyntax, DeclarationParsing,
    ::testing::Values(
        ParsedCase{"Close", "Close", {}, TypeKind::None},
        ParsedCase{"ProcessBoundBlock()", "ProcessBoundBlock", {}, TypeKind::None},
        ParsedCase{"EOF() as Boolean", "EOF", {}, TypeKind::Boolean},
        ParsedCase{"Read(Count as Integer) as String", "Read", {{"Integer", TypeKind::Integer}}, TypeKind::String},
        ParsedCase{"Seek(offset as Integer,relative as Boolean)", "Seek",
                   {{"Integer", TypeKind::Integer}, {"Boolean", TypeKind::Boolean}}, TypeKind::None},
        ParsedCase{"Constructor(write as Boolean,writer as IStreamWriter,reader as IStreamReader)", "Constructor",
                   {{"Boolean", TypeKind::Boolean}, {"IStreamWriter", TypeKind::Object},
                    {"IStreamReader", TypeKind::Object}},
                   TypeKind::None},
        ParsedCase{"Kept ( ) AS FolderItem", "Kept", {}, TypeKind::Object},
        ParsedCase{"Mean(a as Double) as Double", "Mean", {{"Double", TypeKind::Unsupported}},
                   TypeKind::Unsupported}));

TEST(DeclarationParsing, RefusesTextsThatAreNoDeclaration) {
    // Refused texts: empty or blank text, no name, a parameter without "as", an unclosed list, a
    // trailing comma, a result with "as" or its type missing, a word after the result, a name
    // starting with a digit, and a second parameter list.
    for (const char* text : {"", "   ", "(a as Integer)", "Read(count Integer)", "Read(count as Integer",
                             "Read(count as Integer,) as String", "Read() String", "Read() as", "Read() as String x",
                             "1Read()", "Read(count as Integer)(x)"}) {
        EXPECT_FALSE(ParseDeclaration(text).has_value()) << '"' << text << '"';
    }
}

TEST(DeclarationParsing, SameSignatureIgnoresParameterNamesOnly) {
    // The parse is dereferenced unchecked because every text given to it here parses.
    auto read = [](const char* text) { return *ParseDeclaration(text); };
    // Count and count differ only in a parameter name; the other pairs differ in result, in
    // parameter type, or in parameter count.
    EXPECT_TRUE(SameSignature(read("Read(Count as Integer) as String"), read("Read(count as Integer) as String")));
    EXPECT_FALSE(SameSignature(read("Read(count as Integer) as String"), read("Read(count as Integer)")));
    EXPECT_FALSE(SameSignature(read("Bind(w as IBlockWriter)"), read("Bind(w as IStreamWriter)")));
    EXPECT_FALSE(SameSignature(read("Write(data as String)"), read("Write(data as String,more as String)")));
}

}  // namespace
