// What a file in the cache must be, by its name: its first bytes, its end
// where the kind tells it, the catalogue's sizes; and what a web page is.
#include "backend/web_page_answer.hpp"
#include "cache/file_check.hpp"
#include "support/cache_files.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace tarn;
using namespace tarn::testing;

TEST(FileCheck, KindsByNameAndWebPages) {
  EXPECT_EQ(cache_file_kind("m/AB_corona_v3.max"), CacheFileKind::max_scene);
  EXPECT_EQ(cache_file_kind("m/AB_corona_v3.MAX.part"), CacheFileKind::max_scene);
  EXPECT_EQ(cache_file_kind("m/x_sketchup_v1.skp"), CacheFileKind::sketchup_model);
  for (const char* picture : {"a.jpg", "b.JPEG", "c.png", "d.webp", "e.gif"})
    EXPECT_EQ(cache_file_kind(picture), CacheFileKind::picture) << picture;
  EXPECT_EQ(cache_file_kind("logo.svg"), CacheFileKind::svg);
  EXPECT_EQ(cache_file_kind("downloads/tool-1.0.0.zip"), CacheFileKind::zip);
  for (const char* other : {"wood.tga", "map.exr", "noext", "a.max.bak"})
    EXPECT_EQ(cache_file_kind(other), CacheFileKind::other) << other;

  for (const char* page : {"text/html", "text/html; charset=utf-8", "TEXT/HTML", " text/html ;x", "application/xhtml+xml"})
    EXPECT_TRUE(is_web_page_type(page)) << page;
  for (const char* file : {"image/webp", "application/octet-stream", "text/htmlx", "text/plain", ""})
    EXPECT_FALSE(is_web_page_type(file)) << file;
  for (const char* page : {"<!DOCTYPE html><html>", "\xEF\xBB\xBF\r\n  <html lang=tr>", "<HEAD><title>", "<body>"})
    EXPECT_TRUE(looks_like_web_page(page)) << page;
  for (const char* file : {"<?xml version=\"1.0\"?><svg>", "<svg xmlns=", "RIFF", "", "html"})
    EXPECT_FALSE(looks_like_web_page(file)) << file;
}

TEST(FileCheck, FirstBytesOfEachKind) {
  using K = CacheFileKind;
  using enum FileVerdict;
  const std::string page(kPortalPage);
  struct Case {
    CacheFileKind kind;
    std::string head;
    bool whole;
    FileVerdict verdict;
  } cases[] = {
      {K::max_scene, max_scene(64), false, ok},
      {K::max_scene, sketchup_model(64), false, wrong_kind},
      {K::max_scene, page, false, web_page},
      {K::max_scene, max_scene(64).substr(0, 5), false, ok},     // a side file of five bytes goes on
      {K::max_scene, max_scene(64).substr(0, 5), true, wrong_kind},  // but is no scene
      {K::sketchup_model, sketchup_model(64), false, ok},
      {K::sketchup_model, "PK\x03\x04", true, wrong_kind},
      {K::picture, webp_picture(64), false, ok},
      {K::picture, png_picture(64), false, ok},
      {K::picture, std::string("\xFF\xD8\xFF\xE0", 4) + "JFIF", true, ok},
      {K::picture, "GIF89a......", true, ok},
      {K::picture, std::string("RIFF\x10\0\0\0WAVE", 12), true, wrong_kind},
      {K::picture, "IMG1", true, wrong_kind},
      {K::picture, page, false, web_page},
      {K::svg, "<?xml version=\"1.0\"?><svg/>", true, ok},
      {K::svg, "\n <svg xmlns=\"http://www.w3.org/2000/svg\"/>", true, ok},
      {K::svg, page, true, web_page},
      {K::svg, "GIF89a", true, wrong_kind},
      {K::zip, empty_zip(), true, ok},
      {K::zip, "PK\x03\x04....", false, ok},
      {K::zip, page, false, web_page},
      {K::other, "anything", true, ok},
      {K::other, page, false, web_page},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head.substr(0, 16));
    EXPECT_EQ(check_file_head(c.kind, c.head, c.whole), c.verdict);
  }
}

