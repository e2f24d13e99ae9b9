// The library's callback table, the resolver it was entered with and the
// version query that every registration step makes.
#include "host_callbacks.h"

namespace host {

HostCallbacks callbacks{};

Routine Resolve(const char* name) {
    return callbacks.resolver != nullptr ? callbacks.resolver(name) : nullptr;
}

double HostVersion() {
    GetRBVersionFn* version = ResolveLazily(callbacks.getRBVersion, "REALGetRBVersion");
    return version != nullptr ? version() : 0.0;
}

}  // namespace host
