#pragma once
// The front end packed into the program (brotli, served from memory).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarn {

namespace packed {
struct Entry {
  const char* path;
  std::size_t offset;
  std::size_t size;      // compressed
  std::size_t raw_size;  // after decompression
};
extern const Entry entries[];  // ends with a null path
const unsigned char* blob();
}  // namespace packed

struct PackedFile {
  std::string_view brotli;  // the stored bytes
  std::size_t raw_size;
  std::string_view mime;  // with charset=utf-8 for text
};

// The file at a URL path such as "/index.html" ("/" gives the page).
std::optional<PackedFile> find_packed(std::string_view path);
// Decompressed contents.
std::string unpack(const PackedFile& file);
// Media type for a file name, text types with "; charset=utf-8".
std::string_view mime_for(std::string_view name);

// The page's content-security policy, with the loopback origins under which
// the shell serves local files and commands.
std::string content_security_policy(std::string_view asset_origin, std::string_view ipc_origin);

}  // namespace tarn