// Whole files: pictures and packages must reach the end they declare; the
// catalogue's sizes bound models. A link is not followed.
TEST(FileCheck, WholeFilesOnDisk) {
  char tmpl[] = "/tmp/tarn-filecheck-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  using enum FileVerdict;
  const std::string webp = webp_picture(5000), png = png_picture(5000);
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(3000, 'j') + "\xFF\xD9";
  // A camera's JPEG: an embedded thumbnail (with its own end mark) in its
  // first segment, the scan, its end mark, then a trailer of the camera's.
  const std::string thumbnail = std::string("Exif\0\0\xFF\xD8\xFF\xD9", 10) + std::string(40, 't');
  const std::string camera = std::string("\xFF\xD8\xFF\xE1\x00", 5) + static_cast<char>(thumbnail.size() + 2) + thumbnail +
                             std::string("\xFF\xDA\x00\x08", 4) + std::string(6, 's') + std::string(3000, 'j') +
                             "\xFF\xD9" + std::string(200, 'x');
  struct Case {
    const char* name;
    std::string bytes;
    SizeRange sizes;
    FileVerdict verdict;
  } cases[] = {
      {"a.webp", webp, {}, ok},
      {"b.jpg", webp.substr(0, 2500), {}, incomplete},  // a picture kept as .jpg, cut to half
      {"c.png", png, {}, ok},
      {"d.png", png.substr(0, 4000), {}, incomplete},
      {"e.jpg", jpeg, {}, ok},
      {"f.jpg", jpeg + std::string(4, '\0'), {}, ok},
      {"g.jpg", jpeg.substr(0, 2000), {}, incomplete},
      {"camera.jpg", camera, {}, ok},
      {"camera-cut.jpg", camera.substr(0, 2000), {}, incomplete},
      {"trailer.png", png + std::string(100, 'x'), {}, ok},
      {"h.zip", std::string("PK\x03\x04", 4) + std::string(100, 'z') + empty_zip(), {}, ok},
      {"i.zip", std::string("PK\x03\x04", 4) + std::string(100, 'z'), {}, incomplete},
      {"j.max", max_scene(3000), {1000, 5000}, ok},
      {"k.max", max_scene(3000), {4000, std::nullopt}, too_small},
      {"l.max", max_scene(3000), {std::nullopt, 2000}, too_large},
      {"m.max", std::string(kPortalPage), {}, web_page},
      {"n.skp", max_scene(100), {}, wrong_kind},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(dir / c.name, c.bytes);
    EXPECT_EQ(check_cache_file(dir / c.name, cache_file_kind(c.name), c.sizes), c.verdict);
  }
  ASSERT_EQ(::symlink((dir / "a.webp").c_str(), (dir / "link.webp").c_str()), 0);
  EXPECT_EQ(check_cache_file(dir / "link.webp", CacheFileKind::picture), wrong_kind);
  EXPECT_EQ(check_cache_file(dir / "none.webp", CacheFileKind::picture), incomplete);
  fs::remove_all(dir);
}

