/*
 * Checks one English table entry, so headers and linking are exercised.
 */
#include <gtest/gtest.h>
#include "screen/bidi.hpp"
#include "screen/ui_text_data.hpp"
TEST(Smoke, Builds) { EXPECT_STREQ(kvgui_text_english[453], "Yes"); }
