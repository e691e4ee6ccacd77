// The plug-in administration through the dispatcher against the stand-in,
// as the platform administrator unless said otherwise: the role check before
// any request, package inspection, the plug-in list and save with the form
// rules, version upload both ways, version update and delete, image upload
// and showcase collections, and the three faults mended here (an update of
// a plug-in or a version that is gone reported as saved; an upload into
// another plug-in's folder or over a stored version's package).
#include "exports/bad_pictures.hpp"
#include "plugins/package_inspection.hpp"
#include "plugins/plugin_admin.hpp"
#include "plugins/video_links.hpp"

#include "netproxy/proxy.hpp"
#include "support/plugin_harness.hpp"
#include "support/through_proxy.hpp"

#include <regex>

using namespace tarn;
using namespace tarn::testing;

namespace {

// A well-formed id that the tests expect no row to have. It passes the format check and so reaches
// the lookup, unlike "acme", "v1" or "c1", which fail on their form.
const std::string kMissingId = "0b5d6c1e-2f3a-4b5c-8d9e-0f1a2b3c4d5e";

// A valid form without an id, which the save command takes as a new plug-in. The slug goes in as
// given, so a test can pass blanks around it. Tests change or erase single members of a fresh
// copy, so an error can be put down to that one change.
OJson form(const std::string& slug) {
  return OJson{{"slug", slug},
               {"name", "Yeni Araç"},
               {"publisher_kind", "third_party"},
               {"publisher_name", "Atölye"},
               {"status", "draft"}};
}

}  // namespace

// Adds to the backend fixture what the administration tests need: packages on disk, a complete
// upload input, a look at what storage holds, request counts, and a restart with another part
// size.
class PluginAdmin : public PluginBackend {
 protected:
  // The name carries the extension too, which is how a test gets an .mzp file with ordinary ZIP
  // content.
  fs::path package(const std::string& name, const std::vector<ZipItem>& items) {
    const fs::path path = home() / name;
    write_zip(path, items);
    return path;
  }
  // A package whose entry script "tool.ms" defines one macroScript.
  fs::path tool_package(const std::string& name, const std::string& marker = "") {
    // The marker ends up in a script comment, so it changes the bytes and with them the digest but
    // not the macroScript. Two packages with different markers count as different packages; the
    // upload tests rely on that to tell a repeated send from a conflicting one.
    return package(name, {{"tool.ms", "macroScript ToolRun category:\"Tool\"\n(\n)\n-- " + marker + "\n"},
                          {"docs/readme.txt", "okuyun"}});
  }
  OJson upload_input(const std::string& plugin_id, const std::string& slug, const std::string& version,
                     const fs::path& zip, const std::string& entry = "tool.ms") {
    // Passes the upload rules as it stands when the ids and the package fit. The changelog, the
    // mandatory flag and the publish flag are left out, so the defaults apply and the version
    // becomes a draft. The range 2022 to 2026 contains 2024, the release the install step asks
    // for.
    return OJson{{"plugin_id", plugin_id},
                 {"slug", slug},
                 {"zip_path", zip.string()},
                 {"version", version},
                 {"manifest", OJson{{"entry", {entry}}}},
                 {"max_min", 2022},
                 {"max_max", 2026}};
  }
  // Read from the session at each use, so it belongs to whoever is signed in at that moment.
  // Somebody must be signed in.
  std::string token() { return state().session.get()->access_token; }
  // The stored bytes of an object, or the status of the refusal.
  std::string stored(const std::string& bucket, const std::string& key) {
    auto r = lb("GET", "/storage/v1/object/" + bucket + "/" + key, nullptr, token());
    if (!r) return r.error();
    return r->status == 200 ? r->body : fmt::format("HTTP {}", r->status);
  }
  std::string stored_type(const std::string& bucket, const std::string& key) {
    auto r = lb("GET", "/storage/v1/object/info/" + bucket + "/" + key, nullptr, token());
    // The question mark equals no content type, so a failed lookup fails the comparison that
    // called for it.
    if (!r || r->status != 200) return "?";
    return (*parse_json_strict(r->body))["content_type"].get<std::string>();
  }
  // Requests that reached storage or the multipart function since the last reset.
  int storage_requests() {
    // Keys hold the method and the path, so a search for part of the path covers uploads, part
    // uploads and reads alike. The tests reset the counts first and take this number before they
    // call stored(), which itself asks for a storage path.
    int n = 0;
    for (const auto& [key, count] : server().request_counts())
      if (key.find("/storage/") != std::string::npos || key.find("create-upload") != std::string::npos) n += count;
    return n;
  }
  // Reads are left out on purpose: a refused command may look rows up to reach its verdict, but it
  // must not change any.
  int writes_to(const std::string& table) {
    return requests("POST /rest/v1/" + table) + requests("PATCH /rest/v1/" + table) + requests("DELETE /rest/v1/" + table);
  }
  // The stand-in again on the same port and data, with this multipart part size.
  void restart_backend(std::uint64_t part_size) {
    // The old server has to stop first, since the new one takes the same port. The data folder is
    // kept as well, so the plug-in seeded before the restart can still be uploaded to.
    stop_backend();
    localbackend::Options o;
    o.data_dir = lb_dir_;
    o.port = port_;
    o.print_codes = false;
    o.part_size = part_size;
    server_ = std::make_unique<localbackend::Server>(o);
    server_->start();
  }
  // A second published plug-in, seeded without versions, so that an upload of 2.0.0 meets no
  // version of that number. Returns the id from the stored row.
  std::string tile_tools() {
    return seed("plugins", OJson::array({OJson{{"slug", "tile-tools"}, {"name", "Tile Tools"}, {"status", "published"}}}))[0]["id"]
        .get<std::string>();
  }
};

TEST_F(PluginAdmin, DesignerIsRefusedBeforeAnyRequest) {
  // The package and the picture really exist, so a refusal below cannot come from a missing file.
  const fs::path zip = tool_package("tool.zip");
  write_text(home() / "shot.png", "png");
  sign_in_as(designer());
  // Reset after signing in, so that requests made by the sign-in do not count against the
  // commands.
  server().reset_request_counts();
  // One call for each command, with arguments of the right shape. An argument error would give
  // another text than the role refusal and fail the comparison below.
  const std::vector<std::pair<std::string, OJson>> calls = {
      {"plugin_admin_inspect", OJson{{"zipPath", zip.string()}}},
      {"plugin_admin_list", OJson::object()},
      {"plugin_admin_save", OJson{{"form", form("new-tool")}}},
      {"plugin_admin_upload_version", OJson{{"input", upload_input(plugin_id_, "acme-tool", "3.0.0", zip)}}},
      {"plugin_admin_version_update", OJson{{"id", draft_version_}, {"status", "published"}}},
      {"plugin_admin_version_delete", OJson{{"id", draft_version_}}},
      {"plugin_admin_upload_media", OJson{{"slug", "acme-tool"}, {"filePath", (home() / "shot.png").string()}}},
      {"plugin_admin_collection_save", OJson{{"form", OJson{{"title", "Vitrin"}}}}},
      {"plugin_admin_collection_delete", OJson{{"id", kMissingId}}},
  };
  for (const auto& [name, args] : calls) {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.text, kAdminRequiredText) << name;
  }
  // The whole map is empty, so not even a read was sent. The missing work folder shows the same
  // for the inspection, which could refuse without the network and still leave traces on disk.
  EXPECT_TRUE(server().request_counts().empty());
  EXPECT_FALSE(fs::exists(inspection_work_root()));
}

