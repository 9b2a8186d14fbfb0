#include "render/texture_image.h"

#include <cstring>

#include "render/bitmap_source.h"

namespace {

bool NoContext() { return false; }

// Until a query is installed the answer is no, so destructors make no GL call.
GlContextQuery contextIsCurrent = NoContext;

struct DibHeader {
  std::uint32_t size;
  std::int32_t width;
  std::int32_t height;
  std::uint16_t planes;
  std::uint16_t bitCount;
  std::uint32_t compression;
};

// A power of two shares no bit with its predecessor: 64 & 63 is 0, but 96 & 95 is 64. Zero and
// negative sides fail first, which also turns away top-down bitmaps with their negative height.
bool IsPowerOfTwo(std::int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

// A picture the upload can take as it stands: 24-bit, uncompressed, bottom
// row first, power-of-two sides, and bytes for every row it will read.
bool IsUsablePicture(const BitmapData& bitmap, DibHeader& header) {
  if (bitmap.dib == nullptr || bitmap.size < 40) return false;
  std::memcpy(&header.size, bitmap.dib, 4);
  std::memcpy(&header.width, bitmap.dib + 4, 4);
  std::memcpy(&header.height, bitmap.dib + 8, 4);
  std::memcpy(&header.planes, bitmap.dib + 12, 2);
  std::memcpy(&header.bitCount, bitmap.dib + 14, 2);
  std::memcpy(&header.compression, bitmap.dib + 16, 4);
  constexpr std::int32_t kLargestSide = 8192;
  // Keeping header.size within bitmap.size stops the subtraction below from wrapping round. The
  // sides must match the reported ones because the upload takes its dimensions from `bitmap`, not
  // from the header.
  if (header.size < 40 || header.size > bitmap.size || header.bitCount != 24 ||
      header.compression != 0 || header.planes != 1 || !IsPowerOfTwo(header.width) ||
      !IsPowerOfTwo(header.height) || header.width > kLargestSide || header.height > kLargestSide ||
      header.width != bitmap.width || header.height != bitmap.height) {
    return false;
  }
  // Rows of 3-byte texels padded to 4 bytes: the default unpack alignment.
  const std::size_t stride = (static_cast<std::size_t>(header.width) * 3 + 3) & ~std::size_t{3};
  return bitmap.size - header.size >= stride * static_cast<std::size_t>(header.height);
}

}  // namespace

TextureImage::~TextureImage() {
  if (textureName != 0 && contextIsCurrent()) glDeleteTextures(1, &textureName);
}

void SetGlContextQuery(GlContextQuery query) {
  contextIsCurrent = query != nullptr ? query : NoContext;
}

int LoadBitmapTexture(TextureImage& image, unsigned short id) {
  image.loaded = 0;
  BitmapData bitmap;
  DibHeader header{};
  if (!FindBitmap(id, bitmap) || !IsUsablePicture(bitmap, header)) return 0;
  image.pixels = bitmap.dib;
  image.width = bitmap.width;
  image.height = bitmap.height;
  glGenTextures(1, &image.textureName);
  glBindTexture(GL_TEXTURE_2D, image.textureName);
  // Rows must follow one another as the size check assumed; leftover skips or a row length would
  // read elsewhere.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  // Straight from the bitmap bytes: blue-green-red as stored, bottom row
  // first, so the bottom-left pixel is texel (0, 0) and no copy is made.
  const unsigned char* texels = image.pixels + header.size;
  glTexImage2D(GL_TEXTURE_2D, 0, 3, image.width, image.height, 0, GL_BGR_EXT, GL_UNSIGNED_BYTE,
               texels);
  gluBuild2DMipmaps(GL_TEXTURE_2D, 3, image.width, image.height, GL_BGR_EXT, GL_UNSIGNED_BYTE,
                    texels);
  // Must follow both uploads, since they read the bitmap's own bytes.
  BitmapCopied(bitmap);
  image.loaded = 1;
  return 1;
}

void ApplyTextureParameters(const TextureImage& image, GLint wrapMode, bool acceleratedFormat) {
  glBindTexture(GL_TEXTURE_2D, image.textureName);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrapMode);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrapMode);
  // State of the texture environment, not of this texture: it holds for both.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  if (acceleratedFormat) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
  } else {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  }
}
