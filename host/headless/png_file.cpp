#include "host/headless/png_file.h"

#include <dlfcn.h>
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum class Written { Done, Failed, GivenUp };

// libpng is opened when the first picture is written, not when the program
// starts: a saver that only shows frames never maps it.
#define KEVALO_PNG_NAME(dll, so) "libpng" #dll ".so." #so
#define KEVALO_PNG_SONAME(dll, so) KEVALO_PNG_NAME(dll, so)
constexpr const char* kPngLibrary = KEVALO_PNG_SONAME(PNG_LIBPNG_VER_DLLNUM, PNG_LIBPNG_VER_SONUM);

struct PngLibrary {
  decltype(&png_create_write_struct) createWriteStruct = nullptr;
  decltype(&png_create_info_struct) createInfoStruct = nullptr;
  decltype(&png_destroy_write_struct) destroyWriteStruct = nullptr;
  decltype(&png_get_error_ptr) getErrorPtr = nullptr;
  decltype(&png_get_io_ptr) getIoPtr = nullptr;
  decltype(&png_error) error = nullptr;
  decltype(&png_set_write_fn) setWriteFn = nullptr;
  decltype(&png_set_IHDR) setIhdr = nullptr;
  decltype(&png_write_info) writeInfo = nullptr;
  decltype(&png_write_row) writeRow = nullptr;
  decltype(&png_write_end) writeEnd = nullptr;
  std::string failure;  // why it could not be opened, or empty
};

template <typename Function>
bool FindPngFunction(void* library, const char* name, Function& function, std::string& failure) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  if (function == nullptr && failure.empty()) failure = std::string(kPngLibrary) + " lacks " + name;
  return function != nullptr;
}

PngLibrary OpenPngLibrary() {
  PngLibrary png;
  void* library = dlopen(kPngLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    png.failure = why != nullptr ? why : kPngLibrary;
    return png;
  }
  std::string& failure = png.failure;
  const bool found =
      FindPngFunction(library, "png_create_write_struct", png.createWriteStruct, failure) &
      FindPngFunction(library, "png_create_info_struct", png.createInfoStruct, failure) &
      FindPngFunction(library, "png_destroy_write_struct", png.destroyWriteStruct, failure) &
      FindPngFunction(library, "png_get_error_ptr", png.getErrorPtr, failure) &
      FindPngFunction(library, "png_get_io_ptr", png.getIoPtr, failure) &
      FindPngFunction(library, "png_error", png.error, failure) &
      FindPngFunction(library, "png_set_write_fn", png.setWriteFn, failure) &
      FindPngFunction(library, "png_set_IHDR", png.setIhdr, failure) &
      FindPngFunction(library, "png_write_info", png.writeInfo, failure) &
      FindPngFunction(library, "png_write_row", png.writeRow, failure) &
      FindPngFunction(library, "png_write_end", png.writeEnd, failure);
  if (!found) dlclose(library);
  return png;
}

// Opened once; the library stays until the process ends.
const PngLibrary& Png() {
  static const PngLibrary png = OpenPngLibrary();
  return png;
}

// The file libpng writes to, why it gave up, kept for our one line in place
// of the lines libpng would print itself, and where its failures jump to.
struct PngOutput {
  std::FILE* file = nullptr;
  int writeError = 0;
  std::string message;
  std::jmp_buf failed;
};

[[noreturn]] void KeepPngError(png_structp png, png_const_charp message) {
  auto* output = static_cast<PngOutput*>(Png().getErrorPtr(png));
  output->message = message != nullptr ? message : "";
  std::longjmp(output->failed, 1);
}

// A warning leaves the file sound; the user hears of a failure only.
void DropPngWarning(png_structp, png_const_charp) {}

void WritePngBytes(png_structp png, png_bytep bytes, png_size_t size) {
  auto* output = static_cast<PngOutput*>(Png().getIoPtr(png));
  if (std::fwrite(bytes, 1, size, output->file) != size) {
    output->writeError = errno != 0 ? errno : EIO;
    Png().error(png, "write failed");
  }
}

// The file is flushed once, when it is closed.
void FlushPngBytes(png_structp) {}

Written WritePngStream(PngOutput& output, int width, int height, int bandRows,
                       const PngRowBands& readBand, std::vector<unsigned char>& band) {
  const PngLibrary& lib = Png();
  png_structp png =
      lib.createWriteStruct(PNG_LIBPNG_VER_STRING, &output, KeepPngError, DropPngWarning);
  if (png == nullptr) return Written::Failed;
  png_infop info = lib.createInfoStruct(png);
  if (info == nullptr) {
    lib.destroyWriteStruct(&png, nullptr);
    return Written::Failed;
  }
  // libpng reports failures through KeepPngError, which jumps back here.
  if (setjmp(output.failed)) {
    lib.destroyWriteStruct(&png, &info);
    return Written::Failed;
  }
  lib.setWriteFn(png, &output, WritePngBytes, FlushPngBytes);
  lib.setIhdr(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
              PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
              PNG_FILTER_TYPE_DEFAULT);
  lib.writeInfo(png, info);
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  for (int top = 0; top < height; top += bandRows) {
    const int rows = top + bandRows <= height ? bandRows : height - top;
    if (!readBand(top, rows, band.data())) {
      lib.destroyWriteStruct(&png, &info);
      return Written::GivenUp;
    }
    for (int row = 0; row < rows; ++row) {
      lib.writeRow(png, band.data() + stride * static_cast<std::size_t>(row));
    }
  }
  lib.writeEnd(png, nullptr);
  lib.destroyWriteStruct(&png, &info);
  return Written::Done;
}

// Why a file could not be written: the system's words for a failed write or
// close, else libpng's own.
std::string WriteFailure(Written written, const PngOutput& output, int closeError) {
  if (written == Written::Done) return std::strerror(closeError != 0 ? closeError : EIO);
  if (output.writeError != 0) return std::strerror(output.writeError);
  if (output.message.empty()) return "the PNG encoder failed";
  return "the PNG encoder failed: " + output.message;
}

}  // namespace

bool WritePngFile(const std::string& path, int width, int height, int bandRows,
                  const PngRowBands& readBand, std::string& error) {
  // The encoder and the band first: without either, no file is started.
  if (!Png().failure.empty()) {
    error = "cannot write " + path + ": no PNG encoder (" + Png().failure + ")";
    return false;
  }
  std::vector<unsigned char> band(static_cast<std::size_t>(width) * 3 *
                                  static_cast<std::size_t>(bandRows));
  const std::string partial = PartialPathOf(path);
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  if (file == nullptr) {
    error = "cannot write " + partial + ": " + std::strerror(errno);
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