TEST_F(PluginAdmin, InspectsPackages) {
  auto inspect = [&](const fs::path& zip) { return call("plugin_admin_inspect", OJson{{"zipPath", zip.string()}}); };

  // Too large: refused from its size alone, before any work folder exists.
  const fs::path huge = home() / "huge.zip";
  write_text(huge, "");
  // 200 × 1,048,576 is 209,715,200, so this is one byte over the limit. Resizing sets the length
  // without the test having to write that much content.
  fs::resize_file(huge, 209'715'201);
  EXPECT_EQ(inspect(huge).text, "paket 200 MB sınırını aşıyor");
  EXPECT_FALSE(fs::exists(inspection_work_root()));

  const fs::path mytool = package(
      "mytool.zip", {{"scripts/main.ms",
                      "macroScript MyTool category:\"Dovo Dozar\" buttonText:\"Tool\" tooltip:\"Opens it\"\n(\n  on execute do print 1\n)\n"}});
  // The digest and size are taken from the file itself and then built into the expected answer.
  auto digest = package_digest(mytool);
  auto r = inspect(mytool);
  ASSERT_TRUE(r.ok) << r.text;
  // The answer is compared as one string, which fixes the order of the members as well as their
  // values. The script lies in a folder and is suggested all the same, because it defines a
  // macroScript.
  EXPECT_EQ(r.text, fmt::format(R"({{"sha256":"{}","size":{},"scripts":["scripts/main.ms"],"macros":[{{"name":"MyTool",)"
                                R"("category":"Dovo Dozar","button_text":"Tool","tooltip":"Opens it","file":"scripts/main.ms"}}],)"
                                R"("manifest":null,"suggested_entry":["scripts/main.ms"],"warnings":[]}})",
                                digest->first, digest->second));

  // An encrypted script only (a nested mzp.run does not count as one).
  r = inspect(package("mse.zip", {{"loader.mse", "\x01\x02"}, {"sub/mzp.run", "run"}}));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["scripts"], OJson::array({"loader.mse"}));
  EXPECT_EQ(r.value["macros"], OJson::array());
  // No macroScript could be read here, so the script at the top level of the package is suggested
  // instead.
  EXPECT_EQ(r.value["suggested_entry"], OJson::array({"loader.mse"}));
  // The warnings are compared as a list, so their order counts: the note about missing
  // macroScripts comes before the one about the kind of file.
  EXPECT_EQ(r.value["warnings"],
            OJson::array({"macroScript tanımı bulunamadı — eklenti menüye eklenemez (giriş script'i yine yüklenir)",
                          ".mse (şifreli) dosyaların içindeki macroScript'ler otomatik algılanamaz"}));

  // A top-level MZP.RUN; scripts in a folder only give no suggestion.
  r = inspect(package("mzp.zip", {{"MZP.RUN", "run"}, {"tools/a.ms", "-- a"}, {"tools/b.ms", "-- b"}}));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["suggested_entry"], OJson::array());
  EXPECT_EQ(r.value["warnings"],
            OJson::array({"macroScript tanımı bulunamadı — eklenti menüye eklenemez (giriş script'i yine yüklenir)",
                          "MZP paketi algılandı: mzp.run kullanılmaz, giriş script'lerini aşağıdan doğrulayın"}));

  // The package's own manifest: with a byte-order mark, breaking a rule, and
  // naming an entry the package lacks (kept as the suggestion).
  r = inspect(package("bom.zip", {{"main.ms", "-- m"}, {"tarn-plugin.json", "\xEF\xBB\xBF{\"entry\":[\"main.ms\"]}"}}));
  // A manifest that cannot be used does not fail the inspection. The answer stays ok, carries a
  // null manifest and gives the reason as its first warning.
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_TRUE(r.value["manifest"].is_null());
  // What follows the colon is the JSON reader's own message, so the beginning is compared.
  EXPECT_TRUE(r.value["warnings"][0].get<std::string>().starts_with("paketteki tarn-plugin.json okunamadı: ")) << r.text;
  r = inspect(package("bad.zip", {{"main.ms", "-- m"}, {"tarn-plugin.json", R"({"entry":["..\\x.ms"]})"}}));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_TRUE(r.value["manifest"].is_null());
  // The raw string holds a JSON escape, so the entry is "..\x.ms" with one backslash. The
  // validator's message is put behind the prefix unchanged.
  EXPECT_EQ(r.value["warnings"][0], "paketteki tarn-plugin.json geçersiz: geçersiz giriş script'i: ..\\x.ms");
  r = inspect(package("missing.zip", {{"main.ms", "-- m"}, {"tarn-plugin.json", R"({"entry":["gone.ms"]})"}}));
  ASSERT_TRUE(r.ok) << r.text;
  // The package's manifest names an entry alone; the answer shows it with schema 1 and an empty
  // macro list filled in.
  EXPECT_EQ(r.value["manifest"], (OJson{{"schema", 1}, {"entry", {"gone.ms"}}, {"macros", OJson::array()}}));
  // The manifest's entry wins over main.ms, which lies at the top level and would otherwise be
  // suggested. That gone.ms is not in the package is noticed at upload, which refuses such an
  // entry.
  EXPECT_EQ(r.value["suggested_entry"], OJson::array({"gone.ms"}));

  // One refused file is enough to turn down the whole package, although it also contains a script.
  // The message names the file with its folder.
  EXPECT_EQ(inspect(package("dll.zip", {{"main.ms", "-- m"}, {"bin/tool.dll", "MZ"}})).text,
            "Platform yalnızca MAXScript eklentilerini kabul ediyor. İzin verilmeyen dosyalar: bin/tool.dll");
  EXPECT_EQ(inspect(package("none.zip", {{"readme.txt", "x"}})).text, "pakette .ms / .mcr / .mse dosyası yok");

  // Every run removed its folder.
  EXPECT_TRUE(fs::is_empty(inspection_work_root()));
}

TEST_F(PluginAdmin, InspectionRefusesArchiveBombsAndKeepsNoFolder) {
  for (const auto& bomb : archive_bombs()) {
    // The loop runs the same assertions for each archive, so the trace tells which one failed.
    SCOPED_TRACE(bomb.what);
    const fs::path zip = home() / "bomb.zip";
    // Each archive writes itself to the same path and brings along the part of the message that it
    // must cause.
    bomb.write(zip);
    auto r = call("plugin_admin_inspect", OJson{{"zipPath", zip.string()}});
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.text.find(bomb.refusal), std::string::npos) << r.text;
    // fs::is_empty throws if the path does not exist, so the root folder stays in place and just
    // the folder of the run is gone. It is checked inside the loop, so a leftover is reported with
    // the archive that caused it.
    EXPECT_TRUE(fs::is_empty(inspection_work_root()));
  }
}

