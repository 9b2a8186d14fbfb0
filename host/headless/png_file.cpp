#include "host/headless/png_file.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

enum class Written { Done, Failed, GivenUp };

Written WritePngStream(std::FILE* file, int width, int height, int bandRows,
                       const PngRowBands& readBand, std::vector<unsigned char>& band) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return Written::Failed;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return Written::Failed;
  }
  // libpng reports write failures by jumping back here.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return Written::Failed;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  for (int top = 0; top < height; top += bandRows) {
    const int rows = top + bandRows <= height ? bandRows : height - top;
    if (!readBand(top, rows, band.data())) {
      png_destroy_write_struct(&png, &info);
      return Written::GivenUp;
    }
    for (int row = 0; row < rows; ++row) {
      png_write_row(png, band.data() + stride * static_cast<std::size_t>(row));
    }
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return Written::Done;
}

}  // namespace

bool WritePngFile(const std::string& path, int width, int height, int bandRows,
                  const PngRowBands& readBand, std::string& error) {
  // The band first: without room for it, no file is started.
  std::vector<unsigned char> band(static_cast<std::size_t>(width) * 3 *
                                  static_cast<std::size_t>(bandRows));
  const std::string partial = PartialPathOf(path);
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  if (file == nullptr) {
    error = "cannot write " + partial + ": " + std::strerror(errno);
    return false;
  }
  const Written written = WritePngStream(file, width, height, bandRows, readBand, band);
  const bool closed = std::fclose(file) == 0;
  if (written != Written::Done || !closed) {
    error = written == Written::GivenUp ? "stopped while writing " + path
                                        : "cannot write " + partial + " (disk full?)";
    std::remove(partial.c_str());
    return false;
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    error = "cannot rename " + partial + " to " + path + ": " + std::strerror(errno);
    std::remove(partial.c_str());
    return false;
  }
  return true;
}

std::string PartialPathOf(const std::string& path) { return path + ".partial"; }
