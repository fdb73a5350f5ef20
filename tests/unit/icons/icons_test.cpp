/*
 * Checks the built-in icon pixels and the icon files in the source tree. The embedded RGBA array
 * is probed at a few coordinates for transparent corners, white edges and the dark ring. The files
 * are read whole from QUARLO_SOURCE_DIR/icons, and their headers are decoded with be32 against the
 * PNG and icns layouts.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "icons/default_icon.h"

namespace {

// On a failed open the test is marked failed, but an empty vector is still returned, so callers
// assert a minimum size before indexing.
std::vector<std::uint8_t> icon_file(const std::string& name) {
  std::ifstream in(std::string(QUARLO_SOURCE_DIR) + "/icons/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

// Reads four bytes as a big-endian value, the byte order PNG and icns headers use; for example 00
// 00 01 00 gives 256.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Rows hold kDefaultIconSize pixels of four bytes each, so pixel (x, y) starts at byte (y * size +
// x) * 4. With 32 a side, (8, 15) starts at (15 * 32 + 8) * 4 = 1952.
std::array<std::uint8_t, 4> pixel(std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = icons::default_icon_rgba + (y * icons::kDefaultIconSize + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(DefaultIcon, IsTheEmblemOnAWhiteSquareWithTransparentCorners) {
  // 4096 bytes at four per pixel is 1024 pixels, a 32 by 32 square, checked at compile time.
  static_assert(sizeof icons::default_icon_rgba == 4096);
  const std::uint32_t last = icons::kDefaultIconSize - 1;
  for (auto [x, y] : {std::array{0u, 0u}, {last, 0u}, {0u, last}, {last, last}}) {
    EXPECT_EQ(pixel(x, y)[3], 0) << x << "," << y;
  }
  // The middle of the top and left edges lies on the white square.
  for (auto [x, y] : {std::array{16u, 1u}, {1u, 16u}}) {
    EXPECT_EQ(pixel(x, y), (std::array<std::uint8_t, 4>{255, 255, 255, 255})) << x << "," << y;
  }
  // The ring: opaque dark pixels left of the centre.
  const std::array<std::uint8_t, 4> ring = pixel(8, 15);
  EXPECT_EQ(ring[3], 255);
  EXPECT_LT(ring[0] + ring[1] + ring[2], 3 * 80);
}

TEST(IconFiles, IcnsContainerHoldsThe128AndThe256PixelPngs) {
  const std::vector<std::uint8_t> icns = icon_file("icon.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(std::memcmp(icns.data(), "icns", 4), 0);
  EXPECT_EQ(be32(icns.data() + 4), icns.size());
  std::vector<std::pair<std::string, std::uint32_t>> entries;  // type, PNG width
  // Walks the entries after the 8-byte file header. Each entry starts with a 4-byte type and a
  // 4-byte length that counts those 8 bytes, so adding length reaches the next entry.
  for (std::size_t at = 8; at + 8 <= icns.size();) {
    const std::uint32_t length = be32(icns.data() + at + 4);
    // An entry must hold its 8-byte header plus 24 bytes of PNG before the width at PNG offset 16
    // is read. Those 24 bytes are the signature, the IHDR length and type, and the width and
    // height.
    ASSERT_GE(length, 8u + 24u);
    ASSERT_LE(at + length, icns.size());
    const std::uint8_t* png = icns.data() + at + 8;
    EXPECT_EQ(std::memcmp(png, kPngSignature, 8), 0);
    entries.emplace_back(std::string(reinterpret_cast<const char*>(icns.data() + at), 4),
                         be32(png + 16));
    at += length;
  }
  EXPECT_EQ(entries,
            (std::vector<std::pair<std::string, std::uint32_t>>{{"ic07", 128}, {"ic08", 256}}));
}

TEST(IconFiles, PngFilesHaveTheirNamedSizesIn8BitRgba) {
  for (auto [name, size] :
       {std::pair{"32x32.png", 32u}, {"128x128.png", 128u}, {"128x128@2x.png", 256u}}) {
    const std::vector<std::uint8_t> png = icon_file(name);
    ASSERT_GE(png.size(), 33u) << name;
    EXPECT_EQ(std::memcmp(png.data(), kPngSignature, 8), 0) << name;
    EXPECT_EQ(be32(png.data() + 16), size) << name;  // IHDR width
    EXPECT_EQ(be32(png.data() + 20), size) << name;  // IHDR height
    EXPECT_EQ(png[24], 8) << name;                   // bit depth
    EXPECT_EQ(png[25], 6) << name;                   // colour type RGBA
  }
}

}  // namespace