TEST_F(PluginAdmin, InspectionOffersOnlyMacroNamesAManifestCanCarry) {
  // A quoted name that would break out of the bridge's MAXScript, a category
  // with a quote, and one sound definition.
  const std::string script =
      "macroScript \"a\\\" deleteFile @\\\"C:\\\\x\\\"\" category:\"Tool\"\n(\n)\n"
      "macroScript Sneaky category:\"T\\\"x\"\n(\n)\n"
      "macroScript Good_Tool category:\"Tool\"\n(\n)\n";
  auto r = call("plugin_admin_inspect", OJson{{"zipPath", package("names.zip", {{"tool.ms", script}}).string()}});
  ASSERT_TRUE(r.ok) << r.text;
  // An assertion and not an expectation, because the next line reads the first element.
  ASSERT_EQ(r.value["macros"].size(), 1u) << r.text;
  EXPECT_EQ(r.value["macros"][0]["name"], "Good_Tool");
  // Two of the three definitions are dropped, and they share one warning with their number. The
  // note about missing macroScripts is absent, since one sound definition is left.
  EXPECT_EQ(r.value["warnings"],
            OJson::array({"2 macroScript tanımının adı ya da kategorisi geçersiz (tırnak, ters bölü ya da özel karakter); "
                          "önerilmedi"}));

  // With none left, the script is no macro script and the usual note follows.
  r = call("plugin_admin_inspect",
           OJson{{"zipPath", package("bad-only.zip", {{"sub/x.ms", "macroScript 9lives category:\"T\"\n(\n)\n"}}).string()}});
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.value["macros"], OJson::array());
  // The name 9lives starts with a digit and is dropped. The script then has no macroScript to
  // speak for it and lies in a folder, so neither reason for a suggestion applies.
  EXPECT_EQ(r.value["suggested_entry"], OJson::array());
  EXPECT_EQ(r.value["warnings"][0], "macroScript tanımı bulunamadı — eklenti menüye eklenemez (giriş script'i yine yüklenir)");
}

TEST(PluginAdminRules, VideoLinks) {
  // Eleven characters, the length that youtube_id accepts; the refused links include one with ten
  // and one with twelve.
  const std::string id = "Tarn0Demo01";
  // Blanks around the link, a missing scheme, capitals in the host and further query members do
  // not matter. The id is taken from the v member of a watch link, wherever it stands in the
  // query, or from the path after shorts, embed, live or v.
  for (const std::string link : {
           "https://www.youtube.com/watch?v=Tarn0Demo01",
           "  http://youtube.com/watch?feature=share&v=Tarn0Demo01&t=3 ",
           "https://youtu.be/Tarn0Demo01?t=42",
           "https://m.youtube.com/watch?v=Tarn0Demo01",
           "https://music.youtube.com/watch?v=Tarn0Demo01",
           "https://WWW.YouTube.com/shorts/Tarn0Demo01",
           "https://www.youtube.com/embed/Tarn0Demo01?rel=0",
           "youtube.com/live/Tarn0Demo01#x",
           "https://www.youtube.com/v/Tarn0Demo01",
           "https://www.youtube-nocookie.com/embed/Tarn0Demo01",
       })
    EXPECT_EQ(youtube_id(link), id) << link;
  // In the first link the fragment counts as part of the v value, which is then longer than eleven
  // characters, whereas the accepted live link has its fragment cut from the path. The scheme is
  // matched in lower case, unlike the host.
  for (const std::string link : {
           "https://www.youtube.com/watch?v=Tarn0Demo01#t=3",
           "https://youtu.be/Tarn0Demo0",
           "https://youtu.be/Tarn0Demo012",
           "https://www.youtube.com/watch",
           "HTTPS://youtu.be/Tarn0Demo01",
           "https://vimeo.com/Tarn0Demo01",
           "https://www.youtube.com/channel/Tarn0Demo01",
       })
    EXPECT_EQ(youtube_id(link), std::nullopt) << link;
}

TEST(PluginAdminRules, FormValuesAndRecords) {
  // Accepted edge values of the form; the refusals go through the command.
  PluginForm f{std::nullopt, "  a--b ", "Ad", {}, {}, {}, {}, "brivanelle", " ", {"  "}, {""}, {}, {}, "archived"};
  // Blank tags drop out before the limit of twelve is applied. "ışık" and t0 to t11 make thirteen,
  // so the twelve kept end with t10 and t11 is lost.
  f.tags = {"  ışık ", "", " "};
  for (int i = 0; i < 12; ++i) f.tags.push_back(fmt::format("t{}", i));
  auto row = plugin_row(f);
  ASSERT_TRUE(row) << row.error();
  EXPECT_EQ((*row)["slug"], "a--b");
  // A blank publisher name is stored as an empty string, while a blank publisher link or icon path
  // becomes null.
  EXPECT_EQ((*row)["publisher_name"], "");
  EXPECT_TRUE((*row)["publisher_url"].is_null());
  EXPECT_TRUE((*row)["icon_path"].is_null());
  ASSERT_EQ((*row)["tags"].size(), 12u);
  EXPECT_EQ((*row)["tags"][0], "ışık");
  EXPECT_EQ((*row)["tags"][11], "t10");
  EXPECT_EQ(clean_tags({"", " "}), std::vector<std::string>{});

  // A repeated plug-in keeps its first place and the order numbers close up: a, b, a, c gives a 0,
  // b 1 and c 2, with no gap where the second a stood.
  EXPECT_EQ(collection_item_rows("c", {"a", "b", "a", "c"}).dump(),
            R"([{"collection_id":"c","plugin_id":"a","sort_order":0},{"collection_id":"c","plugin_id":"b","sort_order":1},)"
            R"({"collection_id":"c","plugin_id":"c","sort_order":2}])");

  // The upload record as an array: the last three fields may be left off.
  auto seven = record::decode<VersionUpload>(*parse_json_strict(R"(["p","s","z","1.0.0",{"entry":["a.ms"]},2020,2027])"));
  // Seven values fill the record up to max_max. The changelog is then absent and both flags are
  // false.
  ASSERT_TRUE(seven) << seven.error();
  EXPECT_EQ(seven->changelog, std::nullopt);
  EXPECT_FALSE(seven->is_mandatory || seven->publish);
  // With six values max_max is missing, which has no default, so the length itself is refused. The
  // empty entry list is no matter for decoding.
  EXPECT_EQ(record::decode<VersionUpload>(*parse_json_strict(R"(["p","s","z","1.0.0",{"entry":[]},2020])")).error(),
            "invalid length 6, expected struct VersionUpload with 10 elements");
  // The text names max_min although the version "1" breaks the version rule: decoding checks
  // types, and the rules for values come later in the command.
  EXPECT_EQ(record::decode<VersionUpload>(*parse_json_strict(
                R"({"plugin_id":"p","slug":"s","zip_path":"z","version":"1","manifest":{},"max_min":-1,"max_max":1})"))
                .error(),
            "invalid value: integer `-1`, expected u16");
}

