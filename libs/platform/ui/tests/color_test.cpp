/*
 * Checks that Rgba8 converts between colours and their hex text, with an optional alpha pair, and
 * that a ColorPair picks one of its two colours by scheme.
 */
#include <gtest/gtest.h>

#include "qv_platform/ui/color.hpp"

namespace {

using qv_platform::ui::ColorPair;
using qv_platform::ui::Rgba8;
using qv_platform::ui::UiError;
using namespace qv_platform::ui::color_literals;

TEST(Rgba8, ParsesBothFormsAndWritesThemBack) {
  EXPECT_EQ(Rgba8::parse("#1B1B1E"), (Rgba8{0x1B, 0x1B, 0x1E, 0xFF}));
  EXPECT_EQ(Rgba8::parse("#FFFFFF0D"), (Rgba8{0xFF, 0xFF, 0xFF, 0x0D}));
  EXPECT_EQ(Rgba8::parse("#8b9bff21"), (Rgba8{0x8B, 0x9B, 0xFF, 0x21}));
  EXPECT_EQ(Rgba8::parse("#1B1B1E")->to_string(), "#1B1B1E");
  EXPECT_EQ(Rgba8::parse("#8b9bff21")->to_string(), "#8B9BFF21");
  // Full alpha is left out when writing, so this eight-digit form comes back with six digits.
  EXPECT_EQ(Rgba8::parse("#000000FF")->to_string(), "#000000");
}

TEST(Rgba8, RefusesOtherTextNamingIt) {
  // The cases are wrong digit counts (5, 7, 0 and 9), a missing hash sign, a digit that is not
  // hexadecimal and empty text.
  for (const char* text : {"#12345", "#1234567", "1B1B1E", "#1B1B1G", "", "#", "#1B1B1E0D0"}) {
    const auto parsed = Rgba8::parse(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error().kind, UiError::Kind::invalid_value);
  }
  EXPECT_EQ(Rgba8::parse("#12345").error().message,
            "invalid colour \"#12345\": expected #RRGGBB or #RRGGBBAA");
}

TEST(ColorPair, PicksBySchemeAndLiteralsAreCheckedAtCompileTime) {
  constexpr ColorPair kHairline{"#FFFFFF17"_rgba, "#00000014"_rgba};
  // pick(true) gives the first colour of the pair. As a static_assert, a literal that fails to
  // parse stops the build.
  static_assert(kHairline.pick(true) == Rgba8{0xFF, 0xFF, 0xFF, 0x17});
  EXPECT_EQ(kHairline.pick(false), (Rgba8{0, 0, 0, 0x14}));
}

}  // namespace
