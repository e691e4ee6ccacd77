// The brand registry: the logo upload's checks and object names, the
// procedures' error texts, and a brand's life through the dispatcher against
// the stand-in (save with a logo and a theme, memberships, soft delete).
#include "admin/brand_registry.hpp"
#include "support/admin_harness.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

namespace tarn {
namespace {

// The eight bytes that begin a PNG file. They are a complete logo for these tests: the upload
// judges the format by its leading bytes, so no picture data has to follow.
const std::string kPng("\x89PNG\r\n\x1a\n", 8);

// Logos are written below the test's home folder and sent through the dispatcher, so each upload
// passes the same checks as one started from the window.
class BrandRegistry : public testing::AdminBackend {
 protected:
  fs::path file(const std::string& name, const std::string& bytes, std::uint64_t size = 0) {
    const fs::path p = home() / "logos" / name;
    fs::create_directories(p.parent_path());
    testing::write_text(p, bytes);
    // Growing a file this way fills it with zero bytes behind the given start, so a test gets a
    // file of any size without building its content in memory. Size 0 leaves the file as written.
    if (size) fs::resize_file(p, size);
    return p;
  }
  testing::CmdReply upload(const std::string& slug, const fs::path& path) {
    return call("admin_upload_brand_logo", OJson{{"slug", slug}, {"path", path.string()}});
  }
  // The stored object as the public bucket serves it.
  Result<HttpResponse> stored(const std::string& name) {
    return lb("GET", "/storage/v1/object/public/brand-logos/" + name);
  }
  static OJson theme() {
    return OJson{{"ink", "#102030"}, {"paper", "#f0f0e0"}, {"brass", "#c0a060"}, {"btn_bg", "#102030"},
                 {"btn_fg", "#f0f0e0"}};
  }
};

TEST_F(BrandRegistry, LogoChecksAndObjectNames) {
  struct Case {
    std::string slug;
    std::string name;
    std::string bytes;
    std::uint64_t size;  // 0: as the bytes are
    std::string error;   // empty: stored
    std::string content_type;
  };
  // Only the signature; the case's size column brings the file up to the limit.
  const std::string png_at_2mib = kPng;
  // Slugs that are too short, too long, or hold a capital or an underscore are refused. The
  // extension picks the allowed formats, and the content must then agree: PNG bytes named .jpg
  // fail, and so does a bare "RIFF", which ends before the WEBP mark. The size limit is inclusive:
  // kBrandLogoMaxBytes is stored, one byte more is refused, and an empty file gets the same words.
  // The WebP sample needs its explicit length of 16 because it contains zero bytes.
  const std::vector<Case> cases = {
      {"a", "a.png", kPng, 0, "geçersiz marka kısa adı", ""},
      {std::string(65, 'a'), "b.png", kPng, 0, "geçersiz marka kısa adı", ""},
      {"Acme", "c.png", kPng, 0, "geçersiz marka kısa adı", ""},
      {"ac_me", "d.png", kPng, 0, "geçersiz marka kısa adı", ""},
      {"a1-b", "e.png", kPng, 0, "", "image/png"},
      {"acme", "LOGO.JPEG", "\xff\xd8\xff\xe0 jfif", 0, "", "image/jpeg"},
      {"acme", "f.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), 0, "", "image/webp"},
      {"acme", "png-named.jpg", kPng, 0, "Logo dosyasının biçimi geçersiz", ""},
      {"acme", "short.webp", "RIFF", 0, "Logo dosyasının biçimi geçersiz", ""},
      {"acme", "g.gif", "GIF89a", 0, "Logo PNG, JPG veya WebP olmalı", ""},
      {"acme", "noext", kPng, 0, "Logo PNG, JPG veya WebP olmalı", ""},
      {"acme", "exact.png", png_at_2mib, kBrandLogoMaxBytes, "", "image/png"},
      {"acme", "over.png", kPng, kBrandLogoMaxBytes + 1, "Logo 2 MB'den küçük olmalı", ""},
      {"acme", "empty.png", "", 0, "Logo 2 MB'den küçük olmalı", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slug + " " + c.name);
    auto r = upload(c.slug, file(c.name, c.bytes, c.size));
    if (!c.error.empty()) {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.text, c.error);
      continue;
    }
    ASSERT_TRUE(r.ok) << r.text;
    const std::string name = r.value.get<std::string>();
    const std::string ext = fs::path(c.name).extension().string().substr(1);
    std::string lower = ext;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char may hold.
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(name.starts_with(c.slug + "-")) << name;
    // The object keeps the file's own extension in small letters: LOGO.JPEG ends in ".jpeg", not
    // in ".jpg".
    EXPECT_TRUE(name.ends_with("." + lower)) << name;
    auto got = stored(name);
    ASSERT_TRUE(got && got->status == 200);
    EXPECT_EQ(got->header("content-type").value_or(""), c.content_type);
    // For a padded file the stored object must have the padded length, which shows that the whole
    // file was sent.
    EXPECT_EQ(got->body.size(), c.size ? c.size : c.bytes.size());
  }
  // A missing file: the file system's text.
  EXPECT_EQ(upload("acme", home() / "yok.png").text, "Dosya veya klasör bulunamadı");
}

TEST_F(BrandRegistry, TwoUploadsGiveTwoNamesAndNothingIsReplaced) {
  const fs::path logo = file("logo.png", kPng + "one");
  auto first = upload("acme", logo);
  auto second = upload("acme", logo);
  ASSERT_TRUE(first.ok && second.ok) << first.text << second.text;
  // The same slug and the same bytes still give two names, so the name does not depend on the
  // content alone and a brand's earlier logo stays in place.
  EXPECT_NE(first.value, second.value);
  // The logo is sent without upsert: the bucket refuses a name it holds.
  fault({{"path", "/storage/v1/object/brand-logos/*"}, {"status", 400},
         {"body", R"({"statusCode":"409","error":"Duplicate","message":"The resource already exists"})"}});
  // A storage error is shown with its whole body, although that body has a "message"; the brand
  // procedures show the message alone.
  EXPECT_EQ(upload("acme", logo).text,
            R"(logo yüklenemedi (400 Bad Request): {"statusCode":"409","error":"Duplicate","message":"The resource already exists"})");
}

// A large file chosen by mistake is refused by its size, not read.
TEST_F(BrandRegistry, AThreeGigabyteLogoIsRefusedWithoutBeingRead) {
  // 3 GiB does not fit a 32-bit int, so the shift is done in unsigned long long.
  const fs::path big = file("huge.png", kPng, 3ull << 30);
  // Reads the process's highest resident size so far, in kB, from the Linux status file.
  auto peak_kb = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6));
    // Without that line the result is -1, which the ASSERT_GT below turns into a failure;
    // otherwise -1 before and after would pass as no growth.
    return -1LL;
  };
  // Resets the peak resident size to the current one.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long long before = peak_kb();
  auto r = upload("acme", big);
  const long long after = peak_kb();
  EXPECT_EQ(r.text, "Logo 2 MB'den küçük olmalı");
  ASSERT_GT(before, 0);
  // The limit is 10 MiB, far below the 3 GiB of the file but with room for what the call itself
  // allocates.
  EXPECT_LT(after - before, 10 * 1024) << "peak resident size grew by " << (after - before) << " kB";
}