TEST_F(PluginAdmin, SavesAndListsPlugins) {
  // Sent with blanks and empty members on purpose; the checks below show what is trimmed, what
  // becomes null and which tags fall away.
  OJson created_form = form("  new-tool ");
  created_form["name"] = " Yeni Araç ";
  created_form["tags"] = {" a ", "", "b"};
  created_form["publisher_url"] = "  ";
  created_form["icon_path"] = "";
  created_form["screenshots"] = {"new-tool/1.png"};
  created_form["video_url"] = " https://youtu.be/Tarn0Demo01?t=3 ";
  auto created = call("plugin_admin_save", OJson{{"form", created_form}});
  ASSERT_TRUE(created.ok) << created.text;
  EXPECT_EQ(created.value["slug"], "new-tool");
  EXPECT_EQ(created.value["name"], "Yeni Araç");
  EXPECT_EQ(created.value["tags"], OJson::array({"a", "b"}));
  EXPECT_TRUE(created.value["publisher_url"].is_null());
  EXPECT_TRUE(created.value["icon_path"].is_null());
  // The short link is stored as the plain watch address built from its id, so the start time t=3
  // is gone.
  EXPECT_EQ(created.value["video_url"], "https://www.youtube.com/watch?v=Tarn0Demo01");
  const std::string id = created.value["id"].get<std::string>();
  // Read from the table and not from the answer. The form has no such member, so the value comes
  // from the signed-in administrator.
  EXPECT_EQ(select("plugins", OJson{{"id", id}})[0]["created_by"], admin().id);

  OJson changed = form("new-tool");
  // The id in the form turns the save into an update of that row. The slug stays the same, and the
  // plug-in's own slug does not count as taken.
  changed["id"] = id;
  changed["name"] = "Yeni Adı";
  changed["status"] = "published";
  auto updated = call("plugin_admin_save", OJson{{"form", changed}});
  ASSERT_TRUE(updated.ok) << updated.text;
  EXPECT_EQ(updated.value["id"], id);
  EXPECT_EQ(updated.value["name"], "Yeni Adı");
  // The form without a video link clears the stored one. A save replaces the values of the form as
  // a whole, so a caller must send back what it wants to keep.
  EXPECT_TRUE(updated.value["video_url"].is_null());
  EXPECT_TRUE(updated.value["published_at"].is_string()) << updated.text;  // stamped by the backend
  // Seeded after the others, which makes it the newest and puts it first in the list further down.
  seed("plugins", OJson::array({OJson{{"slug", "old-tool"}, {"name", "Eski"}, {"status", "archived"}}}));

  // The slug is trimmed before it is compared, so the blanks do not hide the clash.
  EXPECT_EQ(call("plugin_admin_save", OJson{{"form", form(" acme-tool ")}}).text,
            "'acme-tool' kısa adı başka bir eklentide kullanılıyor");

  // The list shows drafts and archived plug-ins with every version.
  auto listed = call("plugin_admin_list");
  ASSERT_TRUE(listed.ok) << listed.text;
  EXPECT_EQ(keys_of(listed.value), (std::vector<std::string>{"plugins", "collections"}));
  std::map<std::string, std::string> status;
  for (const auto& p : listed.value["plugins"]) status[p["slug"].get<std::string>()] = p["status"].get<std::string>();
  // A map compares without regard to the order of the list, which has its own check on the next
  // line.
  EXPECT_EQ(status, (std::map<std::string, std::string>{
                        {"acme-tool", "published"}, {"secret-tool", "draft"}, {"new-tool", "published"}, {"old-tool", "archived"}}));
  EXPECT_EQ(listed.value["plugins"][0]["slug"], "old-tool");  // newest first
  for (const auto& p : listed.value["plugins"]) {
    if (p["slug"] != "acme-tool") continue;
    ASSERT_EQ(p["plugin_versions"].size(), 3u);
    // A SHA-256 digest written in hexadecimal has 64 digits.
    for (const auto& v : p["plugin_versions"]) EXPECT_EQ(v["sha256"].get<std::string>().size(), 64u);
  }
  ASSERT_EQ(listed.value["collections"].size(), 1u);
  EXPECT_EQ(listed.value["collections"][0]["is_active"], true);

  // One forced refresh after a 401; a second 401 is the answer.
  server().reset_request_counts();
  // The fault is spent on the first read. The second, sent after the refresh, gets the real
  // answer, which makes two requests.
  fault({{"path", "/rest/v1/plugins"}, {"method", "GET"}, {"status", 401}, {"count", 1}});
  EXPECT_TRUE(call("plugin_admin_list").ok);
  EXPECT_EQ(requests("GET /rest/v1/plugins"), 2);
  // With two faults the repeated request fails as well. The command then gives up, and its text
  // ends with the status.
  fault({{"path", "/rest/v1/plugins"}, {"method", "GET"}, {"status", 401}, {"count", 2}});
  EXPECT_TRUE(call("plugin_admin_list").text.ends_with(" [401]"));
}

TEST_F(PluginAdmin, RefusesBadFormsBeforeWriting) {
  const std::string slug_text = "kısa ad yalnızca küçük harf, rakam ve tire içerebilir (3–64 karakter)";
  const std::string video_text =
      "video bağlantısı geçerli bir YouTube adresi değil (https://www.youtube.com/watch?v=… ya da https://youtu.be/…)";
  // The value is JSON and not a string, so a row can also put in null or a list.
  struct Case {
    const char* member;
    OJson value;
    std::string error;
  };
  // Lengths of 2 and 65 lie just outside the 3 to 64 allowed for a slug. Picture paths must lie in
  // the folder named after the form's own slug, and one foreign path spoils the whole screenshot
  // list. An empty id is an error and does not mean a new plug-in. Null tags fail earlier, while
  // the arguments are decoded, hence the different text.
  const std::vector<Case> cases = {
      {"slug", "ab", slug_text},
      {"slug", std::string(65, 'a'), slug_text},
      {"slug", "-acme", slug_text},
      {"slug", "acme-", slug_text},
      {"slug", "Acme", slug_text},
      {"name", "   ", "eklenti adı boş olamaz"},
      {"publisher_kind", "Third_party", "yayıncı türü geçersiz"},
      {"status", "yanked", "durum geçersiz"},
      {"publisher_url", "http://atolye.example", "yayıncı bağlantısı https:// ile başlamalı"},
      {"publisher_url", "https://atolye .example", "yayıncı bağlantısı https:// ile başlamalı"},
      {"icon_path", "other-tool/i.png", "görsel yolu geçersiz"},
      {"icon_path", "new-tool/../i.png", "görsel yolu geçersiz"},
      {"icon_path", "new-tool\\i.png", "görsel yolu geçersiz"},
      {"screenshots", OJson::array({"new-tool/1.png", "other-tool/2.png"}), "görsel yolu geçersiz"},
      {"video_url", "https://www.youtube.com/watch?v=Tarn0Demo01#t=3", video_text},
      {"video_url", "https://youtu.be/Tarn0Demo0", video_text},
      {"id", "", "eklenti kimliği geçersiz"},
      {"tags", nullptr, "invalid args `form` for command `plugin_admin_save`: invalid type: null, expected a sequence"},
  };
  server().reset_request_counts();
  for (const auto& c : cases) {
    // A fresh form for each row, so that one bad value cannot hide the next.
    OJson f = form("new-tool");
    f[c.member] = c.value;
    EXPECT_EQ(call("plugin_admin_save", OJson{{"form", f}}).text, c.error) << c.member << " " << c.value.dump();
  }
  OJson no_name = form("new-tool");
  no_name.erase("name");
  EXPECT_EQ(call("plugin_admin_save", OJson{{"form", no_name}}).text,
            "invalid args `form` for command `plugin_admin_save`: missing field `name`");
  // Taken after the whole table, so it covers the decoding errors and the rule errors together.
  EXPECT_EQ(writes_to("plugins"), 0);

  // Mended: an update of a plug-in that is gone is not reported as saved.
  OJson gone = form("new-tool");
  gone["id"] = kMissingId;
  EXPECT_EQ(call("plugin_admin_save", OJson{{"form", gone}}).text, "eklenti bulunamadı (silinmiş olabilir)");
  // Nor did the save fall back to creating a new row under that slug.
  EXPECT_TRUE(select("plugins", OJson{{"slug", "new-tool"}}).empty());
}

