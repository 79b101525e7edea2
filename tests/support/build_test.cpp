/*
 * Passes only when support::buildName links and returns "leakage-service".
 */
#include <gtest/gtest.h>

namespace support { const char* buildName(); }

TEST(Build, LinksTheSupportLibrary) { EXPECT_STREQ(support::buildName(), "leakage-service"); }
