// Building the exact C function type of a routine from the kinds of its
// declared arguments and result, and calling it. Each combination of up to
// three argument kinds and one result kind is its own instantiation, so the
// routine is always called through a pointer of its true type.
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "host_state.h"

namespace standin {
namespace {

// Picks the RawValue field that matches the C parameter type Expand chose for a declared kind. The
// static_assert stops any fifth type at compile time, so the kinds and the fields cannot drift
// apart.
template <typename T>
T Extract(const RawValue& value) {
    if constexpr (std::is_same_v<T, int32_t>) {
        return value.integer;
    } else if constexpr (std::is_same_v<T, bool>) {
        return value.boolean;
    } else if constexpr (std::is_same_v<T, HostString>) {
        return value.string;
    } else {
        static_assert(std::is_same_v<T, HostObject>);
        return value.object;
    }
}

// The reverse of Extract for a result: it also sets kind, so the caller can tell which field holds
// the value. Void results never come here, because CallExact returns a default RawValue whose kind
// is None.
template <typename T>
RawValue Wrap(T result) {
    RawValue value;
    if constexpr (std::is_same_v<T, int32_t>) {
        value.kind = TypeKind::Integer;
        value.integer = result;
    } else if constexpr (std::is_same_v<T, bool>) {
        value.kind = TypeKind::Boolean;
        value.boolean = result;
    } else if constexpr (std::is_same_v<T, HostString>) {
        value.kind = TypeKind::String;
        value.string = result;
    } else {
        static_assert(std::is_same_v<T, HostObject>);
        value.kind = TypeKind::Object;
        value.object = result;
    }
    return value;
}

// Casts the routine to R(*)(HostObject, Cs...) and pairs each Cs with arguments[I]. For example,
// Cs = int32_t, HostString makes the call function(self, arguments[0].integer,
// arguments[1].string).
template <typename R, typename... Cs, std::size_t... I>
RawValue CallExact(Routine routine, HostObject self, const RawValue* arguments, std::index_sequence<I...>) {
    auto* function = reinterpret_cast<R (*)(HostObject, Cs...)>(routine);
    if constexpr (std::is_void_v<R>) {
        function(self, Extract<Cs>(arguments[I])...);
        return RawValue{};
    } else {
        return Wrap<R>(function(self, Extract<Cs>(arguments[I])...));
    }
}

// Adds one C type per declared kind until Cs is as long as kinds. For example, kinds {Boolean,
// Object} with R = int32_t goes Expand<int32_t>, then <int32_t, bool>, then <int32_t, bool,
// HostObject>; there known is 2, which equals the size, so it calls.
template <typename R, typename... Cs>
RawValue Expand(Routine routine, HostObject self, const std::vector<TypeKind>& kinds, const RawValue* arguments) {
    constexpr std::size_t known = sizeof...(Cs);
    if (known == kinds.size()) {
        return CallExact<R, Cs...>(routine, self, arguments, std::index_sequence_for<Cs...>{});
    }
    // The constexpr bound ends the template recursion at three types. Without it, instantiation
    // would never stop. InvokeRoutine has already refused more than three parameters.
    if constexpr (known < kMaxCallArguments) {
        switch (kinds[known]) {
            case TypeKind::Integer: return Expand<R, Cs..., int32_t>(routine, self, kinds, arguments);
            case TypeKind::Boolean: return Expand<R, Cs..., bool>(routine, self, kinds, arguments);
            case TypeKind::String: return Expand<R, Cs..., HostString>(routine, self, kinds, arguments);
            case TypeKind::Object: return Expand<R, Cs..., HostObject>(routine, self, kinds, arguments);
            case TypeKind::None:
            case TypeKind::Unsupported: break;
        }
    }
    // Reached for a None or Unsupported argument kind.
    throw std::logic_error("this host cannot pass these argument types");
}

}  // namespace

RawValue InvokeRoutine(Routine routine, HostObject self, TypeKind result, const std::vector<TypeKind>& parameters,
                       const std::vector<RawValue>& arguments) {
    if (routine == nullptr) throw std::logic_error("the method has no routine");
    // CallExact reads arguments by the position of each parameter, so the two lists must pair one
    // to one.
    if (parameters.size() > kMaxCallArguments || arguments.size() != parameters.size()) {
        throw std::logic_error("this host passes at most three arguments");
    }
    switch (result) {
        // A None result means the routine returns void.
        case TypeKind::None: return Expand<void>(routine, self, parameters, arguments.data());
        case TypeKind::Integer: return Expand<int32_t>(routine, self, parameters, arguments.data());
        case TypeKind::Boolean: return Expand<bool>(routine, self, parameters, arguments.data());
        case TypeKind::String: return Expand<HostString>(routine, self, parameters, arguments.data());
        case TypeKind::Object: return Expand<HostObject>(routine, self, parameters, arguments.data());
        case TypeKind::Unsupported: break;
    }
    throw std::logic_error("this host cannot take this result type");
}

}  // namespace standin