TEST_F(BrandRegistry, RefusalsAndAnswersOfTheProcedures) {
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  // Here the message comes first and the status follows in brackets. A "message" that is not text,
  // such as 5, does not count, and the body is shown whole. A blank 200 is an error for this
  // procedure, because the caller needs the new brand's id from it.
  const std::vector<Case> cases = {
      {400, R"({"code":"P0001","message":"Bu kısa ad başka bir markada kullanılıyor."})",
       "Bu kısa ad başka bir markada kullanılıyor. (400 Bad Request)"},
      {400, "kırık yanıt", "kırık yanıt (400 Bad Request)"},
      {500, R"({"message": 5})", R"({"message": 5} (500 Internal Server Error))"},
      {200, "  ", std::string(kGarbledAnswerWords)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    fault({{"path", "/rest/v1/rpc/admin_save_brand"}, {"status", c.status}, {"body", c.body}});
    auto r = call("admin_save_brand", OJson{{"id", nullptr}, {"slug", "acme-2"}, {"name", "Acme 2"},
                                           {"logoUrl", nullptr}, {"theme", theme()}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, c.text);
  }
}

TEST_F(BrandRegistry, ABrandsLifeFromSaveToSoftDelete) {
  // The logo goes up first, since saving the brand takes the stored object's name as its logoUrl.
  auto logo = upload("yeni-marka", file("yeni.png", kPng + "logo"));
  ASSERT_TRUE(logo.ok) << logo.text;
  // A null id creates a brand, and the answer is the id that every later step uses.
  auto saved = call("admin_save_brand", OJson{{"id", nullptr}, {"slug", "yeni-marka"}, {"name", "Yeni Marka"},
                                              {"logoUrl", logo.value}, {"theme", theme()}});
  ASSERT_TRUE(saved.ok) << saved.text;
  const std::string id = saved.value.get<std::string>();

  auto listed = call("admin_brand_list");
  ASSERT_TRUE(listed.ok) << listed.text;
  // The pointer refers into listed.value, so it is good only while listed is alive and unchanged.
  const OJson* row = nullptr;
  for (const auto& b : listed.value)
    if (b["id"] == id) row = &b;
  ASSERT_NE(row, nullptr);
  EXPECT_EQ((*row)["slug"], "yeni-marka");
  EXPECT_EQ((*row)["logo_url"], logo.value);
  EXPECT_EQ(to_generic((*row)["theme"]), to_generic(theme()));

  // The administrator reaches every brand: the new one is among her brands.
  auto slugs = [&] {
    // Each use asks the backend again, so the same helper shows the brands before and after the
    // deletion, and later those of the designer.
    auto m = call("memberships_refresh");
    EXPECT_TRUE(m.ok) << m.text;
    std::vector<std::string> out;
    for (const auto& b : m.value["brands"]) out.push_back(b["slug"]);
    return out;
  };
  // The capital Y comes ahead of the small a, as in the order of character codes.
  EXPECT_EQ(slugs(), (std::vector<std::string>{"yeni-marka", "acme"}));  // by name: "Yeni Marka", "acme Marka"

  // A saved brand keeps its slug; its theme changes.
  OJson dark = theme();
  dark["ink"] = "#000000";
  EXPECT_TRUE(call("admin_save_brand", OJson{{"id", id}, {"slug", "yeni-marka"}, {"name", "Yeni Marka"},
                                             {"logoUrl", logo.value}, {"theme", dark}}).ok);
  EXPECT_EQ(to_generic(select("brands", OJson{{"id", id}})[0]["theme"]), to_generic(dark));
  // With an id given, a different slug is refused, even though no other brand uses it.
  EXPECT_FALSE(call("admin_save_brand", OJson{{"id", id}, {"slug", "baska"}, {"name", "Yeni Marka"},
                                              {"logoUrl", nullptr}, {"theme", dark}}).ok);

  // Two brands never bear one name for a reader, on creation or rename;
  // the brand's own name is not another's.
  const std::string acme = select("brands", OJson{{"slug", "acme"}})[0]["id"];
  struct Named {
    OJson id;
    std::string slug;
    std::string name;
    std::string error;  // empty: saved
  };
  // Names are compared without regard to case or surrounding spaces, and the Turkish capital İ
  // matches a small i. The message quotes the stored spelling, not the typed one. The last two
  // rows save the brand under its own name in other capitals and then put "Yeni Marka" back, which
  // the direct call further down expects to find in the error.
  const std::vector<Named> named = {
      {nullptr, "ikinci", "yeni marka", "Bu adla bir marka zaten kayıtlı: Yeni Marka"},
      {nullptr, "ikinci", "  YENİ MARKA ", "Bu adla bir marka zaten kayıtlı: Yeni Marka"},
      {nullptr, "ucuncu", "ACME MARKA", "Bu adla bir marka zaten kayıtlı: acme Marka"},
      {acme, "acme", "Yeni marka", "Bu adla bir marka zaten kayıtlı: Yeni Marka"},
      {id, "yeni-marka", "YENI MARKA", ""},
      {id, "yeni-marka", "Yeni Marka", ""},
  };
  for (const auto& n : named) {
    SCOPED_TRACE(n.name);
    auto r = call("admin_save_brand", OJson{{"id", n.id}, {"slug", n.slug}, {"name", n.name}, {"logoUrl", logo.value},
                                            {"theme", theme()}});
    EXPECT_EQ(r.ok, n.error.empty()) << r.text;
    if (!n.error.empty()) {
      EXPECT_EQ(r.text, n.error);
    }
  }
  // Neither refused creation left a row behind, and the refused rename left the other brand's name
  // alone.
  EXPECT_TRUE(select("brands", OJson{{"slug", "ikinci"}}).empty());
  EXPECT_EQ(select("brands", OJson{{"id", acme}})[0]["name"], "acme Marka");
  // The stand-in's procedure refuses the same on its own.
  auto direct = lb("POST", "/rest/v1/rpc/admin_save_brand",
                   OJson{{"p_id", nullptr}, {"p_logo_url", nullptr}, {"p_name", "  YENİ marka"}, {"p_slug", "ikinci"},
                         {"p_theme", theme()}},
                   server().sign_in(admin().email).access_token);
  // ASSERT, because the status and the body are read from the response next.
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->status, 400);
  EXPECT_NE(direct->body.find("Bu adla bir marka zaten kayıtlı: Yeni Marka"), std::string::npos) << direct->body;

  // A designer granted the brand sees it and its catalogue until it is deleted.
  ASSERT_TRUE(call("admin_grant_brand", OJson{{"profileId", designer().id}, {"brandId", id}}).ok);
  seed("products", OJson::array({OJson{{"brand_id", id}, {"sku", "YM-1"}, {"name", "Koltuk"},
                                       {"thumbnail_path", "yeni-marka/ym-1.webp"}}}));
  seed("collections", OJson::array({OJson{{"brand_id", id}, {"name", "Ada"}}}));
  // This token belongs to the designer alone. The application stays signed in as the
  // administrator, so both views can be checked side by side.
  const std::string designer_token = server().sign_in(designer().email).access_token;
  // Counts the rows of a table that the designer may read for this brand. The request goes
  // straight to the backend, so the result shows its access rules and not a filter in the
  // application.
  auto reads = [&](const std::string& table) {
    auto r = lb("GET", fmt::format("/rest/v1/{}?brand_id=eq.{}&select=id", table, id), nullptr, designer_token);
    EXPECT_TRUE(r && r->success());
    return r ? parse_json_strict(r->body)->size() : 0u;
  };
  EXPECT_EQ(reads("products"), 1u);
  EXPECT_EQ(reads("collections"), 1u);

  auto deleted = call("admin_soft_delete_brand", OJson{{"brandId", id}});
  ASSERT_TRUE(deleted.ok) << deleted.text;
  // The command answers with the id of the brand it deleted.
  EXPECT_EQ(deleted.value, id);
  EXPECT_EQ(slugs(), std::vector<std::string>{"acme"});
  // The same token and the same query as before now give nothing: the deletion hides the catalogue
  // from a member whose grant was not revoked.
  EXPECT_EQ(reads("products"), 0u);
  EXPECT_EQ(reads("collections"), 0u);
  sign_in_as(designer());
  EXPECT_EQ(slugs(), std::vector<std::string>{"acme"});
  // Its rows stay.
  EXPECT_EQ(select("brands", OJson{{"id", id}})[0]["is_deleted"], true);
  EXPECT_EQ(select("products", OJson{{"brand_id", id}}).size(), 1u);
  // Her membership is still stored too, so it is the brand's deleted mark that ends her access.
  EXPECT_EQ(select("brand_memberships", OJson{{"brand_id", id}}).size(), 1u);
}

TEST_F(BrandRegistry, ADesignerIsRefusedByTheBackend) {
  sign_in_as(designer());
  auto saved = call("admin_save_brand", OJson{{"id", nullptr}, {"slug", "benim"}, {"name", "Benim"},
                                              {"logoUrl", nullptr}, {"theme", theme()}});
  // The words are the backend's own, with its status behind them: the command sends the request
  // and leaves the decision to the procedure.
  EXPECT_EQ(saved.text, "Bu işlem yalnızca platform yöneticilerine açık. (403 Forbidden)");
  EXPECT_EQ(call("admin_brand_list").text, "Bu işlem yalnızca platform yöneticilerine açık. (403 Forbidden)");
  EXPECT_FALSE(upload("acme", file("x.png", kPng)).ok);
  // Looks into the stored brands for the refused slug, so a save that answered with an error but
  // still wrote its row would be noticed.
  EXPECT_TRUE(select("brands", OJson{{"slug", "benim"}}).empty());
}

}  // namespace
}  // namespace tarn
