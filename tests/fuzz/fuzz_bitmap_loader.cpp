// The bitmap loader on any bytes a bitmap resource could hold, with a stub
// GL in place of the driver that reads every byte an upload would read, so
// the sanitizers see an over-read the moment the loader lets one through.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "render/bitmap_source.h"
#include "render/texture_image.h"

namespace {

std::vector<unsigned char> bitmapBytes;
volatile unsigned touched = 0;

bool FuzzedBitmap(unsigned short, BitmapData& out) {
  out.dib = bitmapBytes.data();
  out.size = bitmapBytes.size();
  return ReadDibSize(out.dib, out.size, out.width, out.height);
}

// What an upload of `width` x `height` blue-green-red texels in rows padded
// to four bytes reads.
void ReadTexels(int width, int height, const void* texels) {
  if (width <= 0 || height <= 0) return;
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  const auto* bytes = static_cast<const unsigned char*>(texels);
  unsigned sum = 0;
  for (std::size_t row = 0; row < static_cast<std::size_t>(height); ++row) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * 3; ++i)
      sum += bytes[row * stride + i];
  }
  touched = touched + sum;
}

}  // namespace

// No pictures of the program's own: the fuzzer hands in every one.
bool PlatformBitmapSource(unsigned short, BitmapData&) { return false; }
void PlatformBitmapCopied(const BitmapData&) {}

extern "C" {
void glGenTextures(GLsizei n, GLuint* names) {
  for (GLsizei i = 0; i < n; ++i) names[i] = 1;
}
void glBindTexture(GLenum, GLuint) {}
void glPixelStorei(GLenum, GLint) {}
void glTexParameteri(GLenum, GLenum, GLint) {}
void glTexEnvi(GLenum, GLenum, GLint) {}
void glDeleteTextures(GLsizei, const GLuint*) {}
void glTexImage2D(GLenum, GLint, GLint, GLsizei width, GLsizei height, GLint, GLenum, GLenum,
                  const void* texels) {
  ReadTexels(width, height, texels);
}
GLint gluBuild2DMipmaps(GLenum, GLint, GLsizei width, GLsizei height, GLenum, GLenum,
                        const void* texels) {
  ReadTexels(width, height, texels);
  return 0;
}

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A heap copy of exactly the input: one byte past it is an over-read.
  bitmapBytes.assign(data, data + size);
  bitmapBytes.shrink_to_fit();
  SetBitmapSource(FuzzedBitmap);
  TextureImage image;
  LoadBitmapTexture(image, 107);
  image.textureName = 0;
  return 0;
}
}