// True pictures of every kind the page shows are whole, whatever trailer
// follows their end; the same pictures cut short are not. A 3ds Max scene
// must reach the last sector its allocation table uses, and hold every byte
// its streams' sizes place in it when that sector is partly written.
TEST(FileCheck, TrueFilesAreWholeAndCutOnesAreNot) {
  char tmpl[] = "/tmp/tarn-filecheck-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  using enum FileVerdict;
  const std::string big_trailer(1'200'000, '\0');
  const std::string gif = gif_picture(3007), avif = avif_picture(5000), png = png_picture(5000);
  const std::string camera = std::string("\xFF\xD8\xFF\xE0\x00\x04..", 8) + std::string("\xFF\xDA\x00\x08", 4) +
                             std::string(6, 's') + std::string(3000, 'j') + "\xFF\xD9";
  std::string bmp = std::string("BM", 2) + std::string(4, '\0') + std::string(8, '\0') + std::string("\x28\0\0\0", 4);
  bmp += std::string(600 - bmp.size(), 'b');
  bmp[2] = static_cast<char>(600 & 0xFF);
  bmp[3] = static_cast<char>(600 >> 8);
  const std::string scene = max_scene(3'150'000);
  // The same scene whose last sectors are the root's mini stream (the
  // stream's chain and size given to the root; the stream itself small).
  std::string mini_scene = scene;
  const std::size_t root = mini_scene.find(std::string("R\0o\0o\0t\0", 8));
  mini_scene.replace(root + 116, 12, mini_scene.substr(root + 128 + 116, 12));
  put_le(mini_scene, root + 128 + 120, 100);
  struct Case {
    const char* name;
    std::string bytes;
    FileVerdict verdict;
  } cases[] = {
      {"gif.jpg", gif, ok},
      {"gif-one-byte-after.jpg", gif + "x", ok},
      {"gif-cut.jpg", gif.substr(0, 1286), incomplete},
      {"thumb.webp", avif, ok},  // an AVIF kept under a thumbnail's name
      {"avif-cut.webp", avif.substr(0, 2500), incomplete},
      {"avif-zero-padded.webp", avif + std::string(64, '\0'), ok},
      {"avif-long-trailer.webp", avif + big_trailer, ok},
      {"avif-cut-in-a-box-after-its-media.webp", avif + std::string("\0\0\0\x64" "free", 8) + std::string(40, 'f'), incomplete},
      {"png-long-trailer.png", png + big_trailer, ok},
      {"png-cut.png", png.substr(0, 2500), incomplete},
      {"jpeg-long-trailer.jpg", camera + big_trailer, ok},
      {"jpeg-cut.jpg", camera.substr(0, 2000) + std::string(40, '\0'), incomplete},
      {"b.bmp.jpg", bmp, ok},
      {"bmp-cut.jpg", bmp.substr(0, 300), incomplete},
      {"scene.max", scene, ok},
      {"scene-cut.max", scene.substr(0, 1'570'000), incomplete},
      {"scene-header-only.max", scene.substr(0, 400), incomplete},
      {"scene-free-sectors-left-out.max", scene + std::string(1000, '\0'), ok},
      {"scene-cut-inside-its-last-sector.max", scene.substr(0, scene.size() - 100), incomplete},
      {"scene-cut-to-one-byte-of-its-last-sector.max", scene.substr(0, scene.size() - (scene.size() - 512) % 512 + 1), incomplete},
      {"scene-padded-to-its-sector.max", scene + std::string(512 - (scene.size() - 512) % 512, '\0'), ok},
      {"scene-of-whole-sectors.max", max_scene(512 * 200), ok},
      {"scene-of-whole-sectors-cut.max", max_scene(512 * 200).substr(0, 512 * 200 - 1), incomplete},
      {"scene-ending-in-its-mini-stream.max", mini_scene, ok},
      {"scene-cut-inside-its-mini-stream.max", mini_scene.substr(0, mini_scene.size() - 100), incomplete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(dir / c.name, c.bytes);
    EXPECT_EQ(check_cache_file(dir / c.name, cache_file_kind(c.name)), c.verdict);
  }
  fs::remove_all(dir);
}

// Hostile bytes from outside against the checks that walk a file's own
// structure: every length field of the first bytes (and of a scene's
// header) set to 0, 1, the largest and the sign bit, in either byte order,
// and true files cut at many lengths. Each check ends with a verdict
// (never a read past what it was given, never a sum that wraps: the
// sanitized build reports either), and no cut of a true file reads as whole.
TEST(FileCheck, HostileLengthsAndCutsNeverPassAsWhole) {
  char tmpl[] = "/tmp/tarn-filecheck-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  using enum FileVerdict;
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0\x00\x04..", 8) + std::string("\xFF\xDA\x00\x08", 4) +
                           std::string(6, 's') + std::string(600, 'j') + "\xFF\xD9";
  std::string bmp = std::string("BM", 2) + std::string(12, '\0') + std::string("\x28\0\0\0", 4);
  bmp += std::string(600 - bmp.size(), 'b');
  bmp[2] = static_cast<char>(600 & 0xFF);
  bmp[3] = static_cast<char>(600 >> 8);
  // A scene whose allocation table takes two sectors and whose last sector
  // is partly written: no cut of it is whole.
  const std::string scene = max_scene(70'000);
  struct Seed {
    const char* name;
    std::string bytes;
    std::size_t last_cut;   // every cut shorter than this is not whole
    std::size_t first_cut;  // from here on (fewer bytes than a scene header's fixed fields
                            // are judged by the signature alone)
  } seeds[] = {
      {"p.png", png_picture(900), 900, 0},
      {"w.webp", webp_picture(900), 900, 0},
      {"j.jpg", jpeg, jpeg.size(), 0},
      {"g.gif", gif_picture(900), gif_picture(900).size(), 0},
      {"a.webp", avif_picture(900), 900, 0},
      {"b.jpg", bmp, bmp.size(), 0},
      {"z.zip", std::string("PK\x03\x04", 4) + std::string(300, 'z') + empty_zip(), 326, 0},
      {"s.max", scene, scene.size(), 34},
  };
  const std::uint32_t hostile[] = {0, 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFEu};
  auto verdict_of = [&](const std::string& name, const std::string& bytes) {
    write_text(dir / name, bytes);
    return check_cache_file(dir / name, cache_file_kind(name));
  };
  for (const Seed& s : seeds) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(verdict_of(s.name, s.bytes), ok);
    // Cuts: the first bytes one by one, then ever longer steps to the end.
    for (std::size_t n = s.first_cut; n < s.last_cut; n += n < 80 ? 1 : 1 + n / 7)
      EXPECT_NE(verdict_of(s.name, s.bytes.substr(0, n)), ok) << "cut to " << n;
    EXPECT_NE(verdict_of(s.name, s.bytes.substr(0, s.last_cut - 1)), ok);
    // Numbers: at every byte of the first 80, then every four to 520 (a
    // scene's header fields all lie on four-byte boundaries).
    const std::size_t reach = std::min<std::size_t>(s.bytes.size() - 4, 520);
    const bool scene_header = s.first_cut > 0;
    for (std::size_t at = 0; at <= reach; at += at < 80 && !scene_header ? 1 : 4)
      for (std::uint32_t v : hostile)
        for (bool big : {false, true}) {
          std::string patched = s.bytes;
          if (big) put_be(patched, at, v);
          else put_le(patched, at, v);
          const FileVerdict got = verdict_of(s.name, patched);
          EXPECT_TRUE(got == ok || got == wrong_kind || got == incomplete || got == web_page)
              << at << " " << v << " " << big;
        }
  }
  // A scene's header told of more table sectors than the header holds
  // (the rest named by a DIFAT chain that points back at itself, or past
  // the end), and a sector shift of 4,096 bytes in a shorter file.
  {
    std::string looped = scene;
    put_le(looped, 44, 130);            // table sectors
    put_le(looped, 68, 5);              // the DIFAT's first sector ...
    put_le(looped, 512 * 6 + 508, 5);  // ... names itself as the next
    EXPECT_EQ(verdict_of("loop.max", looped), incomplete);
    std::string beyond = scene;
    put_le(beyond, 44, 120);
    put_le(beyond, 68, 0x7FFFFFFFu);
    EXPECT_EQ(verdict_of("beyond.max", beyond), incomplete);
    std::string wide = max_scene(3000);
    put_le(wide, 26, 4, 2);
    put_le(wide, 30, 12, 2);
    EXPECT_EQ(verdict_of("wide.max", wide), incomplete);
  }
  fs::remove_all(dir);
}
