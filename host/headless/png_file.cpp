#include "host/headless/png_file.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/linux/process_limits.h"

namespace {

// An error of a write, with the limit that made it where one did: "File
// too large" alone does not say that the file system would take more.
std::string WriteErrorText(int error) {
  const std::string limit = error == EFBIG ? FileSizeLimit() : "";
  return std::strerror(error) +
         (limit.empty() ? std::string()
                        : " (the file size limit, ulimit -f, allows " + limit + "; raise it)");
}

enum class Written { Done, Failed, GivenUp };

// The file libpng writes to, and why it gave up, kept for our one line in
// place of the lines libpng would print itself.
struct PngOutput {
  std::FILE* file = nullptr;
  int writeError = 0;
  std::string message;
};

[[noreturn]] void KeepPngError(png_structp png, png_const_charp message) {
  static_cast<PngOutput*>(png_get_error_ptr(png))->message = message != nullptr ? message : "";
  png_longjmp(png, 1);
}

// A warning leaves the file sound; the user hears of a failure only.
void DropPngWarning(png_structp, png_const_charp) {}

void WritePngBytes(png_structp png, png_bytep bytes, png_size_t size) {
  auto* output = static_cast<PngOutput*>(png_get_io_ptr(png));
  if (std::fwrite(bytes, 1, size, output->file) != size) {
    output->writeError = errno != 0 ? errno : EIO;
    png_error(png, "write failed");
  }
}

// The file is flushed once, when it is closed.
void FlushPngBytes(png_structp) {}

Written WritePngStream(PngOutput& output, int width, int height, int bandRows,
                       const PngRowBands& readBand, std::vector<unsigned char>& band) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &output, KeepPngError, DropPngWarning);
  if (png == nullptr) return Written::Failed;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return Written::Failed;
  }
  // libpng reports failures by jumping back here, from KeepPngError.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return Written::Failed;
  }
  png_set_write_fn(png, &output, WritePngBytes, FlushPngBytes);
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

// Why a file could not be written: the system's words for a failed write or
// close, else libpng's own.
std::string WriteFailure(Written written, const PngOutput& output, int closeError) {
  if (written == Written::Done) return WriteErrorText(closeError != 0 ? closeError : EIO);
  if (output.writeError != 0) return WriteErrorText(output.writeError);
  if (output.message.empty()) return "the PNG encoder failed";
  return "the PNG encoder failed: " + output.message;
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
    error = "cannot write " + partial + ": " + WriteErrorText(errno);
    return false;
  }
  PngOutput output;
  output.file = file;
  const Written written = WritePngStream(output, width, height, bandRows, readBand, band);
  errno = 0;
  const bool closed = std::fclose(file) == 0;
  const int closeError = errno;
  if (written != Written::Done || !closed) {
    error = written == Written::GivenUp
                ? "stopped while writing " + path
                : "cannot write " + partial + ": " + WriteFailure(written, output, closeError);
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
