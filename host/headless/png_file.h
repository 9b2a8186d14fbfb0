// Writes frames as PNG files.
#pragma once

#include <string>
#include <vector>

// Writes 8-bit RGB rows, top row first, to `path`. The file appears under
// its name only when complete: it is written beside it and renamed.
bool WritePngFile(const std::string& path, int width, int height,
                  const std::vector<unsigned char>& rgbTopFirst, std::string& error);
