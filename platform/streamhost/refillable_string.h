// A String that the program fills with bytes of its own, read straight into
// the String's text, and hands to a plug-in: one allocation for the whole run
// rather than one String and one copy per piece.
#pragma once

#include <cstdint>

#include "standin/host.h"

namespace streamhost {

class RefillableString {
public:
    explicit RefillableString(standin::Host& host) : host_(host) {}

    // A String with room for `size` bytes that no one else holds, for the
    // caller to fill through Data() and SetLength(). The one from before is
    // filled again unless a plug-in kept a reference to it, whose bytes must
    // then stay as they were, or it is too small; else a new one is made.
    // Null when `size` is 0 or less.
    const standin::StringRef& Fresh(int32_t size);

private:
    standin::Host& host_;
    standin::StringRef string_;
};

}  // namespace streamhost