TEST_F(PluginAdmin, UploadsVersionsDirectAndMultipart) {
  const std::string plugin = tile_tools();
  const fs::path mzp = tool_package("tool.mzp", "2.0.0");
  // Taken before the upload from the file on disk; the row must carry the same digest and size.
  const auto digest = package_digest(mzp);

  // The direct way: the multipart function says no (409).
  fault({{"path", "/functions/v1/create-upload"}, {"status", 409}, {"count", 1}});
  auto direct = call("plugin_admin_upload_version", OJson{{"input", upload_input(plugin, "tile-tools", "2.0.0", mzp)}});
  ASSERT_TRUE(direct.ok) << direct.text;
  // Built from the slug and the version, not from the file name: tool.mzp is stored under a name
  // that ends in .zip.
  const std::string key = "tile-tools/2.0.0/tile-tools-2.0.0.zip";
  EXPECT_EQ(direct.value["package_path"], key);
  EXPECT_EQ(direct.value["sha256"], digest->first);
  EXPECT_EQ(direct.value["package_size"], digest->second);
  EXPECT_EQ(direct.value["status"], "draft");
  EXPECT_EQ(direct.value["is_mandatory"], false);
  EXPECT_TRUE(direct.value["changelog"].is_null());
  EXPECT_EQ(direct.value["created_by"], admin().id);
  // The input had just the entry list; the row stores the manifest with the macro list and the
  // schema filled in.
  EXPECT_EQ(direct.value["manifest"], (OJson{{"entry", {"tool.ms"}}, {"macros", OJson::array()}, {"schema", 1}}));
  // The single POST to the object's own path shows that the package went up in one piece after the
  // 409.
  EXPECT_EQ(requests("POST /storage/v1/object/plugins/" + key), 1);
  EXPECT_EQ(stored("plugins", key), read_text(mzp));
  EXPECT_EQ(stored_type("plugins", key), "application/zip");
  EXPECT_EQ(count_lines("[INFO] eklenti sürümü yüklendi: tile-tools 2.0.0"), 1u);

  // Multipart in parts of 64 bytes, the record given as an array.
  restart_backend(64);
  // Counting starts anew here, because the number of parts is compared below.
  server().reset_request_counts();
  const fs::path zip = tool_package("tool-2.1.zip", "2.1.0");
  const auto digest2 = package_digest(zip);
  // The values stand in the order of the record's fields: plug-in, slug, file, version, manifest,
  // lowest and highest release, changelog, mandatory, publish. The last three are given this time,
  // so the version is published at once.
  const OJson input = OJson::array({plugin, "tile-tools", zip.string(), "2.1.0", OJson{{"entry", {"tool.ms"}}}, 2022, 2026,
                                    " Notlar \n", true, true});
  auto multipart = call("plugin_admin_upload_version", OJson{{"input", input}});
  ASSERT_TRUE(multipart.ok) << multipart.text;
  const std::string key2 = "tile-tools/2.1.0/tile-tools-2.1.0.zip";
  EXPECT_EQ(multipart.value["sha256"], digest2->first);
  EXPECT_EQ(multipart.value["status"], "published");
  EXPECT_EQ(multipart.value["changelog"], "Notlar");
  EXPECT_EQ(multipart.value["is_mandatory"], true);
  int parts = 0;
  // Parts go to different routes, so their counts are added up over the common beginning of the
  // path.
  for (const auto& [route, count] : server().request_counts())
    if (route.starts_with("PUT /storage/v1/upload/part/")) parts += count;
  // The division rounds up, since the last part may be shorter: 130 bytes would give (130 + 63) /
  // 64 = 3 parts of 64, 64 and 2 bytes.
  EXPECT_EQ(static_cast<std::uint64_t>(parts), (digest2->second + 63) / 64);
  // The stored object equals the file, so the parts were joined in the right order.
  EXPECT_EQ(stored("plugins", key2), read_text(zip));

  // The published version installs.
  auto installed = call("plugins_install", OJson{{"versionId", multipart.value["id"]}, {"maxVersions", {2024}}});
  ASSERT_TRUE(installed.ok) << installed.text;
  EXPECT_EQ(installed.value["version"], "2.1.0");
  EXPECT_TRUE(fs::is_regular_file(fs::path(installed.value["dir"].get<std::string>()) / "tool.ms"));
}

