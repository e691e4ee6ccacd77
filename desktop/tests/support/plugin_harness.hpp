#pragma once
// The fixture of the plug-in command tests, on top of the administration
// fixture: plug-in "acme-tool" published with the versions 1.0.0 and 1.1.0
// (mandatory), both supporting 3ds Max 2022..2026, with their packages in
// the stand-in's private bucket `plugins`; a draft plug-in and a draft
// version beside them; one active showcase collection.
#include "cache/picture_downloads.hpp"
#include "plugins/package_files.hpp"
#include "support/admin_harness.hpp"
#include "support/zip_fixture.hpp"

#include <chrono>
#include <map>
#include <thread>

namespace tarn::testing {

class PluginBackend : public AdminBackend {
 protected:
  void SetUp() override {
    AdminBackend::SetUp();
    if (HasFatalFailure()) return;
    auto plugins = seed("plugins", OJson::array({OJson{{"slug", "acme-tool"}, {"name", "Acme Araç"}, {"status", "published"},
                                                       {"published_at", "2026-01-01T00:00:00.000+00:00"}},
                                                 OJson{{"slug", "secret-tool"}, {"name", "Gizli"}, {"status", "draft"}}}));
    plugin_id_ = plugins[0]["id"];
    v1_ = add_version("1.0.0", false, package_bytes("1.0.0"));
    v2_ = add_version("1.1.0", true, package_bytes("1.1.0"));
    draft_version_ = add_version("2.0.0", false, package_bytes("2.0.0"), "draft");
    seed("plugin_versions", OJson::array({OJson{{"plugin_id", plugins[1]["id"]}, {"version", "1.0.0"}, {"status", "published"},
                                                {"sha256", std::string(64, 'a')}, {"package_path", "secret/x.zip"}}}));
    auto shelf = seed("plugin_collections", OJson::array({OJson{{"title", "Vitrin"}, {"sort_order", 1}}}));
    seed("plugin_collection_items",
         OJson::array({OJson{{"collection_id", shelf[0]["id"]}, {"plugin_id", plugin_id_}, {"sort_order", 1}}}));
  }

  // A package whose entry script "acme.ms" loads "macros/acme.mcr".
  std::string package_bytes(const std::string& version) {
    const fs::path zip = home() / ("pkg-" + version + ".zip");
    write_zip(zip, {{"acme.ms", "-- acme " + version + "\n"},
                    {"macros/acme.mcr", "macroScript AcmeRun category:\"Acme\" buttonText:\"Acme\"\n(\n)\n"}});
    return read_text(zip);
  }

  // A version row with its package stored at "acme-tool/<version>.zip".
  std::string add_version(const std::string& version, bool mandatory, const std::string& package,
                          const std::string& status = "published") {
    const std::string key = "acme-tool/" + version + ".zip";
    put_object("plugins", key, package);
    packages_[version] = package;
    const fs::path tmp = home() / "digest.bin";
    write_text(tmp, package);
    return seed("plugin_versions",
                OJson::array({OJson{{"plugin_id", plugin_id_}, {"version", version}, {"status", status},
                                    {"is_mandatory", mandatory}, {"sha256", package_digest(tmp)->first},
                                    {"package_size", package.size()}, {"package_path", key},
                                    {"manifest", OJson{{"entry", {"acme.ms"}},
                                                       {"macros", {OJson{{"name", "AcmeRun"}, {"category", "Acme"}}}}}},
                                    {"max_min", 2022}, {"max_max", 2026}}}))[0]["id"];
  }

  void put_object(const std::string& bucket, const std::string& key, const std::string& bytes) {
    auto req = anon_request("POST", config_, "/__test/object?bucket=" + bucket + "&key=" + encode_storage_path(key));
    req.body = bytes;
    auto r = req.send();
    ASSERT_TRUE(r && r->status == 201) << (r ? r->body : r.error());
  }

  // The usage events stored so far, once there are at least `count`.
  OJson wait_for_events(std::size_t count) {
    OJson rows;
    for (int i = 0; i < 100; ++i) {
      rows = select("plugin_events");
      if (rows.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return rows;
  }

  std::size_t count_lines(const std::string& needle) {
    std::size_t n = 0;
    std::istringstream lines(log_text());
    for (std::string line; std::getline(lines, line);) n += line.find(needle) != std::string::npos;
    return n;
  }

  std::string plugin_id_, v1_, v2_, draft_version_;
  std::map<std::string, std::string> packages_;  // stored package bytes by version
};

}  // namespace tarn::testing
