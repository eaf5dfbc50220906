#include "platform/Secret.h"

#include <string.h>

namespace voz {

void WipeBytes(void* data, std::size_t size) {
    if (data != nullptr && size > 0) {
        ::explicit_bzero(data, size);
    }
}

void WipeString(std::string& text) {
    // Everything the buffer holds, also what an earlier, longer content left past the end.
    text.resize(text.capacity());
    WipeBytes(text.data(), text.size());
    text.clear();
}

}  // namespace voz