TEST_F(PluginAdmin, RefusesBadUploadsBeforeStorage) {
  const fs::path good = tool_package("good.zip");
  write_text(home() / "empty.zip", "");
  // A row changes a valid input in one respect and names the exact refusal.
  struct Case {
    std::function<void(OJson&)> change;
    std::string error;
  };
  // The package is written while the table is being built. The returned function captures the path
  // by value, because the local variable is gone when the loop calls it.
  auto with_package = [&](const std::string& name, const std::vector<ZipItem>& items) {
    const fs::path zip = package(name, items);
    return [zip](OJson& in) { in["zip_path"] = zip.string(); };
  };
  // Some rows show more than their own refusal. Two refused files are listed together in one
  // message, with the script between them left out. Entry names are compared with their case, so
  // Tool.ms is not tool.ms. A file that is not a ZIP and one that does not exist get different
  // texts.
  const std::vector<Case> cases = {
      {[](OJson& in) { in["slug"] = "Acme-Tool"; }, "eklenti kimliği geçersiz"},
      {[](OJson& in) { in["plugin_id"] = "acme"; }, "eklenti kimliği geçersiz"},
      {[](OJson& in) { in["version"] = "1.2"; }, "sürüm numarası 1.2.3 biçiminde olmalı"},
      {[](OJson& in) { in["version"] = "1.2.3.4"; }, "sürüm numarası 1.2.3 biçiminde olmalı"},
      {[](OJson& in) { in["max_min"] = 2019; }, "3ds Max sürüm aralığı geçersiz"},
      {[](OJson& in) { in["max_max"] = 2101; }, "3ds Max sürüm aralığı geçersiz"},
      {[](OJson& in) { in["manifest"]["entry"] = OJson::array(); }, "en az bir giriş script'i seçilmeli"},
      {[&](OJson& in) { in["zip_path"] = (home() / "empty.zip").string(); }, "ZIP okunamadı: dosya bir ZIP arşivi değil"},
      {[&](OJson& in) { in["zip_path"] = (home() / "absent.zip").string(); }, "dosya bulunamadı"},
      {with_package("dll.zip", {{"tool.ms", "-- t"}, {"bin/tool.DLL", "MZ"}}),
       "paket izin verilmeyen dosyalar içeriyor: bin/tool.DLL"},
      {with_package("two.zip", {{"a.dll", "MZ"}, {"tool.ms", "-- t"}, {"b.exe", "MZ"}}),
       "paket izin verilmeyen dosyalar içeriyor: a.dll, b.exe"},
      {[](OJson& in) { in["manifest"]["entry"] = {"Tool.ms"}; }, "giriş script'i pakette yok: Tool.ms"},
      // A stored backslash matches "/" (the entry passes; the version exists).
      {[&](OJson& in) {
         // Builds the package and applies the returned change at once, so that the entry and the
         // version can be set in the same row.
         with_package("back.zip", {{"scripts\\main.ms", "-- m"}})(in);
         in["manifest"]["entry"] = {"scripts/main.ms"};
         in["version"] = "1.0.0";
       },
       "1.0.0 sürümü bu eklenti için zaten var"},
  };
  server().reset_request_counts();
  for (const auto& c : cases) {
    // Version 3.0.0 is not among the seeded ones, so a row that leaves the version alone cannot
    // end in the duplicate refusal.
    OJson in = upload_input(plugin_id_, "acme-tool", "3.0.0", good);
    c.change(in);
    EXPECT_EQ(call("plugin_admin_upload_version", OJson{{"input", in}}).text, c.error) << in.dump();
  }
  EXPECT_EQ(storage_requests(), 0);
  EXPECT_EQ(writes_to("plugin_versions"), 0);
}

// Mended: the slug must be the plug-in's own and the version new, both
// checked before any byte reaches storage.
TEST_F(PluginAdmin, UploadNeverTouchesAnotherPackage) {
  const std::string secret_key = "secret-tool/1.0.0/secret-tool-1.0.0.zip";
  // This is the key that the slug secret-tool and version 1.0.0 lead to, so an upload that got
  // through would hit exactly this object.
  put_object("plugins", secret_key, "the stored package");
  server().reset_request_counts();
  const fs::path other = tool_package("other.zip", "other");
  // The id belongs to acme-tool and the slug to another plug-in. Both are well formed, so the
  // refusal comes from comparing the two.
  auto wrong_slug = call("plugin_admin_upload_version", OJson{{"input", upload_input(plugin_id_, "secret-tool", "1.0.0", other)}});
  EXPECT_EQ(wrong_slug.text, "eklenti kimliği geçersiz");
  // Here the id matches no plug-in. The answer is the same as for a slug that does not belong to
  // the id.
  auto unknown = call("plugin_admin_upload_version", OJson{{"input", upload_input(kMissingId, "acme-tool", "3.0.0", other)}});
  EXPECT_EQ(unknown.text, "eklenti kimliği geçersiz");
  EXPECT_EQ(storage_requests(), 0);
  EXPECT_EQ(stored("plugins", secret_key), "the stored package");

  const fs::path first = tool_package("first.zip", "first");
  auto uploaded = call("plugin_admin_upload_version", OJson{{"input", upload_input(plugin_id_, "acme-tool", "3.0.0", first)}});
  ASSERT_TRUE(uploaded.ok) << uploaded.text;
  const std::string key = "acme-tool/3.0.0/acme-tool-3.0.0.zip";
  server().reset_request_counts();
  // Same number but different bytes, since the markers differ. The same package sent twice would
  // be accepted, as the next test shows.
  auto again = call("plugin_admin_upload_version", OJson{{"input", upload_input(plugin_id_, "acme-tool", "3.0.0", other)}});
  EXPECT_EQ(again.text, "3.0.0 sürümü bu eklenti için zaten var");
  EXPECT_EQ(storage_requests(), 0);
  EXPECT_EQ(stored("plugins", key), read_text(first));
  // The row is checked as well as the object: both must still describe the first package.
  EXPECT_EQ(select("plugin_versions", OJson{{"id", uploaded.value["id"]}})[0]["sha256"], package_digest(first)->first);
}

