// Reuse of the program's own String.
#include "refillable_string.h"

namespace streamhost {

const standin::StringRef& RefillableString::Fresh(int32_t size) {
    const bool reusable = !string_.IsNull() && string_.RefCount() == 1 && size > 0 &&
                          string_.Capacity() >= static_cast<uint32_t>(size);
    if (!reusable) string_ = host_.NewStringOfSize(size);
    return string_;
}

}  // namespace streamhost
