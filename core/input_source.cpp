/*
 * Hands out input files as binary streams through one process-wide source pointer, which falls
 * back to plain files while it is null.
 */
#include "core/input_source.h"

#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace {
const InputSource* installed = nullptr;
}  // namespace

std::unique_ptr<std::istream> FileInputSource::open(
    const std::string& path) const {
  std::error_code ec;
  // With `ec` a failed status query yields false instead of throwing, so the open below decides.
  if (std::filesystem::is_directory(path, ec)) return nullptr;
  auto in =
      std::make_unique<std::ifstream>(path, std::ios::in | std::ios::binary);
  if (!in->is_open()) return nullptr;
  return in;
}

std::optional<std::string> FileInputSource::reduce(const std::string& path,
                                                   const Reduction& of) const {
  const std::unique_ptr<std::istream> in = open(path);
  if (!in) return std::nullopt;
  return of(*in);
}

bool read_chunks(std::istream& in,
                 const std::function<void(const char*, std::size_t)>& take) {
  std::vector<char> chunk(std::size_t{1} << 16);
  const auto size = static_cast<std::streamsize>(chunk.size());
  // A short last read fails yet still counts its bytes: 70000 bytes arrive as 65536, then 4464,
  // and the next read's zero count ends the loop.
  while (in.read(chunk.data(), size) || in.gcount() > 0) {
    take(chunk.data(), static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end sets failbit too, so only badbit marks an error.
  return !in.bad();
}

void set_input_source(const InputSource* source) { installed = source; }

const InputSource& input_source() {
  static const FileInputSource files;
  return installed != nullptr ? *installed : files;
}
