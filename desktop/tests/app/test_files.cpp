/*
 * Runs the file commands through the dispatcher against a temporary home, and calls the path text,
 * asset scope, media type and set-up functions directly. A command's JSON arguments are parsed,
 * dispatched with the shared fake handle and answered through a callback that the test waits for.
 * What would reach the desktop ends up in files under that home: the opener's log, the scripted
 * dialog answers and the recorded dialog requests. So a test writes the dialog script before the
 * command that needs it, and reads the logs afterwards.
 */
#include "platform/file_choice.hpp"
#include "core/dispatcher.hpp"
#include "app/startup.hpp"
#include "core/paths.hpp"
#include "platform/asset_scope.hpp"
#include "platform/scripted_dialogs.hpp"
#include "support/test_support.hpp"
#include "support/turkish_desktop.hpp"

#include <future>

using namespace tarn;
using namespace tarn::testing;

namespace {

// A shell without a window: dialogs from the scripted stand-in.
class FakeHandle : public AppHandle {
 public:
  // Records the event and reports success each time, so a false from emit_event in the set-up test
  // can only come from emit_event itself.
  bool deliver_event(std::string_view name, const std::string& payload) override {
    events.emplace_back(name, payload);
    return true;
  }
  Result<void> allow_asset_dir(const fs::path& dir) override {
    allowed.push_back(dir);
    return {};
  }
  std::optional<fs::path> resource_dir() const override { return std::nullopt; }
  DialogService& dialogs() override { return dialog_service; }
  void restart() override {}
  ScriptedDialogs dialog_service;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<fs::path> allowed;
};

}  // namespace

class FilesTest : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    // A fatal failure here makes the test framework skip the test body, so no test runs without
    // the folders.
    ASSERT_TRUE(ensure_app_dirs());
    register_all_commands(dispatcher);
    ::setenv("TARN_OPENER_LOG", (home() / "opener.log").c_str(), 1);
    ::setenv("TARN_DIALOG_SCRIPT", (home() / "dialogs.json").c_str(), 1);
  }
  // Blocks until the command replies. `args` must be JSON that the strict parser accepts, because
  // its result is dereferenced directly, and the reply may come only once: a second set_value
  // would throw.
  std::pair<bool, std::string> call(std::string_view name, const char* args) {
    // A promise can only be moved; sharing it lets the callback be copied and keeps it alive until
    // the reply.
    auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    EXPECT_TRUE(dispatcher.dispatch(name, *parse_json_strict(args), handle,
                                    [done](bool ok, std::string text) { done->set_value({ok, text}); }));
    return done->get_future().get();
  }
  std::shared_ptr<FakeHandle> handle = std::make_shared<FakeHandle>();
  AppState state{std::nullopt};
  Runtime runtime{4, 2};
  // Declared after the state and runtime it is built from, so it is constructed last and destroyed
  // first.
  Dispatcher dispatcher{state, runtime};
};

TEST_F(FilesTest, OpenInExplorerShowsFoldersAndNeverRunsFiles) {
  fs::path model = cache_root() / "models" / "chair.max";
  write_text(model, "x");
  EXPECT_EQ(call("open_in_explorer", R"({"path":"cache"})"), std::make_pair(true, std::string("null")));
  call("open_in_explorer", R"({"path":"logs"})");
  // The path is pasted into the JSON unescaped, which holds as long as it has no quote or
  // backslash.
  call("open_in_explorer", (R"({"path":")" + model.string() + "\"}").c_str());
  fs::remove(model);
  call("open_in_explorer", (R"({"path":")" + model.string() + "\"}").c_str());
  // One line per call, in order: the two named folders, the existing file as "file", then its
  // parent as "folder" once the file was removed.
  EXPECT_EQ(read_text(home() / "opener.log"), "folder " + cache_root().string() + "\nfolder " + logs_dir().string() +
                                                  "\nfile " + model.string() + "\nfolder " +
                                                  model.parent_path().string() + "\n");
  // The parent is missing as well, and the command does not climb on to the home folder, which
  // does exist.
  std::string gone = (home() / "nowhere" / "deeper" / "x.max").string();
  EXPECT_EQ(call("open_in_explorer", (R"({"path":")" + gone + "\"}").c_str()),
            std::make_pair(false, "klasör bulunamadı: " + gone));
  // The folder names are matched by case: "Cache" is taken for a path.
  EXPECT_EQ(call("open_in_explorer", R"({"path":"Cache"})").second, "klasör bulunamadı: Cache");
}

