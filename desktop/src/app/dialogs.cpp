#include "app/dialogs.hpp"

#include "brand/brand_admin.hpp"
#include "core/dispatcher.hpp"
#include "core/paths.hpp"
#include "platform/file_choice.hpp"
#include "platform/opener.hpp"

#include <fmt/format.h>

#include <fstream>

namespace tarn {

namespace {

CommandResult open_in_explorer(const std::string& argument) {
  fs::path path = argument == "cache" ? cache_root() : argument == "logs" ? logs_dir() : fs::path(argument);
  std::error_code ec;
  Result<void> started;
  if (fs::exists(path, ec)) {
    started = reveal_in_file_manager(path, !fs::is_directory(path, ec));
  } else {
    fs::path parent = path.parent_path();
    if (path.has_relative_path() && parent != path && !parent.empty() && fs::is_directory(parent, ec)) {
      started = reveal_in_file_manager(parent, false);
    } else {
      return fail("klasör bulunamadı: " + path_text(path.string()));
    }
  }
  if (!started) return fail(started.error());
  return nullptr;
}

}  // namespace

void register_dialog_commands(Dispatcher& d) {
  using Kind = DialogRequest::Kind;
  d.attach("pick_folder", [](CallContext& ctx, const Args&) {
    return pick_one_path(ctx, {Kind::PickFolder, "İndirilen dosyaların tutulacağı klasörü seçin", {}, {}});
  });
  d.attach("pick_zip_file", [](CallContext& ctx, const Args&) {
    return pick_one_path(ctx, {Kind::PickFile,
                          "Ürün ZIP'ini seçin",
                          {{"ZIP arşivi", {"zip"}}, {"Diğer arşivler (desteklenmiyor)", {"rar", "7z"}}, {"Tüm dosyalar", {"*"}}},
                          {}});
  });
  d.attach("pick_image_file", [](CallContext& ctx, const Args&) {
    return pick_one_path(ctx, {Kind::PickFile, "Hero görselini seçin", {{"Görsel", {"webp", "jpg", "jpeg", "png"}}}, {}});
  });
  d.attach("save_text_file", [](CallContext& ctx, const Args& args) -> CommandResult {
    if (auto allowed = require_brand_manager_role(ctx.state); !allowed) return fail(allowed.error());
    if (!ctx.handle) return nullptr;
    auto chosen = ctx.handle->dialogs().run({Kind::SaveFile, "CSV olarak kaydet", {{"CSV", {"csv"}}}, args.text("suggestedName")});
    if (!chosen || chosen->empty()) return nullptr;
    const std::string& target = chosen->front();
    std::string contents = args.text("contents");
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (out) out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    out.flush();
    if (!out) return fail("dosya yazılamadı: " + system_error_text(std::error_code(errno, std::generic_category())));
    return path_text(target);
  });
  d.attach("open_in_explorer",
           [](CallContext&, const Args& args) -> CommandResult { return open_in_explorer(args.text("path")); });
}

}  // namespace tarn
