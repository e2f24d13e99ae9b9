/*
 * Skips the length byte at text; a missing String or text gets a shared zero byte.
 */
#include "host_accessors.h"

namespace host {
namespace {
unsigned char emptyText[1] = {0};
}

unsigned char* StringBytes(HostString string) {
    return string != nullptr && string->text != nullptr ? string->text + 1 : emptyText;
}

}  // namespace host
