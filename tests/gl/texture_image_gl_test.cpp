/*
 * Checks how a stored bitmap becomes a GL texture: the upload, the sampling parameters, the
 * refusal of unusable pictures and the release of the texture name. Pictures come from the
 * program's own bitmaps or from a fake source that hands out DIBs built by MakeDib. The bitmap
 * source and the context query are hooks that outlast a test, so a test sets them before the load
 * or destruction they affect, and TearDown puts both back.
 */
#include <cstring>
#include <vector>

#include "render/bitmap_source.h"
#include "render/texture_image.h"
#include "resources/resource_ids.h"
#include "tests/gl/gl_surface_fixture.h"

namespace {

class TextureImageTest : public GlSurfaceTest {
 protected:
  void TearDown() override {
    SetBitmapSource(nullptr);
    SetGlContextQuery(nullptr);
    GlSurfaceTest::TearDown();
  }
};

// Reads from whichever texture is bound, so the caller must first bind the one it means.
GLint TexParameter(GLenum name) {
  GLint value = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
  return value;
}

GLint LevelWidth(int level) {
  GLint width = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &width);
  return width;
}

TEST_F(TextureImageTest, UploadsTheBitmapAsStoredWithAFullMipmapChain) {
  BitmapData bitmap;
  ASSERT_TRUE(FindBitmap(IDB_TILE_EMBLEM, bitmap));
  TextureImage image;
  ASSERT_EQ(LoadBitmapTexture(image, IDB_TILE_EMBLEM), 1);
  EXPECT_EQ(image.loaded, 1);
  EXPECT_NE(image.textureName, 0u);
  // The record points at the bitmap's own bytes, header included, rather than at a copy, so those
  // bytes must outlive any use of the pointer.
  EXPECT_EQ(image.pixels, bitmap.dib);
  EXPECT_EQ(image.width, 256);
  EXPECT_EQ(image.height, 256);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), image.textureName) << "stays bound";

  std::vector<unsigned char> level0(256 * 256 * 3);
  // Rows are 768 bytes, already a multiple of 4, so this alignment adds no padding and the buffer
  // size is exact. Reading as BGR matches the DIB's byte order, which lets memcmp compare the two
  // directly.
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_BGR_EXT, GL_UNSIGNED_BYTE, level0.data());
  const unsigned char* texels = bitmap.dib + 40;
  EXPECT_EQ(std::memcmp(level0.data(), texels, level0.size()), 0);
  // The first stored pixel, the picture's bottom-left, is texel (0, 0).
  EXPECT_EQ(level0[0], texels[0]);
  EXPECT_EQ(level0[2], texels[2]);
  // 256 halves down to 1 at level 8, so nine levels make the chain complete.
  for (int level = 0; level <= 8; ++level) EXPECT_EQ(LevelWidth(level), 256 >> level) << level;
}

TEST_F(TextureImageTest, ParametersFollowTheWrapModeAndAcceleration) {
  const struct {
    GLint wrap;
    bool accelerated;
    GLint mag, min;
  } cases[] = {
      {GL_REPEAT, true, GL_LINEAR, GL_LINEAR_MIPMAP_NEAREST},
      {GL_CLAMP, true, GL_LINEAR, GL_LINEAR_MIPMAP_NEAREST},
      {GL_REPEAT, false, GL_NEAREST, GL_NEAREST},
      {GL_CLAMP, false, GL_NEAREST, GL_NEAREST},
  };
  for (const auto& c : cases) {
    TextureImage image;
    ASSERT_EQ(LoadBitmapTexture(image, IDB_RING_STREAK), 1);
    // The environment mode and the binding are first set to something else, so the checks pass
    // only if ApplyTextureParameters sets both itself.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBindTexture(GL_TEXTURE_2D, 0);
    ApplyTextureParameters(image, c.wrap, c.accelerated);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), image.textureName);
    EXPECT_EQ(TexParameter(GL_TEXTURE_WRAP_S), c.wrap);
    EXPECT_EQ(TexParameter(GL_TEXTURE_WRAP_T), c.wrap);
    EXPECT_EQ(TexParameter(GL_TEXTURE_MAG_FILTER), c.mag);
    EXPECT_EQ(TexParameter(GL_TEXTURE_MIN_FILTER), c.min);
    GLint env = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
    EXPECT_EQ(env, GL_MODULATE);
  }
}

// A picture to hand in through the bitmap source: a DIB header and texels.
struct FakeBitmap {
  std::vector<unsigned char> bytes;
  int width = 0;
  int height = 0;
};
// At file scope because FakeSource is a plain function. The pointer it hands out reaches into
// these bytes and may dangle once this is reassigned, so an image loaded from it should be gone by
// then.
FakeBitmap fake;

bool FakeSource(unsigned short id, BitmapData& out) {
  if (id != 500) return false;
  out.dib = fake.bytes.data();
  out.size = fake.bytes.size();
  out.width = fake.width;
  out.height = fake.height;
  return true;
}

