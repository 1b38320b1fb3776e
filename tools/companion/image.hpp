// Raster pictures: an RGB image with the few drawing operations the maps need, a built-in
// 5 x 7 bitmap font, and PNG encoding.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "companion/colormap.hpp"
#include "companion/ipf_key.hpp"

namespace pelorin {

constexpr Rgb8 kBlack{0, 0, 0};
constexpr Rgb8 kWhite{255, 255, 255};

// 8-bit channels of a colour from 0 to 1 (rounded to the nearest).
Rgb8 to_rgb8(const Rgb& c);

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // rows from the top, red green blue per pixel

  Image() = default;
  Image(int w, int h, Rgb8 background);
  // Points outside the image are left out.
  void set(int x, int y, Rgb8 c);
  Rgb8 at(int x, int y) const;
  void fill(int x, int y, int w, int h, Rgb8 c);
  // `other` with its top left corner at (x, y).
  void paste(const Image& other, int x, int y);
};

// A line one pixel wide from (x0, y0) to (x1, y1), pixel centres at whole numbers.
void draw_line(Image& image, double x0, double y0, double x1, double y1, Rgb8 c);
// A circle's outline and a filled disk about (cx, cy).
void draw_circle(Image& image, double cx, double cy, double r, Rgb8 c);
void fill_disk(Image& image, double cx, double cy, double r, Rgb8 c);

// Text in the built-in font, each font pixel `scale` pixels wide, its top left at (x, y);
// characters the font lacks show as '?'. Lines are kTextHeight * scale high.
constexpr int kGlyphWidth = 5, kGlyphHeight = 7, kTextAdvance = 6, kTextHeight = 10;
int text_width(const std::string& text, int scale);
void draw_text(Image& image, int x, int y, const std::string& text, Rgb8 c, int scale);

// Miller indices as crystallographers write them, a bar over each negative index; the
// indices are separated by blanks when one of them has more than one digit. The bars lie
// in the two font rows above (x, y + 2 * scale).
int indices_width(const std::vector<int>& indices, int scale);
void draw_indices(Image& image, int x, int y, const std::vector<int>& indices, Rgb8 c, int scale);

// A vertical colour bar in viridis, `height` pixels of colour from `low` (bottom) to `high`
// (top), the title above it and values beside it: the ends and the middle, or with `whole`
// one band per whole number from low to high, each labelled while they are few.
Image colour_bar(const std::string& title, double low, double high, bool whole, int height);

// The image as PNG (no time or other varying chunk: the same image gives the same bytes).
// False when the image is empty, the encoder fails or the build has no PNG writer; the
// stream's own state tells whether the writing failed.
bool write_png(const Image& image, std::ostream& out);
// Whether the build has the PNG writer (stb's image writer, Debian package libstb-dev).
bool png_available();

// The font's glyph rows (5 bits each, the leftmost pixel in bit 4) for a character, or
// nullptr when the font lacks it.
const std::uint8_t* glyph(char c);

}  // namespace pelorin
