// A picture-backed, mipmapped texture, held for the life of the process.
#pragma once

#include <cstdint>

#include "render/gl_headers.h"

struct TextureImage {
  const unsigned char* pixels = nullptr;  // the bitmap's bytes, as found; not ours to free
  std::int32_t loaded = 0;
  GLuint textureName = 0;  // 0: none
  std::int32_t width = 0;
  std::int32_t height = 0;

  TextureImage() = default;
  TextureImage(const TextureImage&) = delete;
  TextureImage& operator=(const TextureImage&) = delete;
  // Deletes the texture name, but only while a GL context is current: at
  // process exit the host has usually deleted its context already.
  ~TextureImage();
};

// Uploads bitmap `id` as a mipmapped texture and leaves it bound. Returns 1,
// or 0 with the record untouched but `loaded` cleared, when the bitmap is
// missing or is not a 24-bit uncompressed picture with power-of-two sides.
int LoadBitmapTexture(TextureImage& image, unsigned short id);

// Sets the wrap mode (GL_REPEAT or GL_CLAMP), the filters and GL_MODULATE.
// Without acceleration the filters are GL_NEAREST and the mipmaps go unused.
void ApplyTextureParameters(const TextureImage& image, GLint wrapMode, bool acceleratedFormat);

// Tells the textures whether a GL context is current on this thread. The
// host supplies it; until then no texture is deleted at destruction.
using GlContextQuery = bool (*)();
void SetGlContextQuery(GlContextQuery query);
