// Runs a fuzz target once over every file of the corpus folders named on its
// command line, so that the ordinary test run replays what the fuzzer found
// without clang or libFuzzer. A fault in the target ends the run the way it
// would end the fuzzer: a trap, or a sanitizer's report in a sanitizer build.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// The folder's files in name order, so that a failing input is always the
// same one on every machine; none when the folder cannot be read.
std::vector<fs::path> CorpusFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code fault;
  for (fs::directory_iterator entry(folder, fault), end; !fault && entry != end;
       entry.increment(fault)) {
    if (entry->is_regular_file()) files.push_back(entry->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool ReplayFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  // A heap block of exactly the input, as libFuzzer hands it over, so that
  // an over-read is one the address sanitizer sees; never a null pointer.
  bytes.shrink_to_fit();
  const std::uint8_t empty = 0;
  LLVMFuzzerTestOneInput(bytes.empty() ? &empty : bytes.data(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER...\n", argv[0]);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    const std::vector<fs::path> files = CorpusFiles(argv[i]);
    // An empty or missing corpus would pass without testing anything.
    if (files.empty()) {
      std::fprintf(stderr, "%s: no inputs in %s\n", argv[0], argv[i]);
      return 1;
    }
    for (const fs::path& file : files) {
      if (!ReplayFile(file)) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], file.c_str());
        return 1;
      }
    }
    std::printf("%s: %zu inputs, no fault\n", argv[i], files.size());
  }
  return 0;
}
