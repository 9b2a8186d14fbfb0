#include "host/win/palette_levels.h"

int PaletteComponent(int index, int shift, int bits) {
  if (bits <= 0) return 0;
  const int max = (1 << bits) - 1;
  const int level = (index >> shift) & max;
  // In floating point and truncated, so that max maps to exactly 255.
  return static_cast<int>(static_cast<double>(level) * 255.0 / static_cast<double>(max));
}

int PaletteEntryCount(int colorBits) {
  return colorBits >= 1 && colorBits <= 8 ? 1 << colorBits : 0;
}
