// The colour levels of a palette for a pixel format that needs one.
#pragma once

// The 0-255 intensity of one colour component of palette entry `index`, for
// a component of `bits` bits at `shift` in the index: the component's level
// scaled so that its largest level maps to 255. A component of 0 bits is 0.
int PaletteComponent(int index, int shift, int bits);

// How many entries a palette for a format of `colorBits` colour bits holds:
// 2^colorBits for an indexed format of 1 to 8 bits, else 0 (no palette: a
// 16-bit count would wrap, and the shift is undefined past 30 bits).
int PaletteEntryCount(int colorBits);
