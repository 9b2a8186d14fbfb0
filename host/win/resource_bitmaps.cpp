// The pictures as the saver file carries them: bitmap resources of its own
// module, reached without a copy.
#include "render/bitmap_source.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

bool PlatformBitmapSource(unsigned short id, BitmapData& out) {
  HMODULE module = GetModuleHandleA(nullptr);
  // The bitmap object tells the picture's size as the platform reads it.
  HBITMAP bitmap = LoadBitmapA(module, MAKEINTRESOURCEA(id));
  if (bitmap == nullptr) return false;
  BITMAP description = {};
  GetObjectA(bitmap, sizeof description, &description);
  DeleteObject(bitmap);
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(2));  // RT_BITMAP
  if (found == nullptr) return false;
  HGLOBAL loaded = LoadResource(module, found);
  if (loaded == nullptr) return false;
  out.dib = static_cast<const unsigned char*>(LockResource(loaded));
  out.size = SizeofResource(module, found);
  out.width = description.bmWidth;
  out.height = description.bmHeight;
  return out.dib != nullptr;
}

// The resources are the module's mapped image: nothing to give back.
void PlatformBitmapCopied(const BitmapData&) {}
