#include "platform/Secret.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <string.h>
#endif

namespace voz {

void WipeBytes(void* data, std::size_t size) {
    if (data != nullptr && size > 0) {
#if defined(_WIN32)
        ::SecureZeroMemory(data, size);
#else
        ::explicit_bzero(data, size);
#endif
    }
}

void WipeString(std::string& text) {
    // Everything the buffer holds, also what an earlier, longer content left past the end.
    text.resize(text.capacity());
    WipeBytes(text.data(), text.size());
    text.clear();
}

}  // namespace voz
