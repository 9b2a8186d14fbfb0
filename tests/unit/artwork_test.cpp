// The committed pictures, read as the files they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A file that can't be opened gives an empty vector, which the size checks in the tests then
// report.
std::vector<unsigned char> ReadArt(const std::string& name) {
  std::ifstream file(std::string(KEVALO_ART_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// Copies the bytes in host order, so the little-endian fields of these files read correctly on a
// little-endian host. memcpy allows offsets that aren't multiples of four, such as 10. at() checks
// the first byte only: the caller must know that the other three exist.
std::uint32_t U32(const std::vector<unsigned char>& b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, &b.at(at), 4);
  return v;
}
std::uint16_t U16(const std::vector<unsigned char>& b, std::size_t at) {
  std::uint16_t v = 0;
  std::memcpy(&v, &b.at(at), 2);
  return v;
}

// The 24-bit texture pictures: the file header, then the exact info header.
void ExpectTextureLayout(const std::vector<unsigned char>& file) {
  // 196650 is the 40-byte info header, 256 * 256 * 3 = 196608 bytes of texels and 2 bytes after
  // them. A failed ASSERT leaves only this function; the calling test goes on.
  ASSERT_EQ(file.size(), 14u + 196650u);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(U32(file, 10), 54u) << "texels right after the info header";
  // Header size, width and height, at offsets 14, 18 and 22.
  const std::uint32_t expected[] = {40, 256, 256};
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(U32(file, 14 + 4 * static_cast<std::size_t>(i)), expected[i]);
  EXPECT_EQ(U16(file, 26), 1) << "planes";
  EXPECT_EQ(U16(file, 28), 24) << "bits";
  EXPECT_EQ(U32(file, 30), 0u) << "BI_RGB";
  // The image size counts the two trailing bytes: 196608 + 2. They are checked to be zero at the
  // end.
  EXPECT_EQ(U32(file, 34), 196610u) << "image size";
  EXPECT_EQ(U32(file, 38), 3779u);
  EXPECT_EQ(U32(file, 42), 3779u);
  EXPECT_EQ(U32(file, 46), 0u) << "no colour table";
  EXPECT_EQ(U32(file, 50), 0u);
  EXPECT_EQ(file[file.size() - 2], 0);
  EXPECT_EQ(file[file.size() - 1], 0);
}

struct Rgb {
  int r, g, b;
};
// Rows count in file order, which is bottom-up for a positive height. A row is 256 * 3 = 768
// bytes, already a multiple of four, so it has no padding. Texels are stored blue, green, red:
// column 124 of row 30 starts at 54 + 23040 + 372 = 23466, and its red is at 23468.
Rgb Texel(const std::vector<unsigned char>& file, int col, int row) {
  const std::size_t at =
      54 + static_cast<std::size_t>(row) * 768 + static_cast<std::size_t>(col) * 3;
  return {file.at(at + 2), file.at(at + 1), file.at(at)};
}

TEST(Artwork, EmblemIsAFullColourPictureOnTheNearWhiteGround) {
  const auto file = ReadArt("emblem-107.bmp");
  ExpectTextureLayout(file);
  int ground = 0;
  int saturated = 0;
  for (int row = 0; row < 256; ++row) {
    for (int col = 0; col < 256; ++col) {
      const Rgb c = Texel(file, col, row);
      if (c.r == 255 && c.g == 252 && c.b == 252) ++ground;
      // The spread between the strongest and weakest channel is 0 for any gray, so only clearly
      // coloured texels count.
      if (std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) > 100) ++saturated;
    }
  }
  // The ground must cover 42 to 46 percent of the picture.
  EXPECT_NEAR(ground / 65536.0, 0.44, 0.02);
  EXPECT_GT(saturated, 65536 / 5) << "a full-colour emblem, not a gray one";
}

TEST(Artwork, StreakMatchesItsTableNumberForNumber) {
  const auto file = ReadArt("streak-114.bmp");
  ExpectTextureLayout(file);
  // Row ranges include both ends. Column 124 is lit in rows 30 to 235 and holds 255 in rows 32 to
  // 233, which leaves two ramp rows at either end.
  struct Column {
    int col, plateau, litFrom, litTo, plateauFrom, plateauTo;
  };
  const Column table[] = {
      {120, 39, 44, 221, 57, 208},  {121, 96, 36, 229, 44, 221},  {122, 159, 31, 234, 36, 229},
      {123, 216, 30, 235, 32, 233}, {124, 255, 30, 235, 32, 233}, {125, 216, 31, 234, 36, 229},
      {126, 159, 36, 229, 44, 221}, {127, 96, 44, 221, 57, 208},  {128, 39, 57, 208, 75, 189},
  };
  // First the whole picture: gray everywhere, and black outside the nine columns of the table.
  for (int row = 0; row < 256; ++row) {
    for (int col = 0; col < 256; ++col) {
      const Rgb c = Texel(file, col, row);
      ASSERT_TRUE(c.r == c.g && c.g == c.b) << "gray at " << col << "," << row;
      if (col < 120 || col > 128) {
        ASSERT_EQ(c.r, 0) << col << "," << row;
      }
    }
  }
  for (const Column& c : table) {
    for (int row = 0; row < 256; ++row) {
      const int v = Texel(file, c.col, row).r;
      const bool lit = row >= c.litFrom && row <= c.litTo;
      const bool plateau = row >= c.plateauFrom && row <= c.plateauTo;
      // Each row falls into one of three classes: black outside the lit range, the exact plateau
      // value, or a ramp strictly between the two.
      if (!lit) {
        EXPECT_EQ(v, 0) << c.col << "," << row;
      }
      if (plateau) {
        EXPECT_EQ(v, c.plateau) << c.col << "," << row;
      }
      if (lit && !plateau) {
        EXPECT_GT(v, 0) << c.col << "," << row;
        EXPECT_LT(v, c.plateau) << c.col << "," << row;
      }
    }
    // Ramps rise toward the plateau from either end.
    for (int row = c.litFrom; row < c.plateauFrom; ++row) {
      // The last comparison reaches the first plateau row, so the ramp must also end below the
      // plateau.
      EXPECT_LT(Texel(file, c.col, row).r, Texel(file, c.col, row + 1).r) << c.col << "," << row;
    }
    for (int row = c.litTo; row > c.plateauTo; --row) {
      EXPECT_LT(Texel(file, c.col, row).r, Texel(file, c.col, row - 1).r) << c.col << "," << row;
    }
  }
  // Column 124 peaks at 255 and the ramps that tell the picture apart.
  EXPECT_EQ(Texel(file, 124, 30).r, 129);
  EXPECT_EQ(Texel(file, 124, 31).r, 240);
  EXPECT_EQ(Texel(file, 124, 234).r, 240);
  EXPECT_EQ(Texel(file, 124, 235).r, 138);
  // Rows 31 to 35 are the whole lower ramp of column 122; its plateau of 159 begins at row 36.
  const int rise122[] = {6, 49, 82, 118, 148};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(Texel(file, 122, 31 + k).r, rise122[k]);
  EXPECT_EQ(Texel(file, 128, 57).r, 2);
  EXPECT_EQ(Texel(file, 128, 74).r, 37);
  // From 2 to 37 in 17 steps is 35 levels, about 2 a row, so single steps of 1 to 3 leave no jump.
  for (int row = 57; row < 74; ++row) {
    const int rise = Texel(file, 128, row + 1).r - Texel(file, 128, row).r;
    EXPECT_GE(rise, 1);
    EXPECT_LE(rise, 3);
  }
}

TEST(Artwork, DialogEmblemAndIconsHaveTheirSizesAndFormats) {
  const auto dialog = ReadArt("emblem-115.bmp");
  // 6764 is 40 of header, 256 * 4 = 1024 of palette and 5700 of pixels. A row of 75 one-byte
  // pixels is padded to 76, and 75 * 76 = 5700.
  ASSERT_EQ(dialog.size(), 14u + 6764u);
  EXPECT_EQ(U32(dialog, 10), 14u + 40u + 1024u);
  EXPECT_EQ(U32(dialog, 18), 75u);
  EXPECT_EQ(U32(dialog, 22), 75u);
  EXPECT_EQ(U16(dialog, 28), 8);
  EXPECT_EQ(U32(dialog, 30), 0u);
  EXPECT_EQ(U32(dialog, 34), 5700u);

  const auto icon = ReadArt("kevalo.ico");
  // The 6-byte directory header and two 16-byte entries must exist before they are read.
  ASSERT_GE(icon.size(), 6u + 32u);
  EXPECT_EQ(U16(icon, 0), 0);
  EXPECT_EQ(U16(icon, 2), 1) << "an icon file";
  ASSERT_EQ(U16(icon, 4), 2) << "two images";
  // A colour count of 0 stands for 256, which doesn't fit the entry's single byte. The sizes add
  // up as header, palette, pixels and mask: 40 + 64 + 512 + 128 = 744 and 40 + 1024 + 2304 + 384 =
  // 3752, with mask rows padded to four bytes.
  const struct {
    int size, colours, bits;
    std::uint32_t bytes;
  } images[] = {{32, 16, 4, 744}, {48, 0, 8, 3752}};
  // Tracks where the next image must begin, so the images follow one another without gaps: 38,
  // then 782, and 4534 as the end of the file.
  std::size_t total = 6 + 32;
  for (int i = 0; i < 2; ++i) {
    const std::size_t entry = 6 + 16 * static_cast<std::size_t>(i);
    EXPECT_EQ(icon[entry], images[i].size);
    EXPECT_EQ(icon[entry + 1], images[i].size);
    EXPECT_EQ(icon[entry + 2], images[i].colours);
    EXPECT_EQ(U16(icon, entry + 6), images[i].bits);
    EXPECT_EQ(U32(icon, entry + 8), images[i].bytes);
    const std::size_t offset = U32(icon, entry + 12);
    EXPECT_EQ(offset, total);
    EXPECT_EQ(U32(icon, offset + 4), static_cast<std::uint32_t>(images[i].size));
    EXPECT_EQ(U32(icon, offset + 8), static_cast<std::uint32_t>(images[i].size * 2)) << "with mask";
    EXPECT_EQ(U16(icon, offset + 14), images[i].bits);
    total += images[i].bytes;
  }
  EXPECT_EQ(icon.size(), total);
}

TEST(Artwork, OverlayFontHasADistinctGlyphForEveryPrintableCharacter) {
  const auto file = ReadArt("overlay-font.pgm");
  const std::string header = "P5\n128 128\n255\n";
  // The size is checked before the header is cut out, so the iterator range below stays inside the
  // file.
  ASSERT_EQ(file.size(), header.size() + 128u * 128u);
  ASSERT_EQ(std::string(file.begin(), file.begin() + static_cast<long>(header.size())), header);
  auto texel = [&](int x, int y) {
    return file.at(header.size() + static_cast<std::size_t>(y) * 128 + static_cast<std::size_t>(x));
  };
  // Each glyph: the top-left 5 x 9 of its 8 x 16 cell, and nothing else lit.
  std::vector<std::string> glyphs;
  for (int code = 0; code < 128; ++code) {
    std::string glyph;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 8; ++x) {
        // Sixteen cells fill a row of the sheet. Code 65 is in column 1 of row 4, so its cell
        // starts at x = 8, y = 64.
        const unsigned char v = texel((code % 16) * 8 + x, (code / 16) * 16 + y);
        ASSERT_TRUE(v == 0 || v == 255) << "character " << code << " at " << x << "," << y;
        if (x < 5 && y < 9) {
          glyph += v != 0 ? '#' : '.';
        } else {
          ASSERT_EQ(v, 0) << "character " << code << " spills over at " << x << "," << y;
        }
      }
    }
    // Codes 33 to 126, 94 glyphs. The space counts as not printable here, so its cell must be
    // blank like those of the control codes.
    const bool printable = code > ' ' && code < 127;
    EXPECT_EQ(glyph.find('#') != std::string::npos, printable) << "character " << code;
    if (printable) glyphs.push_back(glyph);
  }
  // Sorting brings equal glyphs next to each other, so comparing neighbours finds any pair.
  std::sort(glyphs.begin(), glyphs.end());
  EXPECT_EQ(std::adjacent_find(glyphs.begin(), glyphs.end()), glyphs.end()) << "two glyphs alike";
}

}  // namespace
