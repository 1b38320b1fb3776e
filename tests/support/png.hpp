// Reading a PNG back into pixels (stb's image reader), to check the pictures the tools write.
#pragma once

#include <string>

#include "companion/image.hpp"

// A private copy in each test file that reads PNG: its functions are static.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

namespace pelorin::testing_support {

// The RGB pixels of PNG bytes; an empty image when they do not decode.
inline Image decode_png(const std::string& bytes) {
  int w = 0, h = 0, channels = 0;
  unsigned char* data = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                              static_cast<int>(bytes.size()), &w, &h, &channels, 3);
  Image image;
  if (!data) return image;
  image.width = w;
  image.height = h;
  image.pixels.assign(data, data + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
  stbi_image_free(data);
  return image;
}

}  // namespace pelorin::testing_support