FakeBitmap MakeDib(std::int32_t width, std::int32_t height, std::uint16_t bits,
                   std::uint32_t compression) {
  FakeBitmap b;
  // Rows are padded to 4 bytes: width 16 gives 48, and width 5 would give 16 rather than 15. A
  // 16x16 picture comes to 40 + 768 + 2 = 810 bytes.
  const std::size_t stride = (static_cast<std::size_t>(width < 0 ? 0 : width) * 3 + 3) & ~3u;
  b.bytes.assign(40 + stride * static_cast<std::size_t>(height < 0 ? -height : height) + 2, 0x80);
  const std::uint32_t headerSize = 40;
  const std::uint16_t planes = 1;
  std::memcpy(&b.bytes[0], &headerSize, 4);
  std::memcpy(&b.bytes[4], &width, 4);
  std::memcpy(&b.bytes[8], &height, 4);
  std::memcpy(&b.bytes[12], &planes, 2);
  std::memcpy(&b.bytes[14], &bits, 2);
  std::memcpy(&b.bytes[16], &compression, 4);
  b.width = width;
  b.height = height;
  return b;
}

TEST_F(TextureImageTest, AFailedLoadLeavesTheRecordAndMakesNoName) {
  SetBitmapSource(FakeSource);
  fake = MakeDib(16, 16, 24, 0);
  {
    TextureImage good;
    EXPECT_EQ(LoadBitmapTexture(good, 500), 1) << "the fake itself is a usable picture";
  }
  FakeBitmap truncated = MakeDib(16, 16, 24, 0);
  // One row short: 760 bytes, where the header and 16 rows need 808.
  truncated.bytes.resize(40 + 48 * 15);
  FakeBitmap headerPastTheEnd = MakeDib(16, 16, 24, 0);
  // The header size now reads 255 on a little-endian machine, and 255 + 768 texel bytes exceed the
  // 810 present.
  headerPastTheEnd.bytes[0] = 0xff;
  FakeBitmap reportedOtherSize = MakeDib(16, 16, 24, 0);
  reportedOtherSize.width = 32;
  const struct {
    const char* what;
    FakeBitmap bitmap;
    unsigned short id;
  } cases[] = {
      {"no bitmap with that id", MakeDib(16, 16, 24, 0), 501},
      {"8-bit", MakeDib(16, 16, 8, 0), 500},
      {"32-bit", MakeDib(16, 16, 32, 0), 500},
      {"compressed", MakeDib(16, 16, 24, 1), 500},
      {"sides not a power of two", MakeDib(24, 16, 24, 0), 500},
      {"top-down rows", MakeDib(16, -16, 24, 0), 500},
      {"zero width", MakeDib(0, 16, 24, 0), 500},
      {"too few texel bytes", truncated, 500},
      {"header larger than the bitmap", headerPastTheEnd, 500},
      {"size reported unlike the header", reportedOtherSize, 500},
  };
  for (const auto& c : cases) {
    fake = c.bitmap;
    TextureImage image;
    static const unsigned char earlier[4] = {};
    // These values stand for an earlier load: a refusal must clear the loaded flag yet leave the
    // pointer and the size alone.
    image.pixels = earlier;
    image.loaded = 1;
    image.width = 7;
    image.height = 9;
    // Mesa hands out names in rising order: one generated by the load would
    // show as a gap between these two.
    GLuint before = 0;
    GLuint after = 0;
    glGenTextures(1, &before);
    EXPECT_EQ(LoadBitmapTexture(image, c.id), 0) << c.what;
    EXPECT_EQ(image.loaded, 0) << c.what;
    EXPECT_EQ(image.textureName, 0u) << c.what;
    EXPECT_EQ(image.pixels, earlier) << c.what;
    EXPECT_EQ(image.width, 7) << c.what;
    EXPECT_EQ(image.height, 9) << c.what;
    glGenTextures(1, &after);
    EXPECT_EQ(after, before + 1) << c.what;
  }
}

bool ContextCurrent() { return EglContextIsCurrent(); }
bool ContextGone() { return false; }

TEST_F(TextureImageTest, DestructionDeletesTheNameOnlyWhileAContextIsCurrent) {
  GLuint deleted = 0;
  GLuint kept = 0;
  // The query must be in place before the scope below ends, because the image's destructor runs
  // there.
  SetGlContextQuery(ContextCurrent);
  {
    TextureImage image;
    ASSERT_EQ(LoadBitmapTexture(image, IDB_RING_STREAK), 1);
    // Copied out because the image no longer exists when the name is checked.
    deleted = image.textureName;
  }
  EXPECT_FALSE(glIsTexture(deleted));
  SetGlContextQuery(ContextGone);
  {
    TextureImage image;
    ASSERT_EQ(LoadBitmapTexture(image, IDB_RING_STREAK), 1);
    kept = image.textureName;
  }
  EXPECT_TRUE(glIsTexture(kept)) << "no GL call is made when the host says no context is current";
}

}  // namespace
