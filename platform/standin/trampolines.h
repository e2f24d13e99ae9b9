// C-callable entry points for methods of classes that tests define with C++
// callables. A plug-in calls a routine as a plain C function (object first,
// then the declared arguments), so each (signature, slot) pair gets one
// function instantiated from a template; the slot names the method of the
// object's class to dispatch to, and the signature tag makes sure that the
// callable behind the slot has exactly that C signature.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "plugin_abi.h"
#include "standin/class_info.h"
#include "standin/declaration.h"
#include "standin/refs.h"

namespace standin {

// First parameter of a test method's callable that wants its own object.
struct Self {
    HostObject object;
};

namespace detail {

inline constexpr std::size_t kMaxTestMethods = 16;  // methods per test class

// One distinct address per exact C signature.
template <typename CR, typename... CArgs>
inline constexpr char kSignatureTag = 0;

template <typename CR, typename... CArgs>
struct TypedMethod : TestMethodBase {
    std::function<CR(HostObject, CArgs...)> call;
};

// The method in that slot of the object's test class when it has exactly
// that signature; otherwise null, and the host records a violation.
TestMethodBase* FindTestMethod(HostObject self, std::size_t slot, const void* signature);
void ReportViolation(const std::string& what);

// Conversions between a callable's C++ types and the C types that cross.
HostString BuildHostString(const std::string& text);  // one reference for the receiver
std::string HostStringText(HostString string);
ObjectRef BorrowObject(HostObject object);            // a new reference of the caller's own
StringRef BorrowString(HostString string);

template <typename T>
struct CType;
template <>
struct CType<void> { using type = void; static constexpr TypeKind kind = TypeKind::None; };
template <>
struct CType<int32_t> { using type = int32_t; static constexpr TypeKind kind = TypeKind::Integer; };
template <>
struct CType<bool> { using type = bool; static constexpr TypeKind kind = TypeKind::Boolean; };
template <>
struct CType<HostString> { using type = HostString; static constexpr TypeKind kind = TypeKind::String; };
template <>
struct CType<std::string> { using type = HostString; static constexpr TypeKind kind = TypeKind::String; };
template <>
struct CType<StringRef> { using type = HostString; static constexpr TypeKind kind = TypeKind::String; };
template <>
struct CType<HostObject> { using type = HostObject; static constexpr TypeKind kind = TypeKind::Object; };
template <>
struct CType<ObjectRef> { using type = HostObject; static constexpr TypeKind kind = TypeKind::Object; };

template <typename T>
using CTypeOf = typename CType<std::decay_t<T>>::type;

// An argument as the callable takes it: copied text, a borrowed handle, or as is.
template <typename T>
std::decay_t<T> FromC(CTypeOf<T> value) {
    using Plain = std::decay_t<T>;
    if constexpr (std::is_same_v<Plain, std::string>) {
        return HostStringText(value);
    } else if constexpr (std::is_same_v<Plain, StringRef>) {
        return BorrowString(value);
    } else if constexpr (std::is_same_v<Plain, ObjectRef>) {
        return BorrowObject(value);
    } else {
        return value;
    }
}

// A result as it crosses: a String or object carries one reference for the caller.
template <typename T>
CTypeOf<T> ToC(T&& value) {
    using Plain = std::decay_t<T>;
    if constexpr (std::is_same_v<Plain, std::string>) {
        return BuildHostString(value);
    } else if constexpr (std::is_same_v<Plain, StringRef> || std::is_same_v<Plain, ObjectRef>) {
        Plain owned = std::forward<T>(value);
        return owned.Detach();
    } else {
        return value;
    }
}

template <typename T>
T ZeroOf() {
    if constexpr (!std::is_void_v<T>) return T{};
}

template <typename CR, typename... CArgs>
struct Trampolines {
    template <std::size_t Slot>
    static CR Entry(HostObject self, CArgs... args) {
        TestMethodBase* base = FindTestMethod(self, Slot, &kSignatureTag<CR, CArgs...>);
        if (base == nullptr) return ZeroOf<CR>();
        // Nothing may unwind into the plug-in that called us.
        try {
            return static_cast<TypedMethod<CR, CArgs...>*>(base)->call(self, args...);
        } catch (const std::exception& error) {
            ReportViolation(std::string("a test method threw: ") + error.what());
        } catch (...) {
            ReportViolation("a test method threw");
        }
        return ZeroOf<CR>();
    }

    template <std::size_t... Slots>
    static std::array<Routine, sizeof...(Slots)> Make(std::index_sequence<Slots...>) {
        return {reinterpret_cast<Routine>(&Entry<Slots>)...};
    }

    static Routine At(std::size_t slot) {
        static const std::array<Routine, kMaxTestMethods> table = Make(std::make_index_sequence<kMaxTestMethods>{});
        return table.at(slot);
    }
};

// What a callable's signature looks like from the C side.
struct TestMethodShape {
    std::unique_ptr<TestMethodBase> method;
    Routine (*routineAt)(std::size_t slot);  // the trampoline of each slot for this signature
    TypeKind result;
    std::vector<TypeKind> parameters;
};

template <typename... T>
struct TypeList {};

template <typename F>
struct CallableTraits : CallableTraits<decltype(&F::operator())> {};
template <typename C, typename R, typename... A>
struct CallableTraits<R (C::*)(A...) const> { using Result = R; using Params = TypeList<A...>; };
template <typename C, typename R, typename... A>
struct CallableTraits<R (C::*)(A...)> { using Result = R; using Params = TypeList<A...>; };
template <typename R, typename... A>
struct CallableTraits<R (*)(A...)> { using Result = R; using Params = TypeList<A...>; };

template <bool WithSelf, typename F, typename R, typename... A>
TestMethodShape Shape(F fn) {
    using CR = CTypeOf<R>;
    auto method = std::make_unique<TypedMethod<CR, CTypeOf<A>...>>();
    method->signature = &kSignatureTag<CR, CTypeOf<A>...>;
    method->call = [fn = std::move(fn)](HostObject self, CTypeOf<A>... c) mutable -> CR {
        if constexpr (std::is_void_v<R>) {
            if constexpr (WithSelf) fn(Self{self}, FromC<A>(c)...);
            else fn(FromC<A>(c)...);
        } else {
            if constexpr (WithSelf) return ToC<R>(fn(Self{self}, FromC<A>(c)...));
            else return ToC<R>(fn(FromC<A>(c)...));
        }
    };
    return {std::move(method), &Trampolines<CR, CTypeOf<A>...>::At, CType<std::decay_t<R>>::kind,
            {CType<std::decay_t<A>>::kind...}};
}

template <typename F, typename R, typename... A>
TestMethodShape ShapeOf(F fn, TypeList<A...>) {
    return Shape<false, F, R, A...>(std::move(fn));
}
template <typename F, typename R, typename... A>
TestMethodShape ShapeOf(F fn, TypeList<Self, A...>) {
    return Shape<true, F, R, A...>(std::move(fn));
}

template <typename F>
TestMethodShape MakeTestMethod(F fn) {
    using Traits = CallableTraits<std::decay_t<F>>;
    return ShapeOf<std::decay_t<F>, typename Traits::Result>(std::move(fn), typename Traits::Params{});
}

}  // namespace detail
}  // namespace standin
