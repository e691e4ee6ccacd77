#pragma once
// ZIP archives written in the tests through libzip, with the stored names
// given byte for byte, and a byte patch that breaks an entry's CRC-32.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tarn::testing {

struct ZipItem {
  std::string name;     // stored bytes; a name ending in "/" is a folder entry
  std::string content;  // ignored for folders
  bool cp437 = false;   // store the name without the UTF-8 flag
  bool deflate = true;
  bool encrypt = false;  // traditional PKWARE encryption, password "pw"
};

inline void write_zip(const std::filesystem::path& path, const std::vector<ZipItem>& items) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(z, nullptr) << "zip_open " << code;
  for (const auto& item : items) {
    const zip_flags_t enc = item.cp437 ? ZIP_FL_ENC_CP437 : ZIP_FL_ENC_UTF_8;
    if (!item.name.empty() && item.name.back() == '/') {
      ASSERT_GE(zip_dir_add(z, item.name.c_str(), enc), 0) << zip_strerror(z);
      continue;
    }
    // libzip copies nothing here: the content lives until zip_close below.
    zip_source_t* src = zip_source_buffer(z, item.content.data(), item.content.size(), 0);
    ASSERT_NE(src, nullptr);
    zip_int64_t index = zip_file_add(z, item.name.c_str(), src, enc | ZIP_FL_OVERWRITE);
    ASSERT_GE(index, 0) << item.name << ": " << zip_strerror(z);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(index), item.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    if (item.encrypt) {
      ASSERT_EQ(zip_file_set_encryption(z, static_cast<zip_uint64_t>(index), ZIP_EM_TRAD_PKWARE, "pw"), 0) << zip_strerror(z);
    }
  }
  ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
}

// Flips the stored CRC-32 of the entry `name` in both its local header and
// its central-directory record.
inline void break_crc(const std::filesystem::path& path, const std::string& name) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8));
  };
  int patched = 0;
  for (std::size_t at = 0; at + 46 <= bytes.size(); ++at) {
    if (bytes.compare(at, 4, "PK\x03\x04") == 0 && bytes.compare(at + 30, u16(at + 26), name) == 0) {
      bytes[at + 14] = static_cast<char>(bytes[at + 14] ^ 0xFF);
      ++patched;
    } else if (bytes.compare(at, 4, "PK\x01\x02") == 0 && bytes.compare(at + 46, u16(at + 28), name) == 0) {
      bytes[at + 16] = static_cast<char>(bytes[at + 16] ^ 0xFF);
      ++patched;
    }
  }
  ASSERT_EQ(patched, 2) << name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace tarn::testing