TEST_F(FilesTest, DialogsAnswerPathsOrNullOnCancel) {
  // Each dialog takes the next answer: pick_folder the first, pick_zip_file the null, which stands
  // for a cancel.
  write_text(home() / "dialogs.json", R"(["/data/ürün 📦", null, "/tmp/out.csv"])");
  EXPECT_EQ(call("pick_folder", "{}"), std::make_pair(true, std::string(R"("/data/ürün 📦")")));
  EXPECT_EQ(call("pick_zip_file", "{}"), std::make_pair(true, std::string("null")));
  auto requests = read_text(home() / "dialogs.json.requests");
  EXPECT_NE(requests.find(R"("title":"İndirilen dosyaların tutulacağı klasörü seçin")"), std::string::npos);
  // The x delimiter is needed because the text itself holds `)"`, which would end a plain raw
  // string.
  EXPECT_NE(requests.find(R"x({"label":"Diğer arşivler (desteklenmiyor)","extensions":["rar","7z"]})x"), std::string::npos);

  // The CSV save needs a brand manager before any dialog opens.
  EXPECT_EQ(call("save_text_file", R"({"suggestedName":"a.csv","contents":"x"})").second,
            "bu işlem için marka yöneticisi yetkisi gerekir");
  Brand managed;
  managed.slug = "b";
  managed.membership_role = "manager";
  state.brands.set({managed});
  fs::path target = home() / "out.csv";
  write_text(home() / "dialogs.json", "[\"" + target.string() + "\"]");
  // 28 bytes, against the 8 written next: a save that did not truncate would leave a tail of the
  // old text.
  write_text(target, "old contents that are longer");
  EXPECT_EQ(call("save_text_file", R"({"suggestedName":"a.csv","contents":"\ufeffa;b\r\n"})"),
            std::make_pair(true, "\"" + target.string() + "\""));
  // The literal is split because the "a" would otherwise be read as a further hexadecimal digit of
  // \xBF.
  EXPECT_EQ(read_text(target), "\xEF\xBB\xBF" "a;b\r\n");
  EXPECT_NE(read_text(home() / "dialogs.json.requests").find(R"("suggested_name":"a.csv")"), std::string::npos);
}

TEST_F(FilesTest, PathTextReplacesInvalidBytes) {
  // The single byte FF is not valid UTF-8 and becomes U+FFFD, three bytes; valid two-byte and
  // four-byte characters stay as they are.
  EXPECT_EQ(path_text("/a/\xff/b"), "/a/\xEF\xBF\xBD/b");
  EXPECT_EQ(path_text("/a/ğ/😀"), "/a/ğ/😀");
}

TEST_F(FilesTest, AssetScopeCoversDataRootAndTheCurrentCacheOnly) {
  AssetScope scope;
  fs::path inside = data_root() / "cache" / "thumbs" / "a.webp";
  write_text(inside, "x");
  fs::path outside = home() / "elsewhere" / "b.webp";
  write_text(outside, "y");
  fs::path link = data_root() / "cache" / "escape.webp";
  // The link itself lies in the data root and only its target is outside, so the decision must
  // rest on the resolved path.
  fs::create_symlink(outside, link);

  EXPECT_EQ(scope.resolve(inside), fs::canonical(inside));
  EXPECT_FALSE(scope.resolve(outside));
  EXPECT_FALSE(scope.resolve(link));  // a link out of the scope is refused
  // As text this path begins with the data root, but its four steps up from the cache end three
  // levels above it; comparing prefixes alone would let it through.
  EXPECT_FALSE(scope.resolve(data_root() / "cache" / ".." / ".." / ".." / ".." / "elsewhere" / "b.webp"));
  EXPECT_FALSE(scope.resolve(data_root() / "cache"));  // folders are not served
  // The path refused above is now accepted by the same object.
  scope.follow_cache_root(home() / "elsewhere");
  EXPECT_TRUE(scope.resolve(outside));
  // The cache moved on: the folder it left is no longer served.
  scope.follow_cache_root(home() / "third");
  EXPECT_FALSE(scope.resolve(outside));

  // Answers for local files: documents and scripts as plain text, the
  // page's policy sandboxed.
  EXPECT_EQ(asset_media_type("a.webp"), "image/webp");
  EXPECT_EQ(asset_media_type("a.SVG"), "image/svg+xml; charset=utf-8");
  EXPECT_EQ(asset_media_type("evil.html"), "text/plain; charset=utf-8");
  EXPECT_EQ(asset_media_type("evil.js"), "text/plain; charset=utf-8");
  EXPECT_TRUE(asset_security_policy("default-src 'self'").ends_with("; sandbox"));

  EXPECT_EQ(percent_decode("%2Fa%20b"), "/a b");
  // An escape cut short or with digits that are not hexadecimal fails the whole decode instead of
  // passing through as text.
  EXPECT_FALSE(percent_decode("%2"));
  EXPECT_FALSE(percent_decode("%zz"));
}

// A local file's type is told by its extension in any letter case, on a
// Turkish desktop too (where the C library leaves "I" as it is).
TEST(AssetTypes, ExtensionsInCapitalsOnATurkishDesktop) {
  tarn::testing::TurkishDesktop desktop;
  // Lowercasing that leaves "I" alone would give "gIf" here and "Ico" below, and neither would
  // match; XHTML has no "I" in its extension.
  EXPECT_EQ(asset_media_type("LOGO.GIF"), "image/gif");
  EXPECT_EQ(asset_media_type("FAVICON.ICO"), "image/x-icon");
  EXPECT_EQ(asset_media_type("EVIL.XHTML"), "text/plain; charset=utf-8");
}

TEST_F(FilesTest, SetUpStepWidensScopeAndKeepsHandle) {
  setup_app(state, handle);
  ASSERT_EQ(handle->allowed.size(), 1u);
  EXPECT_EQ(handle->allowed[0], cache_root());
  EXPECT_EQ(state.app_handle.get(), handle);
  auto sent = emit_event(*handle, "catalog-warning", OJson{{"brand", "b"}, {"message", "m"}});
  EXPECT_TRUE(sent);
  // The name with a space is refused before it reaches the handle: the event count below stays at
  // one.
  EXPECT_FALSE(emit_event(*handle, "bad name", OJson::object()));
  ASSERT_EQ(handle->events.size(), 1u);
  EXPECT_EQ(handle->events[0].second, R"({"brand":"b","message":"m"})");
}
