#pragma once
// ZIP archives written in the tests through libzip, with the stored names
// given byte for byte, and a byte patch that breaks an entry's CRC-32.
#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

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

// A ZIP whose entries are `stored` as they are, followed by the entry
// `zeros_name` holding `zeros_mib` MiB of zeros, deflated. The deflated
// stream is one fully flushed MiB of zeros repeated (a full flush leaves the
// compressor as it started) and an empty final block, so that a package
// unpacking into hundreds of megabytes is written in a blink, as small as
// a compressor makes it (about a thousandth).
inline void write_zip_with_zeros(const std::filesystem::path& path,
                                 const std::vector<std::pair<std::string, std::string>>& stored,
                                 const std::string& zeros_name, std::uint32_t zeros_mib) {
  const std::string mib(1u << 20, '\0');
  std::string chunk(mib.size(), '\0');
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(mib.data()));
  z.avail_in = static_cast<uInt>(mib.size());
  z.next_out = reinterpret_cast<Bytef*>(chunk.data());
  z.avail_out = static_cast<uInt>(chunk.size());
  ASSERT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
  ASSERT_EQ(z.avail_in, 0u);
  chunk.resize(chunk.size() - z.avail_out);
  deflateEnd(&z);
  std::string deflated;
  uLong crc = crc32(0L, Z_NULL, 0);
  for (std::uint32_t i = 0; i < zeros_mib; ++i) {
    deflated += chunk;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(mib.data()), static_cast<uInt>(mib.size()));
  }
  deflated += std::string("\x03\x00", 2);  // the final block, empty

  struct Entry {
    std::string name, data;
    std::uint16_t method;
    std::uint32_t crc, size;
    std::uint32_t offset = 0;
  };
  std::vector<Entry> entries;
  for (const auto& [name, data] : stored)
    entries.push_back({name, data, 0, static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(data.data()),
                                                                       static_cast<uInt>(data.size()))),
                       static_cast<std::uint32_t>(data.size())});
  entries.push_back({zeros_name, std::move(deflated), 8, static_cast<std::uint32_t>(crc), zeros_mib << 20});

  std::string out;
  auto u16 = [&](std::uint32_t v) { out += {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  auto common = [&](const Entry& e) {  // version needed ... name length, as both headers have them
    u16(20), u16(0), u16(e.method), u16(0), u16(0x21);  // version, flags, method, time, date (1980-01-01)
    u32(e.crc), u32(static_cast<std::uint32_t>(e.data.size())), u32(e.size), u16(static_cast<std::uint32_t>(e.name.size()));
  };
  for (auto& e : entries) {
    e.offset = static_cast<std::uint32_t>(out.size());
    out += "PK\x03\x04";
    common(e);
    u16(0);  // extra
    out += e.name;
    out += e.data;
  }
  const auto directory = static_cast<std::uint32_t>(out.size());
  for (const auto& e : entries) {
    out += "PK\x01\x02";
    u16(20);  // made by
    common(e);
    u16(0), u16(0), u16(0), u16(0), u32(0), u32(e.offset);  // extra, comment, disk, attributes, offset
    out += e.name;
  }
  const auto directory_size = static_cast<std::uint32_t>(out.size()) - directory;
  out += "PK\x05\x06";
  u16(0), u16(0), u16(static_cast<std::uint32_t>(entries.size())), u16(static_cast<std::uint32_t>(entries.size()));
  u32(directory_size), u32(directory), u16(0);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << out;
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
