/*
 * Follows a plug-in or product ZIP from its stored entry names through the limit checks to the
 * unpacked files, then covers the path lists and digests made from such packages. Most extraction
 * tests build an archive with the fixture, sometimes patch its bytes, and compare either the
 * returned files or the exact Turkish error text. Limits are judged from the archive's directory
 * before anything is written, which lets tests declare sizes that the entry data does not have.
 * Space reserved by one running extraction counts against another, so the lifetime of a guard
 * matters.
 */
#include "admin/zip_listing.hpp"
#include "plugins/package_files.hpp"
#include "plugins/package_inspection.hpp"
#include "plugins/zip_archive.hpp"

#include "support/test_support.hpp"
#include "support/zip_fixture.hpp"

#include <sodium.h>
#include <sys/statvfs.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <random>

using namespace tarn;
using namespace tarn::testing;

// Backslashes count as separators and dot segments are resolved before a name is accepted.
// "a/../b.ms" goes down one level and back up, so it stays inside; "a/../../evil.ms" goes one
// level above the root and gets no name. Absolute paths, drive prefixes, embedded zeros and names
// ending in a dot segment get none either.
TEST(PluginPackageFiles, EnclosedEntryNames) {
  struct Case {
    std::string stored;
    const char* name;  // nullptr: no name
  } cases[] = {
      {"a.ms", "a.ms"},
      {"sub\\tool.ms", "sub/tool.ms"},
      {"a/../b.ms", "b.ms"},
      {"a\\..\\b.ms", "b.ms"},
      {"./x//y/./z.ms", "x/y/z.ms"},
      {".git/config", ".git/config"},
      {"../evil.ms", nullptr},
      {"..\\evil.ms", nullptr},
      {"a/../../evil.ms", nullptr},
      {"/abs.ms", nullptr},
      {"\\abs.ms", nullptr},
      {"//server/share/x.ms", nullptr},
      {"\\\\server\\share\\x.ms", nullptr},
      {"C:/evil.ms", nullptr},
      {"c:evil.ms", nullptr},
      {std::string("a\0b.ms", 6), nullptr},
      {"a/..", nullptr},
      {"a/.", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto name = enclosed_entry_name(c.stored);
    if (c.name) {
      EXPECT_EQ(name, std::optional<std::string>(c.name)) << c.stored;
    } else {
      // Comparing with nullopt also tells a refused name from an accepted but empty one.
      EXPECT_EQ(name, std::nullopt) << c.stored;
    }
  }
}

// Keeps the archive beside the work folder, not in it, so a test can demand that the work folder
// holds nothing but the target.
class PackageExtraction : public TempHome {
 protected:
  void SetUp() override {
    // The base setup has to come first, since the paths below are built from home().
    TempHome::SetUp();
    work_ = home() / "work";
    target_ = work_ / "target";
    fs::create_directories(target_);
    zip_ = home() / "p.zip";
  }
  // Turns extracted paths into names relative to the target, so expectations do not depend on
  // where the temporary home lies.
  std::vector<std::string> relative(const std::vector<fs::path>& files) { return package_relative_paths(files, target_); }
  fs::path work_, target_, zip_;
};

TEST_F(PackageExtraction, SkipsUnsafeAndUnwantedEntriesAndKeepsEverythingInside) {
  // The flags after the content are positional: the entry name in code page 437, compressed,
  // encrypted, link. Leaving them out gives a plain compressed entry.
  write_zip(zip_, {{"ok.ms", "ok"},
                   {"sub\\tool.ms", "tool"},
                   {"a/../b.ms", "b"},
                   {"../evil.ms", "x"},
                   {"..\\evil.ms", "x"},
                   {"C:/evil.ms", "x"},
                   {"/abs.ms", "x"},
                   {"__MACOSX/x.ms", "x"},
                   {"__macosx/y.ms", "y"},
                   {"a/__MACOSX/x.ms", "x"},
                   {"a/.hidden.ms", "x"},
                   {".git/config", "c"},
                   {"d/", ""},
                   {"stored.bin", std::string(20000, 's'), false, false},
                   {"link.png", "../../outside.png", false, true, false, true}});
  auto files = extract_package_zip(zip_, target_);
  ASSERT_TRUE(files.has_value()) << files.error();
  // The kept names show how narrow the skipping is. "__MACOSX" is dropped only as the top folder
  // and in exactly that case, so "__macosx/y.ms" and "a/__MACOSX/x.ms" stay. A leading dot drops a
  // file but not a folder, so ".git/config" stays while "a/.hidden.ms" goes. The list follows
  // archive order.
  EXPECT_EQ(relative(*files), (std::vector<std::string>{"ok.ms", "sub/tool.ms", "b.ms", "__macosx/y.ms",
                                                        "a/__MACOSX/x.ms", ".git/config", "stored.bin"}));
  EXPECT_EQ(read_text(target_ / "sub" / "tool.ms"), "tool");
  EXPECT_EQ(read_text(target_ / "b.ms"), "b");
  EXPECT_EQ(read_text(target_ / "stored.bin"), std::string(20000, 's'));
  EXPECT_FALSE(fs::exists(target_ / "a" / ".hidden.ms"));
  EXPECT_FALSE(fs::exists(target_ / "d"));  // a folder entry makes no folder of its own
  // symlink_status looks at the link itself. Plain exists() would follow it and report false for a
  // dangling link, hiding one that had been created.
  EXPECT_FALSE(fs::exists(fs::symlink_status(target_ / "link.png")));  // a link entry is not unpacked at all

  // Nothing lies outside the target: the work folder holds only it, and no
  // skipped name exists anywhere below the temporary home.
  std::vector<fs::path> in_work;
  for (const auto& e : fs::directory_iterator(work_)) in_work.push_back(e.path());
  EXPECT_EQ(in_work, std::vector<fs::path>{target_});
  for (const auto& e : fs::recursive_directory_iterator(home())) {
    EXPECT_NE(e.path().filename(), "evil.ms") << e.path();
    EXPECT_NE(e.path().filename(), "abs.ms") << e.path();
  }
}

// The literal is split after \x81 because "b" and "e" are hex digits and would be taken into the
// escape.
TEST_F(PackageExtraction, ReadsCodePage437Names) {
  // 0x81 is "ü" in code page 437; the entry carries no UTF-8 flag.
  write_zip(zip_, {{"\x81" "ber.ms", "u", true}});
  auto files = extract_package_zip(zip_, target_);
  ASSERT_TRUE(files.has_value()) << files.error();
  EXPECT_EQ(relative(*files), std::vector<std::string>{"über.ms"});
}

TEST_F(PackageExtraction, Failures) {
  // A success turns into a fixed text, so an archive that unpacks unexpectedly fails the
  // comparison with a readable value.
  auto error_of = [&](const fs::path& zip) {
    auto r = extract_package_zip(zip, target_);
    return r ? std::string("(extracted)") : r.error();
  };

  // The order matters: good.ms is unpacked before bad.ms fails, which shows that a failure removes
  // only the entry being written and leaves earlier files in place.
  write_zip(zip_, {{"good.ms", "good"}, {"bad.ms", std::string(5000, 'b')}});
  break_crc(zip_, "bad.ms");
  EXPECT_EQ(error_of(zip_), "bad.ms: içerik sağlama toplamıyla (CRC) uyuşmuyor — dosya bozuk");
  EXPECT_FALSE(fs::exists(target_ / "bad.ms"));  // the failed entry leaves no part behind
  EXPECT_EQ(read_text(target_ / "good.ms"), "good");  // the caller removes its work folder

  // An entry the reader cannot open fails the whole package with the
  // reader's text alone, even one whose name would be skipped.
  write_zip(zip_, {{"good.ms", "good"}, {"__MACOSX/x.ms", "secret", false, true, true}});
  EXPECT_EQ(error_of(zip_), "parola korumalı (şifreli) dosyalar açılamıyor");

  write_zip(zip_, {{"d/", ""}, {"d/e/", ""}});
  EXPECT_EQ(error_of(zip_), "ZIP boş — içinde dosya bulunamadı");
  // Entries skipped by name do not count as content, so an archive made only of them is reported
  // as empty, like one with only folders.
  write_zip(zip_, {{"__MACOSX/._a.ms", "x"}, {".DS_Store", "x"}});
  EXPECT_EQ(error_of(zip_), "ZIP boş — içinde dosya bulunamadı");
  // This is a bare end record: four signature bytes and 18 zeros make its fixed 22 bytes, with an
  // entry count of zero.
  write_text(zip_, std::string("PK\x05\x06", 4) + std::string(18, '\0'));  // no entries at all
  EXPECT_EQ(error_of(zip_), "ZIP boş — içinde dosya bulunamadı");

  // The reader's reasons in Turkish, never its own English texts.
  write_text(zip_, "not a zip at all, just some text");
  EXPECT_EQ(error_of(zip_), "ZIP okunamadı (bozuk olabilir): dosya bir ZIP arşivi değil");
  EXPECT_EQ(error_of(home() / "missing.zip"), "ZIP açılamadı: dosya bulunamadı");
  EXPECT_EQ(error_of(home()), "ZIP açılamadı: bu bir klasör, dosya değil");
}

TEST_F(PackageExtraction, ArchivesBeyondTheirLimitsAreRefusedBeforeAnythingIsWritten) {
  // a.ms compresses to a small fraction of its 3000 bytes, while b.ms is stored as it is, so only
  // a.ms can break the per-entry ratio. Together they declare 6000 bytes.
  write_zip(zip_, {{"a.ms", std::string(3000, 'a')}, {"b.ms", std::string(3000, 'b'), false, false}});
  // Each row tightens one limit and leaves the others wide, so the error can come from that limit
  // alone. A total of 5999 is one byte short of the 6000 declared, and both figures print as 5,9
  // KB. A reserve of 2^62 bytes is more than a real disk has free.
  struct Case {
    const char* what;
    ArchiveLimits limits;
    const char* error;
  } cases[] = {
      {"the declared sizes above the total", {.max_entries = 10, .max_total_bytes = 5999, .max_ratio = 200, .ratio_floor_bytes = 1 << 20},
       "ZIP açılınca 5,9 KB sınırını aşıyor; paket açılmadı"},
      {"a ratio counted above a floor", {.max_entries = 10, .max_total_bytes = 1 << 20, .max_ratio = 2, .ratio_floor_bytes = 100},
       "ZIP'teki a.ms olağan dışı yüksek oranda sıkıştırılmış"},
      {"the entry count", {.max_entries = 1, .max_total_bytes = 1 << 20, .max_ratio = 200, .ratio_floor_bytes = 1 << 20},
       "ZIP'te çok fazla dosya var (2); en fazla 1 olabilir — paket açılmadı"},
      {"less free space than the files and the reserve",
       {.max_entries = 10, .max_total_bytes = 1 << 20, .max_ratio = 200, .ratio_floor_bytes = 1 << 20,
        .free_reserve_bytes = 1ull << 62},
       "Diskte yeterli boş yer yok: ZIP açılınca 5,9 KB yer kaplayacak, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = extract_package_zip(zip_, target_, c.limits);
    ASSERT_FALSE(r);
    // Only the start is compared, because the disk space message goes on with the space currently
    // free, which differs between machines.
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    EXPECT_TRUE(fs::is_empty(target_));
  }
  // The same archive within its limits, to the byte.
  auto fits = extract_package_zip(zip_, target_,
                                  {.max_entries = 2, .max_total_bytes = 6000, .max_ratio = 200, .ratio_floor_bytes = 1 << 20});
  // Limits are inclusive: two entries and 6000 bytes pass against maxima of exactly 2 and 6000.
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(fits->size(), 2u);
}

namespace {

// Bytes that do not pack at all, stored as they are.
std::string unpackable(std::size_t bytes, unsigned seed) {
  // A fixed seed gives the same bytes in each run, and a different seed per entry keeps the
  // contents distinct.
  std::mt19937 g(seed);
  std::string s(bytes, '\0');
  for (char& c : s) c = static_cast<char>(g());
  return s;
}

}  // namespace

// A ratio check made per entry could be avoided by splitting the data into entries that each stay
// at the floor, so the sum is weighed too. Three plug-in entries add up to 24 MB, which puts that
// floor at 8 MB; two product entries add up to 128 MB, which puts theirs at 64 MB.
TEST_F(PackageExtraction, TheWholeArchiveIsHeldToTheRatioOnceItUnpacksBeyondTheFloor) {
  // Each entry exactly at its floor passes alone; together they do not.
  const std::string plugin_floor(kPluginPackageLimits.ratio_floor_bytes, '\0');
  const std::string product_floor(kProductPackageLimits.ratio_floor_bytes, '\0');
  // Real packages pack two to ten times: entries stored as they are that
  // declare three times their size stand for them (only the directory is
  // weighed before anything is written).
  struct Case {
    const char* what;
    std::vector<ZipItem> items;
    // Plug-in scripts store 2 MB and declare 6 MB each, so 4 MB stand for 12 MB, a ratio of three
    // above the 8 MB floor. The product row does the same with 24 MB standing for 72 MB, above its
    // 64 MB floor. Both are therefore admitted by their ratio and not merely for being small.
    std::uint32_t declared_each;  // patched into the directory when not 0
    ArchiveLimits limits;
    const char* refusal_end;  // none: admitted
  } cases[] = {
      {"three plug-in entries of zeros at the floor",
       {{"a.ms", plugin_floor}, {"b.ms", plugin_floor}, {"c.ms", plugin_floor}},
       0,
       kPluginPackageLimits,
       " veri 24 MB olarak açılıyor); paket güvenli görünmüyor, açılmadı"},
      {"two product entries of zeros at the floor",
       {{"m.max", product_floor}, {"t.png", product_floor}},
       0,
       kProductPackageLimits,
       " veri 128 MB olarak açılıyor); paket güvenli görünmüyor, açılmadı"},
      {"one plug-in entry of zeros at the floor (a small archive)", {{"a.ms", plugin_floor}}, 0, kPluginPackageLimits,
       nullptr},
      {"plug-in scripts packing three times",
       {{"a.ms", unpackable(2u << 20, 1), false, false}, {"b.ms", unpackable(2u << 20, 2), false, false}},
       6u << 20,
       kPluginPackageLimits,
       nullptr},
      {"a product's model and textures packing three times",
       {{"m.max", unpackable(8u << 20, 3), false, false},
        {"maps/a.png", unpackable(8u << 20, 4), false, false},
        {"maps/b.png", unpackable(8u << 20, 5), false, false}},
       24u << 20,
       kProductPackageLimits,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_zip(zip_, c.items);
    // Runs after write_zip, since it changes the directory of the finished archive. Zero keeps the
    // true sizes.
    if (c.declared_each)
      for (const auto& item : c.items) set_declared_size(zip_, item.name, c.declared_each);
    if (!c.refusal_end) {
      // Weighed only: nothing needs writing to know it passes.
      auto archive = ZipArchive::open(zip_);
      ASSERT_TRUE(archive) << archive.error();
      auto guard = ExtractionGuard::check(*archive, target_, c.limits);
      EXPECT_TRUE(guard) << guard.error();
      continue;
    }
    auto r = extract_package_zip(zip_, target_, c.limits);
    ASSERT_FALSE(r);
    // The packed size in the middle of the message depends on the compressor's output, so only the
    // text around it is compared.
    EXPECT_TRUE(r.error().starts_with("ZIP olağan dışı yüksek oranda sıkıştırılmış (")) << r.error();
    EXPECT_TRUE(r.error().ends_with(c.refusal_end)) << r.error();
    EXPECT_TRUE(fs::is_empty(target_));
  }
}

// The limit is tested on both sides: 10,001 entries are refused and 10,000 open. The second
// refused count, 70,000, does not fit the 16-bit count of the plain end record, whose largest
// value is 65,535.
TEST_F(PackageExtraction, ArchivesCountingTooManyEntriesAreRefusedBeforeTheirDirectoryIsRead) {
  // 70,000 entries take the zip64 end record, which holds the real count.
  for (const std::uint64_t count : {10'001ull, 70'000ull}) {
    SCOPED_TRACE(count);
    std::vector<ZipItem> items;
    for (std::uint64_t i = 0; i < count; ++i) items.push_back({"f/" + std::to_string(i) + ".ms", "", false, false});
    write_zip(zip_, items);
    const std::string refusal = fmt::format("ZIP'te çok fazla dosya var ({}); en fazla 10000 olabilir — paket açılmadı", count);
    // Opening alone must already refuse. The listing, inspection and extraction calls that follow
    // must pass on the same text, so a user sees one reason whichever step meets the archive
    // first.
    auto opened = ZipArchive::open(zip_);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), refusal);
    EXPECT_EQ(list_package_files(zip_).error(), refusal);
    EXPECT_EQ(list_zip_max_files(zip_).error(), refusal);
    EXPECT_EQ(extract_package_zip(zip_, target_).error(), refusal);
    EXPECT_TRUE(fs::is_empty(target_));
  }
  std::vector<ZipItem> items;
  for (int i = 0; i < 10'000; ++i) items.push_back({"f/" + std::to_string(i) + ".ms", "", false, false});
  write_zip(zip_, items);
  auto opened = ZipArchive::open(zip_);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->entry_count(), 10'000u);
}

TEST_F(PackageExtraction, ExtractionsAtTheSameTimeShareTheFreeSpace) {
  // Two archives that each declare 60 % of the free space: either fits
  // alone, both together do not. The declared sizes are claims patched into
  // the directory; nothing of them is ever written.
  struct statvfs fsinfo {};
  // Asks about the file system holding the target, since that is where the extraction would take
  // its space.
  ASSERT_EQ(::statvfs(target_.c_str(), &fsinfo), 0);
  const std::uint64_t free_bytes = static_cast<std::uint64_t>(fsinfo.f_bavail) * fsinfo.f_frsize;
  // Dividing before multiplying keeps the product from overflowing. Two claims of 60 % make 120 %
  // of the free space, so the second must fail while the first is held.
  const std::uint64_t each = free_bytes / 10 * 6;
  constexpr std::uint64_t kPerEntry = 0xF0000000;  // within a plain ZIP's 32-bit size
  std::vector<ZipItem> items;
  std::vector<std::uint64_t> sizes;
  // Cuts the claim into entries whose sizes fit 32 bits, the last taking the remainder. The step
  // runs after the body, so sizes.back() is the piece just added. A claim of 10 GiB becomes 3.75,
  // 3.75 and 2.5 GiB.
  for (std::uint64_t left = each; left > 0; left -= sizes.back()) {
    sizes.push_back(std::min(left, kPerEntry));
    items.push_back({"e" + std::to_string(sizes.size()) + ".bin", "x", false, false});
  }
  write_zip(zip_, items);
  for (std::size_t i = 0; i < items.size(); ++i) set_declared_size(zip_, items[i].name, static_cast<std::uint32_t>(sizes[i]));
  // The total and ratio limits are set to the maximum and the reserve to zero, leaving free space
  // as the limit under test.
  const ArchiveLimits limits{.max_entries = 1000, .max_total_bytes = UINT64_MAX, .max_ratio = UINT64_MAX,
                             .ratio_floor_bytes = UINT64_MAX, .free_reserve_bytes = 0};
  auto first = ZipArchive::open(zip_);
  auto second = ZipArchive::open(zip_);
  ASSERT_TRUE(first && second);
  auto check_second = [&] { return ExtractionGuard::check(*second, target_, limits); };
  {
    // The guard holds its reservation for as long as it lives. The inner block ends that lifetime
    // before the last check, which then has to pass with nothing reserved.
    auto running = ExtractionGuard::check(*first, target_, limits);
    ASSERT_TRUE(running) << running.error();
    auto refused = check_second();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Diskte yeterli boş yer yok: ZIP açılınca ")) << refused.error();
    // What the running extraction has written is no longer reserved: the
    // free space itself tells of it.
    for (std::size_t i = 0; i < sizes.size() / 2 + 1; ++i) ASSERT_TRUE(running->admit(items[i].name, sizes[i], 0, sizes[i]));
    // Admitting just over half of the entries releases their share of the reservation. With 10 GiB
    // claimed of about 16.7 GiB free, two of three entries release 7.5 GiB; the remaining 2.5 GiB
    // and the second claim of 10 GiB fit. Since nothing was really written, the free space has not
    // shrunk.
    auto admitted = check_second();
    EXPECT_TRUE(admitted) << admitted.error();
  }
  // An extraction that ended holds nothing.
  auto alone = check_second();
  EXPECT_TRUE(alone) << alone.error();
}

TEST(PluginPackageFiles, PathListsAndOrder) {
  const fs::path target = "/t/stage";
  // Membership goes by whole path components: "/t/stage2/d.ms" begins with the same text as the
  // target but lies outside it, so it is left out.
  EXPECT_EQ(package_relative_paths({target / "a.ms", target / "sub" / "b.ms", "/t/other/c.ms", "/t/stage2/d.ms"}, target),
            (std::vector<std::string>{"a.ms", "sub/b.ms"}));

  std::vector<std::string> paths{"tools/a.ms", "bin/tool.DLL", "readme.txt", "x/y.MCR", "z.mse", "notes.JS"};
  // Extensions match in any case, the input order is kept, and a file such as readme.txt may
  // belong to neither list.
  EXPECT_EQ(find_denied_files(paths), (std::vector<std::string>{"bin/tool.DLL", "notes.JS"}));
  EXPECT_EQ(list_script_files(paths), (std::vector<std::string>{"tools/a.ms", "x/y.MCR", "z.mse"}));

  std::vector<std::string> scripts{"sub/b.ms", "Z.ms", "a.ms", "sub/A.ms"};
  std::stable_sort(scripts.begin(), scripts.end(),
                   [](const std::string& a, const std::string& b) { return compare_entry_paths(a, b); });
  // Files of a folder come before those of its subfolders, and case is ignored. Plain byte order
  // would put "Z.ms" before "a.ms", and a case-blind order of the full text would put "Z.ms" last.
  EXPECT_EQ(scripts, (std::vector<std::string>{"a.ms", "Z.ms", "sub/A.ms", "sub/b.ms"}));
  EXPECT_TRUE(compare_entry_paths("ab.ms", "abc.ms"));  // a proper prefix first
  // Compared as raw bytes the result would be reversed, because "İ" starts with 0xC4 in UTF-8 and
  // "j" is 0x6A.
  EXPECT_TRUE(compare_entry_paths("İ.ms", "j.ms"));     // full lower-casing: "i̇" before "j"
}

class PackageDigest : public TempHome {};

TEST_F(PackageDigest, StreamsTheWholeFile) {
  write_text(home() / "empty", "");
  auto empty = package_digest(home() / "empty");
  // An empty file is valid input: it yields a digest and a size of zero, not an error.
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->first, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(empty->second, 0u);

  // More than two pieces, ending inside the third.
  std::string content;
  // The cast keeps the low byte, so the values wrap: i = 37 gives 259, stored as 3. The content
  // therefore runs through all byte values, zero included, and would expose code that treats it as
  // text.
  for (int i = 0; i < 20000; ++i) content += static_cast<char>(i * 7);
  write_text(home() / "big", content);
  unsigned char expected[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(expected, reinterpret_cast<const unsigned char*>(content.data()), content.size());
  // Two hex digits per byte and one place for the terminator that sodium_bin2hex writes: 65
  // characters for a 32-byte hash.
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, expected, sizeof expected);
  auto big = package_digest(home() / "big");
  ASSERT_TRUE(big.has_value());
  // The expected value comes from hashing the whole buffer in one call, so a piece lost, repeated
  // or padded while streaming changes the result.
  EXPECT_EQ(big->first, hex);
  EXPECT_EQ(big->second, 20000u);

  auto missing = package_digest(home() / "missing");
  ASSERT_FALSE(missing.has_value());
  // Only the beginning is fixed; whatever follows it in the message is left open.
  EXPECT_TRUE(missing.error().starts_with("Dosya veya klasör bulunamadı")) << missing.error();
}
