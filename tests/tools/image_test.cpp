// The pictures' raster: the built-in font and PNG bytes that read back and repeat.
#include "companion/image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <sstream>
#include <string>

#include "support/png.hpp"

namespace pelorin {
namespace {

// Every printable character has a glyph of its own (a slip in the table shows as two equal
// glyphs or an empty one); characters outside the font are drawn as '?'.
TEST(Image, FontHasADistinctGlyphPerCharacter) {
  std::set<std::array<std::uint8_t, kGlyphHeight>> seen;
  for (char c = ' '; c <= '~'; ++c) {
    const std::uint8_t* g = glyph(c);
    ASSERT_NE(g, nullptr) << c;
    std::array<std::uint8_t, kGlyphHeight> rows{};
    std::copy(g, g + kGlyphHeight, rows.begin());
    EXPECT_TRUE(seen.insert(rows).second) << "the glyph of '" << c << "' repeats another";
    EXPECT_EQ(c == ' ', std::all_of(rows.begin(), rows.end(), [](auto r) { return r == 0; })) << c;
  }
  Image a(12, 10, kWhite), b(12, 10, kWhite);
  draw_text(a, 0, 0, "\x7f", kBlack, 1);
  draw_text(b, 0, 0, "?", kBlack, 1);
  EXPECT_EQ(a.pixels, b.pixels);
}

// The PNG reads back to the same pixels, and the same image gives the same bytes.
TEST(Image, PngReadsBackAndRepeatsItsBytes) {
  Image image(7, 5, kWhite);
  image.fill(1, 1, 3, 2, {200, 30, 7});
  image.set(6, 4, {1, 2, 3});
  draw_line(image, 0, 4, 6, 0, kBlack);
  std::ostringstream first, second;
  ASSERT_TRUE(write_png(image, first));
  ASSERT_TRUE(write_png(image, second));
  EXPECT_EQ(first.str(), second.str());
  const Image back = testing_support::decode_png(first.str());
  EXPECT_EQ(back.width, 7);
  EXPECT_EQ(back.height, 5);
  EXPECT_EQ(back.pixels, image.pixels);
  std::ostringstream none;
  EXPECT_FALSE(write_png(Image(), none)) << "an empty image";
}

}  // namespace
}  // namespace pelorin
