// Writes frames as PNG files.
#pragma once

#include <functional>
#include <string>

// Fills `rows` rows of 8-bit RGB, top row first, from row `top` down (0 is
// the top of the picture); false to give up the file.
using PngRowBands = std::function<bool(int top, int rows, unsigned char* rgb)>;

// Writes a `width` x `height` picture to `path`, taking its rows a band of
// `bandRows` at a time from `readBand`, so that memory stays at one band.
// The file appears under its name only when complete: it is written beside
// it and renamed, and the partial file is removed on any failure.
bool WritePngFile(const std::string& path, int width, int height, int bandRows,
                  const PngRowBands& readBand, std::string& error);

// The name a file is written under until it is complete.
std::string PartialPathOf(const std::string& path);
