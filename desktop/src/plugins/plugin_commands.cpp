/*
 * Binds the plug-in command names to the functions that do the work. A handler decodes its
 * arguments, calls into the catalogue, installation, media or local command code, and shapes the
 * reply: a failed Result becomes an error reply, and a record that is already compact JSON text is
 * passed on as raw JSON. Nothing is kept here between calls; state, runtime and window handle
 * arrive with the call context.
 */
#include "plugins/plugin_commands.hpp"

#include "platform/file_choice.hpp"
#include "core/dispatcher.hpp"
#include "plugins/catalog.hpp"
#include "plugins/install.hpp"
#include "plugins/installed_state.hpp"
#include "plugins/local_commands.hpp"
#include "plugins/media.hpp"

namespace tarn {

namespace {

// `maxVersions` as 3ds Max years: every element an integer 0..65535, else
// the command layer's argument text.
Result<std::vector<std::uint16_t>> year_list(const Args& args) { return args.decode<std::vector<std::uint16_t>>("maxVersions"); }

// An absent value becomes JSON null, so a missing picture or thumbnail reaches the caller as an
// ordinary reply and not as an error.
OJson optional_text(const std::optional<std::string>& text) { return text ? OJson(*text) : OJson(nullptr); }

// Shared by the single and the multiple image picker, so that both offer the same file types.
const std::vector<std::string> kImageExtensions = {"png", "jpg", "jpeg", "webp", "gif"};

}  // namespace

// The handlers capture nothing, so they may outlive this call without holding a reference to `d`
// or to a local.
void register_plugin_commands(Dispatcher& d) {
  using Kind = DialogRequest::Kind;
  d.attach("plugins_catalog", [](CallContext& ctx, const Args&) -> CommandResult { return plugins_catalog(ctx.state); });
  d.attach("plugins_install", [](CallContext& ctx, const Args& args) -> CommandResult {
    // Decoded before the install starts: a malformed list ends the command while nothing has been
    // changed yet.
    auto years = year_list(args);
    if (!years) return fail(years.error());
    auto record = plugins_install(ctx.state, ctx.runtime, args.text("versionId"), *years);
    if (!record) return fail(record.error());
    return raw_json_reply(installed_plugin_compact_text(*record));
  });
  d.attach("plugins_installed", [](CallContext&, const Args&) -> CommandResult {
    return raw_json_reply(installed_state_compact_text(load_installed_state()));
  });
  d.attach("plugins_max_versions", [](CallContext&, const Args&) -> CommandResult { return detect_max_versions(); });
  d.attach("plugins_uninstall", [](CallContext& ctx, const Args& args) -> CommandResult {
    if (auto done = uninstall_plugin(ctx.state, ctx.runtime, args.text("slug")); !done) return fail(done.error());
    return nullptr;
  });
  d.attach("plugins_set_targets", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto years = year_list(args);
    if (!years) return fail(years.error());
    auto record = set_plugin_targets(ctx.state, args.text("slug"), *years);
    if (!record) return fail(record.error());
    return raw_json_reply(installed_plugin_compact_text(*record));
  });
  d.attach("plugins_media", [](CallContext& ctx, const Args& args) -> CommandResult {
    return optional_text(plugin_media(ctx.state, args.text("path")));
  });
  d.attach("plugins_video_thumb", [](CallContext&, const Args& args) -> CommandResult {
    return optional_text(plugin_video_thumb(args.text("videoId")));
  });
  d.attach("plugins_open_video", [](CallContext&, const Args& args) -> CommandResult {
    if (auto opened = open_plugin_video(args.text("videoId")); !opened) return fail(opened.error());
    return nullptr;
  });
  d.attach("pick_plugin_package", [](CallContext& ctx, const Args&) {
    return pick_one_path(ctx, {Kind::PickFile, "Eklenti paketini seçin", {{"Eklenti paketi", {"zip", "mzp"}}}, {}});
  });
  d.attach("pick_plugin_image", [](CallContext& ctx, const Args&) {
    return pick_one_path(ctx, {Kind::PickFile, "Eklenti görselini seçin", {{"Görsel", kImageExtensions}}, {}});
  });
  d.attach("pick_plugin_images", [](CallContext& ctx, const Args&) -> CommandResult {
    OJson paths = OJson::array();
    // Without a handle there is no dialog to run; the reply is then the same empty array as when
    // the dialog yields no choice.
    if (!ctx.handle) return paths;
    auto chosen = ctx.handle->dialogs().run({Kind::PickFiles, "Ekran görüntülerini seçin", {{"Görsel", kImageExtensions}}, {}});
    if (chosen)
      for (const auto& p : *chosen) paths.push_back(path_text(p));
    return paths;
  });
}

}  // namespace tarn
