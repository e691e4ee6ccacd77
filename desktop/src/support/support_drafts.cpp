/*
 * Keeps the unfinished support form on disk and serves it to the page through commands. Text and
 * screenshot are separate files, so each can be saved, read or cleared without touching the other.
 * Pictures are checked when chosen, when saved and again when loaded, while a draft's lengths are
 * checked only on writing. Picking a file stores nothing: it hands the picture to the page, and a
 * separate save command writes it.
 */
#include "support/support_drafts.hpp"

#include "accounts/session.hpp"
#include "core/data_files.hpp"
#include "core/dispatcher.hpp"
#include "core/unicode_text.hpp"
#include "exports/image.hpp"
#include "core/app_handle.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <mutex>
#include <system_error>

namespace tarn {

namespace {

// Succeeds as well when the folder already exists, so every writer can call it first.
Result<void> ensure_workspace_dir() {
  std::error_code ec;
  fs::create_directories(workspace_dir(), ec);
  if (ec) return fail(system_error_text(ec));
  return {};
}

}  // namespace

Result<void> write_support_draft(AppState& state, std::string_view user_id, const SupportDraft& draft) {
  // Lengths are counted in code points, not bytes: 160 times "ş" takes 320 bytes and still passes,
  // while 161 characters fail.
  if (code_point_count(draft.subject) > 160 || code_point_count(draft.description) > 5000)
    return fail("Destek taslağı çok uzun");
  if (auto dir = ensure_workspace_dir(); !dir) return dir;
  const std::string text = to_text(record::encode(draft));
  // Writers of one user share a single temporary file name, so two at once could mix their text in
  // it. The draft is encoded before the lock is taken, which keeps the wait short.
  std::lock_guard lock(state.support_draft_lock);
  // The rename alone replaces the old draft: there is no moment without one.
  return write_file_via(support_draft_tmp_path(user_id), support_draft_path(user_id), text, false);
}

SupportDraft read_support_draft(std::string_view user_id) {
  auto text = read_regular_file(support_draft_path(user_id), kDraftFileMaxBytes);
  if (!text) return {};
  auto draft = record::decode_text<SupportDraft>(*text);
  return draft ? *draft : SupportDraft{};
}

std::optional<DraftImage> load_draft_image(std::string_view user_id) {
  auto text = read_regular_file(support_draft_image_path(user_id), kImageFileMaxBytes);
  if (!text) return std::nullopt;
  auto image = read_draft_image_text(*text);
  // The file may have changed since it was saved, so its content and media type are checked again.
  // A picture that fails counts as absent and the file stays.
  if (!image || !check_support_image(image->bytes, image->mime)) return std::nullopt;
  return std::move(*image);
}

void register_support_draft_commands(Dispatcher& d) {
  d.attach("support_draft_read", [](CallContext& ctx, const Args&) -> CommandResult {
    auto session = current_session(ctx.state);
    if (!session) return fail(session.error());
    return record::encode(read_support_draft(session->user_id));
  });

  d.attach("support_draft_save", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto draft = args.decode<SupportDraft>("draft");
    // The argument is decoded before the session is looked up, so a malformed draft is reported
    // even when nobody is signed in.
    if (!draft) return fail(draft.error());
    auto session = current_session(ctx.state);
    if (!session) return fail(session.error());
    if (auto w = write_support_draft(ctx.state, session->user_id, *draft); !w) return fail(w.error());
    return OJson(nullptr);
  });

  d.attach("support_draft_image_read", [](CallContext& ctx, const Args&) -> CommandResult {
    auto session = current_session(ctx.state);
    if (!session) return fail(session.error());
    auto image = load_draft_image(session->user_id);
    // Having no usable screenshot is a normal state of the form, answered with null.
    if (!image) return OJson(nullptr);
    return raw_json_reply(draft_image_text(*image));
  });

  d.attach("support_draft_image_save", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto image = args.decode<DraftImage>("image");
    if (!image) return fail(image.error());
    auto session = current_session(ctx.state);
    if (!session) return fail(session.error());
    // The check precedes every write, so a refused picture leaves the earlier screenshot in place.
    if (auto ok = check_support_image(image->bytes, image->mime); !ok) return fail(ok.error());
    if (auto dir = ensure_workspace_dir(); !dir) return fail(dir.error());
    if (auto w = write_file_via(support_draft_image_tmp_path(session->user_id),
                                support_draft_image_path(session->user_id), draft_image_text(*image), false);
        !w)
      return fail(w.error());
    return OJson(nullptr);
  });

  // The screenshot chosen through the shell's file dialog (the window's
  // chooser, or the page's own dialog in browser mode), never the web view's
  // chooser of a file input: null when cancelled, else {name, mime, bytes} of
  // a picture checked by its content.
  d.attach("support_pick_image", [](CallContext& ctx, const Args&) -> CommandResult {
    // Without an application handle no dialog can be shown, and the page gets the same null as for
    // a cancelled choice.
    if (!ctx.handle) return OJson(nullptr);
    auto chosen = ctx.handle->dialogs().run(
        {DialogRequest::Kind::PickFile, "Ekran görüntüsünü seçin", {{"Görsel", {"png", "jpg", "jpeg", "webp"}}}, {}});
    if (!chosen || chosen->empty()) return OJson(nullptr);
    const fs::path path = chosen->front();
    int error_number = 0;
    auto content = read_chosen_file(path, kSupportImageMaxBytes, &error_number);
    if (!content) {
      // EFBIG is the reader's sign that the file exceeds the limit, and it gets the same text as
      // an oversized picture elsewhere; other error numbers are put into words by the system.
      if (error_number == EFBIG) return fail("Görsel 5 MB veya daha küçük olmalı");
      return fail("Görsel okunamadı: " + system_error_text(std::error_code(error_number, std::generic_category())));
    }
    auto picture = check_picture(*content, {.max_bytes = kSupportImageMaxBytes});
    if (!picture) {
      if (picture.error().fault == PictureFault::NotPicture) return fail("Destek görseli PNG, JPEG veya WebP olmalı");
      return fail(picture.error().text);
    }
    // The media type follows the detected kind, so a PNG named "shot.jpg" is still sent as PNG. A
    // Linux file name may hold bytes that are not UTF-8, so it is made valid first and then quoted
    // and escaped as JSON. Doubled braces in the format stand for single ones.
    return raw_json_reply(fmt::format(R"({{"name":{},"mime":"{}","bytes":{}}})",
                                      to_text(OJson(lossy_utf8(path.filename().string()))),
                                      picture_kind_mime(picture->kind), byte_array_text(*content)));
  });

  d.attach("support_draft_image_clear", [](CallContext& ctx, const Args&) -> CommandResult {
    auto session = current_session(ctx.state);
    if (!session) return fail(session.error());
    std::error_code ec;
    // Removing a file that is not there returns false without setting the error code, so clearing
    // twice succeeds.
    if (!fs::remove(support_draft_image_path(session->user_id), ec) && ec) return fail(system_error_text(ec));
    return OJson(nullptr);
  });
}

}  // namespace tarn
