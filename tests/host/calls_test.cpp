// Calls by declaration on classes that tests define: which overload a call
// reaches, and that arguments and results cross with their exact types.
#include <gtest/gtest.h>

#include "testing/host_test.h"

namespace {

using standin::Arg;
using standin::Nil;
using standin::ObjectRef;

class Calls : public standin::testing::HostTest {};

TEST_F(Calls, OverloadsAreChosenByTheRuntimeTypesOfTheArguments) {
    std::string chosen;
    // TestReader has no methods of its own; it only lists an interface, so its objects serve as
    // arguments typed by that interface.
    host().DefineClass("TestReader", "IBinaryStreamReader");
    // Each lambda's parameter types must match its declaration, and each records in `chosen` which
    // overload the host reached.
    host().DefineClass("Overloaded")
        .Method("Constructor(src as FolderItem)", [&](HostObject) { chosen = "item"; })
        .Method("Constructor(reader as IBinaryStreamReader)", [&](HostObject) { chosen = "reader"; })
        .Method("Constructor(src as FolderItem,buffer as MemoryBlock)", [&](HostObject, HostObject) { chosen = "item+block"; })
        .Method("Constructor(count as Integer)", [&](int32_t) { chosen = "integer"; })
        .Method("Constructor(flag as Boolean)", [&](bool) { chosen = "boolean"; })
        .Method("Constructor(text as String)", [&](std::string) { chosen = "string"; });
    ObjectRef object = host().New("Overloaded");
    ObjectRef item = host().NewFolderItem("/tmp/probe");
    ObjectRef reader = host().New("TestReader");
    ObjectRef block = host().NewMemoryBlock(8);

    struct Case {
        std::vector<Arg> arguments;
        const char* expected;
    };
    // {item, nullptr} reaches item+block because only that overload takes two parameters; Nil
    // carries a class name, so it chooses an overload while still passing nil.
    const Case cases[] = {
        {{item}, "item"},
        {{reader}, "reader"},
        {{item, block}, "item+block"},
        {{item, nullptr}, "item+block"},
        {{Nil{"FolderItem"}}, "item"},
        {{Nil{"TestReader"}}, "reader"},  // a class that implements the interface
        {{5}, "integer"},
        {{true}, "boolean"},
        {{"text"}, "string"},
    };
    for (const Case& c : cases) {
        // Clearing `chosen` first keeps an earlier case's answer from passing for this one.
        chosen.clear();
        object.CallWith("Constructor", c.arguments);
        EXPECT_EQ(chosen, c.expected);
    }

    // No overload fits a MemoryBlock alone; an untyped nil fits three.
    EXPECT_THROW(object.Call("Constructor", block), std::logic_error);
    // The second FolderItem is not a MemoryBlock, so no two-parameter overload fits.
    EXPECT_THROW(object.Call("Constructor", item, item), std::logic_error);
    EXPECT_THROW(object.Call("Constructor", nullptr), std::logic_error);
    EXPECT_THROW(object.Call("Missing"), std::logic_error);
    // Naming the overload by its declaration settles the untyped nil that was ambiguous above.
    object.CallDeclared("Constructor(src as FolderItem)", nullptr);
    EXPECT_EQ(chosen, "item");
}

TEST_F(Calls, ArgumentsAndResultsCrossWithTheirExactTypes) {
    int nothingCalls = 0;
    host().DefineClass("Kinds")
        .Method("Mix(a as Integer,b as Boolean,c as String) as String",
                [](int32_t a, bool b, std::string c) { return std::to_string(a) + (b ? "T" : "F") + c; })
        .Method("Order(a as Integer,b as Integer,c as Integer) as Integer",
                [](int32_t a, int32_t b, int32_t c) { return a * 100 + b * 10 + c; })
        .Method("Same(item as FolderItem) as FolderItem", [](ObjectRef item) { return item; })
        .Method("Not(flag as Boolean) as Boolean", [](bool flag) { return !flag; })
        .Method("Mine() as Boolean", [](standin::Self self) { return self.object != nullptr; })
        .Method("Nothing", [&] { ++nothingCalls; });
    ObjectRef kinds = host().New("Kinds");
    ObjectRef item = host().NewFolderItem("/tmp/probe");

    // -7 crosses as a signed Integer and comes back in the text as "-7".
    EXPECT_EQ(kinds.Call("Mix", -7, true, "xy").AsString().Str(), "-7Txy");
    // Order is sensitive to argument position: 1*100 + 2*10 + 3 gives 123, while any swap would
    // give a different number.
    EXPECT_EQ(kinds.Call("Order", 1, 2, 3).AsInteger(), 123);
    EXPECT_TRUE(kinds.Call("Not", false).AsBoolean());
    // The Self parameter receives the called object and is not one of the declared parameters,
    // since Mine() declares none.
    EXPECT_TRUE(kinds.Call("Mine").AsBoolean());
    {
        // The Value holds its own reference to the result until this scope ends, which is why the
        // count falls back to 1 afterwards.
        standin::Value same = kinds.Call("Same", item);
        EXPECT_EQ(same.AsObject().Handle(), item.Handle());
        EXPECT_EQ(item.RefCount(), 2);  // the test's and the result's  // the result's reference passed to the caller
    }
    EXPECT_EQ(item.RefCount(), 1);
    kinds.Call("Nothing");
    EXPECT_EQ(nothingCalls, 1);
    // An Integer result is not converted to text; asking for it as a String throws.
    EXPECT_THROW(kinds.Call("Order", 1, 2, 3).AsString(), std::logic_error);
}

TEST_F(Calls, ACallableThatDoesNotMatchItsDeclarationIsRefused) {
    standin::ClassBuilder builder = host().DefineClass("Wrong");
    // The lambda returns an int where the declaration promises a String, so Method refuses it when
    // the method is defined rather than when it is called.
    EXPECT_THROW(builder.Method("Read(count as Integer) as String", [](int32_t) { return 0; }), std::logic_error);
    // The text lacks its closing parenthesis, so it is no declaration and Method refuses it.
    EXPECT_THROW(builder.Method("Read(count as Integer", [](int32_t) {}), std::logic_error);
}

}  // namespace