// The network passes the new plug-in's and the new version's rows to the
// server, which stores them, and loses the answers (once, and the program's
// own second send too): the administrator is not told that they failed, the
// row stored is read back and answered, nothing is sent again, and the same
// package sent again stores no second row (and is not refused as a
// duplicate of itself).
TEST_F(PluginAdmin, APlugInOrVersionWhoseAnswerWasLostIsStoredOnce) {
  ThroughProxy net;
  using netproxy::FaultKind;
  // The fault acts after the request has gone on, so the row is stored and the answer is cut off.
  // The last number says how often it strikes.
  net.proxy.add_fault({FaultKind::reset_after, "/rest/v1/plugins", "POST", 1});
  auto created = call("plugin_admin_save", OJson{{"form", form("lost-tool")}});
  ASSERT_TRUE(created.ok) << created.text;
  const OJson plugins = select("plugins", OJson{{"slug", "lost-tool"}});
  ASSERT_EQ(plugins.size(), 1u);
  EXPECT_EQ(created.value["id"], plugins[0]["id"]);
  // A single POST although the command succeeded, so the answer was obtained by looking the row
  // up.
  EXPECT_EQ(net.proxy.seen()["POST /rest/v1/plugins"], 1);

  const fs::path zip = tool_package("lost.zip");
  const OJson input = upload_input(plugin_id_, "acme-tool", "3.1.0", zip);
  // Set up for two strikes, so that a second send would lose its answer as well.
  net.proxy.add_fault({FaultKind::reset_after, "/rest/v1/plugin_versions", "POST", 2});
  auto lost = call("plugin_admin_upload_version", OJson{{"input", input}});
  // One of the two faults was not needed and has to go, or it could strike in the steps that
  // follow.
  net.proxy.clear_faults();
  ASSERT_TRUE(lost.ok) << lost.text;
  EXPECT_EQ(net.proxy.seen()["POST /rest/v1/plugin_versions"], 1);
  // The very same input and file, so the stored row has the digest of this package. The command
  // answers with that row instead of refusing the number.
  auto again = call("plugin_admin_upload_version", OJson{{"input", input}});
  ASSERT_TRUE(again.ok) << again.text;
  const OJson rows = select("plugin_versions", OJson{{"plugin_id", plugin_id_}, {"version", "3.1.0"}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(lost.value["id"], rows[0]["id"]);
  EXPECT_EQ(again.value["id"], rows[0]["id"]);
  // Another package under the same number is still refused.
  auto other = call("plugin_admin_upload_version",
                    OJson{{"input", upload_input(plugin_id_, "acme-tool", "3.1.0", tool_package("other.zip", "o"))}});
  // The marker gives this package another digest, and that decides between a repeat and a
  // conflict.
  EXPECT_EQ(other.text, "3.1.0 sürümü bu eklenti için zaten var");
}

TEST_F(PluginAdmin, UpdatesAndDeletesVersions) {
  // Merges the changes into the arguments beside the id. The command takes them flat and in camel
  // case, as in isMandatory, not wrapped in a form.
  auto update = [&](const std::string& id, const OJson& extra) {
    OJson args{{"id", id}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    return call("plugin_admin_version_update", args);
  };
  server().reset_request_counts();
  EXPECT_EQ(update(v1_, {{"status", "Published"}}).text, "durum geçersiz");
  // "archived" is a status of plug-ins, not of versions. The plug-in form in turn refuses
  // "yanked", which is valid here.
  EXPECT_EQ(update(v1_, {{"status", "archived"}}).text, "durum geçersiz");
  // A null counts as not given, so nothing is left to change and the command says so instead of
  // sending an empty update.
  EXPECT_EQ(update(v1_, {{"status", nullptr}, {"isMandatory", nullptr}}).text, "değişiklik yok");
  EXPECT_EQ(update("v1", {{"status", "yanked"}}).text, "sürüm kimliği geçersiz");
  EXPECT_EQ(call("plugin_admin_version_delete", OJson{{"id", "v1"}}).text, "sürüm kimliği geçersiz");
  EXPECT_EQ(writes_to("plugin_versions"), 0);

  auto flag = update(v2_, {{"isMandatory", false}});
  ASSERT_TRUE(flag.ok) << flag.text;
  EXPECT_EQ(flag.value["is_mandatory"], false);
  // Members that are not given keep their stored value.
  EXPECT_EQ(flag.value["status"], "published");
  // A changelog of nothing but blanks clears the stored one to null, which sets it apart from
  // leaving the member out.
  auto notes = update(v1_, {{"changelog", " \n "}});
  ASSERT_TRUE(notes.ok) << notes.text;
  EXPECT_TRUE(notes.value["changelog"].is_null());
  // Mended: an id that matches no row is not reported as changed.
  EXPECT_EQ(update(kMissingId, {{"status", "published"}}).text, "sürüm bulunamadı");

  // Publishing a draft brings it into the catalogue with its publication
  // time; withdrawing it takes it out.
  std::string upper = draft_version_;
  // std::toupper needs a value that fits an unsigned char, hence the cast before the call. The id
  // in capitals must still find its row.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto published = update(upper, {{"status", "published"}});
  ASSERT_TRUE(published.ok) << published.text;
  EXPECT_TRUE(published.value["published_at"].is_string()) << published.text;
  // Reads the first plug-in, which works because acme-tool is the one published plug-in in this
  // test. The versions are sorted because their order is not the point here.
  auto catalogue_versions = [&] {
    std::vector<std::string> out;
    auto catalogue = call("plugins_catalog");
    EXPECT_TRUE(catalogue.ok) << catalogue.text;
    for (const auto& v : catalogue.value["plugins"][0]["plugin_versions"]) out.push_back(v["version"].get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(catalogue_versions(), (std::vector<std::string>{"1.0.0", "1.1.0", "2.0.0"}));
  ASSERT_TRUE(update(draft_version_, {{"status", "yanked"}}).ok);
  EXPECT_EQ(catalogue_versions(), (std::vector<std::string>{"1.0.0", "1.1.0"}));

  const std::string only_drafts = "yalnızca taslak sürümler silinebilir";
  EXPECT_EQ(call("plugin_admin_version_delete", OJson{{"id", draft_version_}}).text, only_drafts);  // yanked
  // An id without a row gets the same text as a version that is no draft.
  EXPECT_EQ(call("plugin_admin_version_delete", OJson{{"id", kMissingId}}).text, only_drafts);
  // A withdrawn version may become a draft again, and after that it can be deleted.
  ASSERT_TRUE(update(draft_version_, {{"status", "draft"}}).ok);
  auto deleted = call("plugin_admin_version_delete", OJson{{"id", draft_version_}});
  ASSERT_TRUE(deleted.ok) << deleted.text;
  EXPECT_TRUE(deleted.value.is_null());
  EXPECT_TRUE(select("plugin_versions", OJson{{"id", draft_version_}}).empty());
}

TEST_F(PluginAdmin, UploadsImages) {
  // Without a use the member is left out of the arguments altogether, which is not the same as
  // sending an unknown one.
  auto upload = [&](const std::string& slug, const fs::path& file, const char* use = nullptr) {
    OJson args{{"slug", slug}, {"filePath", file.string()}};
    if (use) args["use"] = use;
    return call("plugin_admin_upload_media", args);
  };
  const std::string png = png_picture(320, 200);
  write_text(home() / "Shot.PNG", png);
  auto shot = upload("acme-tool", home() / "Shot.PNG");
  ASSERT_TRUE(shot.ok) << shot.text;
  const std::string path = shot.value.get<std::string>();
  // The stored name consists of the slug's folder, fourteen digits, eight hexadecimal digits and
  // the extension in lower case. Nothing of the original file name is left.
  EXPECT_TRUE(std::regex_match(path, std::regex(R"(acme-tool/\d{14}-[0-9a-f]{8}\.png)"))) << path;
  EXPECT_EQ(stored("plugin-media", path), png);
  EXPECT_EQ(stored_type("plugin-media", path), "image/png");

  // A JPEG padded after its end to exactly 5 MiB keeps "jpeg" in its name.
  std::string jpeg = jpeg_picture(300, 300);
  // 5 × 1,048,576 is 5,242,880, exactly the limit. The zero bytes behind the end of the picture do
  // not count against it as content.
  jpeg.resize(5'242'880, '\0');
  write_text(home() / "photo.jpeg", jpeg);
  auto photo = upload("acme-tool", home() / "photo.jpeg");
  ASSERT_TRUE(photo.ok) << photo.text;
  EXPECT_TRUE(photo.value.get<std::string>().ends_with(".jpeg"));
  EXPECT_EQ(stored_type("plugin-media", photo.value.get<std::string>()), "image/jpeg");

  // A PNG named .gif goes as what it is; a GIF is taken as a screenshot.
  write_text(home() / "named.gif", png);
  auto named = upload("acme-tool", home() / "named.gif");
  ASSERT_TRUE(named.ok) << named.text;
  EXPECT_TRUE(named.value.get<std::string>().ends_with(".png"));
  EXPECT_EQ(stored_type("plugin-media", named.value.get<std::string>()), "image/png");
  write_text(home() / "anim.gif", read_text(fs::path(TARN_DESKTOP_SOURCE_DIR) / "tests/exports/fixtures/picture.gif"));
  EXPECT_TRUE(upload("acme-tool", home() / "anim.gif", "screenshot").ok);

  // The icon: at least 256 px on each side.
  write_text(home() / "icon.png", png_picture(256, 256));
  // Both sides are exactly at the minimum, so 256 itself is accepted.
  EXPECT_TRUE(upload("acme-tool", home() / "icon.png", "icon").ok);

  // From here on the uploads are meant to be refused before storage, so the count is taken anew.
  server().reset_request_counts();
  // One byte over the limit and no picture either. The expected text is about the size, so the
  // size is judged before the content.
  write_text(home() / "big.webp", std::string(5'242'881, 'w'));
  write_text(home() / "small.png", png_picture(20, 20));
  write_text(home() / "flat.png", png_picture(400, 200));
  const std::string kinds = "görsel PNG, JPG, WEBP ya da GIF olmalı";
  struct Case {
    fs::path file;
    const char* use;
    std::string text;
  };
  // The missing .gif gets past the check of the extension and fails when it is read, so its text
  // differs from those of the first three. The picture of 400 by 200 shows that one short side is
  // enough to refuse an icon.
  std::vector<Case> cases = {
      {home() / "logo.svg", nullptr, kinds},  // none of these three files exists
      {home() / "anim.bmp", nullptr, kinds},
      {home() / "noext", nullptr, kinds},
      {home() / "big.webp", nullptr, "görsel 5 MB'tan büyük olamaz"},
      {home() / "absent.gif", nullptr, "görsel okunamadı: Dosya veya klasör bulunamadı"},
      {home() / "small.png", "icon", "ikon çok küçük (20×20 piksel); en az 256×256 piksel olmalı"},
      {home() / "flat.png", "icon", "ikon çok küçük (400×200 piksel); en az 256×256 piksel olmalı"},
      {home() / "icon.png", "banner", "görsel kullanımı geçersiz"},
  };
  // Refused by their content, as an icon and as a screenshot alike.
  for (const auto& bad : bad_pictures()) {
    write_text(home() / bad.name, bad.bytes);
    // Content that is no picture at all gets the general text about the accepted kinds. For other
    // faults the expected text comes from check_picture, so the row checks that the command hands
    // that message on unchanged.
    const std::string text = bad.fault == PictureFault::NotPicture ? kinds : check_picture(bad.bytes).error().text;
    cases.push_back({home() / bad.name, "icon", text});
    cases.push_back({home() / bad.name, "screenshot", text});
  }
  for (const auto& c : cases) EXPECT_EQ(upload("acme-tool", c.file, c.use).text, c.text) << c.file << " " << (c.use ? c.use : "");
  EXPECT_EQ(upload("My-Plugin", home() / "Shot.PNG").text, "eklenti kısa adı geçersiz");
  EXPECT_EQ(storage_requests(), 0);

  // The file went up without trouble at the start of the test, so this failure comes from the
  // fault alone. The message carries the status and the raw body of the answer.
  fault({{"path", "/storage/v1/object/plugin-media/*"}, {"status", 400}, {"body", R"({"error":"x"})"}, {"count", 1}});
  EXPECT_EQ(upload("acme-tool", home() / "Shot.PNG").text, R"(görsel yüklenemedi (400 Bad Request): {"error":"x"})");
}

TEST_F(PluginAdmin, SavesAndDeletesShowcaseCollections) {
  const std::string secret_id = select("plugins", OJson{{"slug", "secret-tool"}})[0]["id"].get<std::string>();
  auto save = [&](const OJson& f) { return call("plugin_admin_collection_save", OJson{{"form", f}}); };
  // Sorted by the stored order number, so a comparison checks the members and their places
  // together.
  auto members = [&](const std::string& collection) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& row : select("plugin_collection_items", OJson{{"collection_id", collection}}))
      out.emplace_back(row["plugin_id"].get<std::string>(), row["sort_order"].get<std::int64_t>());
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return out;
  };

  server().reset_request_counts();
  EXPECT_EQ(save(OJson{{"title", "   "}}).text, "koleksiyon başlığı boş olamaz");
  // The blank in front of the id is not trimmed away, unlike the blanks around a title.
  EXPECT_EQ(save(OJson{{"title", "Yeni"}, {"plugin_ids", {" " + plugin_id_}}}).text, "eklenti kimliği geçersiz");
  EXPECT_EQ(save(OJson{{"title", "Yeni"}, {"id", "c1"}}).text, "koleksiyon kimliği geçersiz");
  EXPECT_EQ(save(OJson{{"title", "Yeni"}, {"sort_order", 1.5}}).text,
            "invalid args `form` for command `plugin_admin_collection_save`: invalid type: floating point `1.5`, expected i32");
  EXPECT_EQ(call("plugin_admin_collection_delete", OJson{{"id", "c1"}}).text, "koleksiyon kimliği geçersiz");
  // The map is empty, so none of the calls above sent even a read.
  EXPECT_TRUE(server().request_counts().empty());

  // The first plug-in is named twice and is stored once, in its first place. The second is a
  // draft, which may be a member too.
  auto created = save(OJson{{"title", "  Editörün seçimi "}, {"subtitle", "  "}, {"plugin_ids", {plugin_id_, secret_id, plugin_id_}}});
  ASSERT_TRUE(created.ok) << created.text;
  EXPECT_EQ(created.value["title"], "Editörün seçimi");
  EXPECT_TRUE(created.value["subtitle"].is_null());
  EXPECT_EQ(created.value["sort_order"], 0);
  EXPECT_EQ(created.value["is_active"], true);
  const std::string id = created.value["id"].get<std::string>();
  EXPECT_EQ(members(id), (std::vector<std::pair<std::string, std::int64_t>>{{plugin_id_, 0}, {secret_id, 1}}));

  server().reset_request_counts();
  // No plug-ins are given, and that means an empty collection, not one left as it was.
  auto emptied = save(OJson{{"id", id}, {"title", "Editörün seçimi"}, {"is_active", false}});
  ASSERT_TRUE(emptied.ok) << emptied.text;
  EXPECT_EQ(emptied.value["is_active"], false);
  EXPECT_TRUE(members(id).empty());
  // With nothing to insert, the request for the members is left out.
  EXPECT_EQ(requests("POST /rest/v1/plugin_collection_items"), 0);

  server().reset_request_counts();
  EXPECT_EQ(save(OJson{{"id", kMissingId}, {"title", "Yok"}}).text, "koleksiyon kimliği dönmedi");
  // The members are not touched before the update has returned its row, so an unknown collection
  // id leads to no delete.
  EXPECT_EQ(requests("DELETE /rest/v1/plugin_collection_items"), 0);

  // Deleting a collection takes its members with it; a second delete is no error.
  const std::string shelf = select("plugin_collections", OJson{{"title", "Vitrin"}})[0]["id"].get<std::string>();
  // There is one member to begin with; without it the empty list after the delete would show
  // nothing.
  ASSERT_EQ(members(shelf).size(), 1u);
  EXPECT_TRUE(call("plugin_admin_collection_delete", OJson{{"id", shelf}}).ok);
  EXPECT_TRUE(select("plugin_collections", OJson{{"id", shelf}}).empty());
  EXPECT_TRUE(members(shelf).empty());
  EXPECT_TRUE(call("plugin_admin_collection_delete", OJson{{"id", shelf}}).value.is_null());
}
