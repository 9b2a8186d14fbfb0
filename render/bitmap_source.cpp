/*
 * Routes bitmap lookups through one replaceable function pointer, and passes the copied notice on
 * only while the platform's own source is installed.
 */
#include "render/bitmap_source.h"

#include <cstdint>
#include <cstring>

namespace {

BitmapSource bitmapSource = PlatformBitmapSource;

}  // namespace

void SetBitmapSource(BitmapSource source) {
  bitmapSource = source != nullptr ? source : PlatformBitmapSource;
}

bool FindBitmap(unsigned short id, BitmapData& out) { return bitmapSource(id, out); }

void BitmapCopied(const BitmapData& bitmap) {
  if (bitmapSource == PlatformBitmapSource) PlatformBitmapCopied(bitmap);
}

bool ReadDibSize(const unsigned char* dib, std::size_t size, int& width, int& height) {
  // On failure both outputs keep their old values; memcpy reads the fields whatever the alignment
  // of `dib`.
  if (dib == nullptr || size < 40) return false;
  std::int32_t w = 0;
  std::int32_t h = 0;
  std::memcpy(&w, dib + 4, 4);
  std::memcpy(&h, dib + 8, 4);
  width = w;
  height = h;
  return true;
}
