#pragma once
// ZIP archives written in the tests through libzip, with the stored names
// given byte for byte, and a byte patch that breaks an entry's CRC-32.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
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
  bool link = false;     // marked as a Unix symbolic link; the content is its target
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
    if (item.link) {
      ASSERT_EQ(zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                                 (0120777u) << 16),
                0)
          << zip_strerror(z);
    }
    if (item.encrypt) {
      ASSERT_EQ(zip_file_set_encryption(z, static_cast<zip_uint64_t>(index), ZIP_EM_TRAD_PKWARE, "pw"), 0) << zip_strerror(z);
    }
  }
  ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
}

// Changes the bytes of the entry `name` in both its local header and its
// central-directory record: `patch(bytes, at, central)` with `at` the
// record's first byte.
template <class Patch>
inline void patch_entry_headers(const std::filesystem::path& path, const std::string& name, Patch patch) {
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
      patch(bytes, at, false);
      ++patched;
    } else if (bytes.compare(at, 4, "PK\x01\x02") == 0 && bytes.compare(at + 46, u16(at + 28), name) == 0) {
      patch(bytes, at, true);
      ++patched;
    }
  }
  ASSERT_EQ(patched, 2) << name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Flips the stored CRC-32 of the entry `name`.
inline void break_crc(const std::filesystem::path& path, const std::string& name) {
  patch_entry_headers(path, name, [](std::string& bytes, std::size_t at, bool central) {
    const std::size_t crc = at + (central ? 16 : 14);
    bytes[crc] = static_cast<char>(bytes[crc] ^ 0xFF);
  });
}

// Makes the entry `name` declare `size` uncompressed bytes whatever it holds.
inline void set_declared_size(const std::filesystem::path& path, const std::string& name, std::uint32_t size) {
  patch_entry_headers(path, name, [size](std::string& bytes, std::size_t at, bool central) {
    const std::size_t field = at + (central ? 24 : 22);
    for (int i = 0; i < 4; ++i) bytes[field + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  });
}

// Archives that unpack into far more than they look like, each with a piece
// of the refusal it must meet. Every entry point that unpacks a package
// refuses them all and leaves nothing on the disk.
struct ArchiveBomb {
  const char* what;
  std::function<void(const std::filesystem::path&)> write;
  const char* refusal;
};

inline std::vector<ArchiveBomb> archive_bombs() {
  return {
      {"an entry compressed a thousandfold",
       [](const std::filesystem::path& p) { write_zip(p, {{"acme.ms", "-- a"}, {"big.ms", std::string(80u << 20, '\0')}}); },
       "big.ms olağan dışı yüksek oranda sıkıştırılmış"},
      {"ten thousand and one entries",
       [](const std::filesystem::path& p) {
         std::vector<ZipItem> items;
         for (int i = 0; i <= 10'000; ++i) items.push_back({"f/" + std::to_string(i) + ".ms", "x", false, false});
         write_zip(p, items);
       },
       "ZIP'te çok fazla dosya var (10001)"},
      {"an entry holding more than it declares",
       [](const std::filesystem::path& p) {
         write_zip(p, {{"acme.ms", "-- a"}, {"grow.ms", std::string(300'000, 'a')}});
         set_declared_size(p, "grow.ms", 1000);
       },
       "grow.ms bildirdiği boyuttan (1000 bayt) büyük çıktı"},
  };
}

}  // namespace tarn::testing
