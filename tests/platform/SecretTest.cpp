#include "platform/Secret.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WipeString, ZeroesTheWholeBufferAndEmptiesTheText) {
    std::string secret(100, 's');
    secret.resize(10);  // the buffer still holds the 90 bytes past the end
    const std::size_t capacity = secret.capacity();
    voz::WipeString(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(secret.capacity(), capacity) << "wiped in place, not freed unwiped";
    secret.resize(capacity);  // look at what the buffer holds now
    EXPECT_EQ(secret, std::string(capacity, '\0'));
}

}  // namespace
