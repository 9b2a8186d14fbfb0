// Where the saver's pictures come from: Windows resources on Windows, bytes
// compiled into the program elsewhere. A seam, so tests can hand in their own.
#pragma once

#include <cstddef>

// One device-independent bitmap, without a file header: the 40-byte info
// header, then the texels. Width and height as the platform reports them.
struct BitmapData {
  const unsigned char* dib = nullptr;
  std::size_t size = 0;
  int width = 0;
  int height = 0;
};

// Fills `out` and returns true when a bitmap with this id exists.
using BitmapSource = bool (*)(unsigned short id, BitmapData& out);

// The platform's own source, defined by the build for each platform.
bool PlatformBitmapSource(unsigned short id, BitmapData& out);

// The platform's own: a bitmap it gave out has been copied into the
// driver's storage, and its bytes need not stay in memory.
void PlatformBitmapCopied(const BitmapData& bitmap);

// Installs a source; nullptr restores the platform's.
void SetBitmapSource(BitmapSource source);

bool FindBitmap(unsigned short id, BitmapData& out);

// Once a bitmap found here has been copied to where it is drawn from: the
// platform's own may then leave memory; a source a test installed keeps its
// bytes as they are.
void BitmapCopied(const BitmapData& bitmap);

// Width and height read from a bitmap's info header; false when the bytes
// are too few to hold one.
bool ReadDibSize(const unsigned char* dib, std::size_t size, int& width, int& height);
