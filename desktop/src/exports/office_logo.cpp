/*
 * Turns a chosen picture into a bounded PNG, uploads it, records its key in the user's profile and
 * mirrors it on disk, with three commands to show, replace and remove it. Reading goes from
 * session to profile key to local pair, and downloads when the stored key differs from the
 * profile's. Replacing uploads first, then writes the profile, then deletes the old object and
 * updates the local pair, so that the profile does not name an object before it exists. The
 * functions share no memory; what ties the calls together is the profile column and the two local
 * files.
 */
#include "exports/office_logo.hpp"

#include "accounts/profile.hpp"
#include "accounts/session.hpp"
#include "platform/file_choice.hpp"
#include "backend/backend.hpp"
#include "cache/picture_downloads.hpp"
#include "core/app_handle.hpp"
#include "core/data_files.hpp"
#include "core/dispatcher.hpp"
#include "core/paths.hpp"
#include "core/safe_name.hpp"
#include "exports/image.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace tarn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
// A downloaded logo is read at most this large (uploads are 2 MiB at most).
constexpr std::size_t kMaxDownloadBytes = 8u << 20;

// The prefix carries its own trailing slash: "authenticated/" gives
// ".../object/authenticated/office-logos/<key>" for the download, and an empty one gives
// ".../object/office-logos/<key>" for upload and deletion.
std::string object_url(const BackendConfig& config, std::string_view prefix, std::string_view key) {
  return fmt::format("{}/storage/v1/object/{}{}/{}", config.supabase_url, prefix, kOfficeLogoBucket,
                     encode_storage_path(key));
}

// Sends the project's anon key together with the user's own token, so storage applies that user's
// rights to the request.
HttpRequest storage_request(std::string method, std::string url, const BackendConfig& config, const Session& s) {
  return with_bearer(with_apikey(http_request(std::move(method), std::move(url)), config.supabase_anon_key),
                     s.access_token);
}

// Best effort: the answer is dropped, because a leftover object must not turn a finished
// replacement or removal into an error.
void delete_office_logo_object(const BackendConfig& config, const Session& s, std::string_view key) {
  (void)storage_request("DELETE", object_url(config, "", key), config, s).send();
}

// The local files are named by the user id: only a plain name is used.
bool usable_user_id(std::string_view user_id) { return is_safe_path_component(user_id); }

// The error code is passed only to keep remove from throwing; a file that is already gone is no
// problem.
void remove_local_office_logo(std::string_view user_id) {
  if (!usable_user_id(user_id)) return;
  std::error_code ec;
  fs::remove(office_logo_png_path(user_id), ec);
  fs::remove(office_logo_key_path(user_id), ec);
}

// The PNG is written before its key. If the second write fails, the old key stays beside the new
// picture, fetch_office_logo sees a mismatch and downloads again; in the other order a failed PNG
// write would leave the old picture passing as the new one.
Result<fs::path> store_local_office_logo(std::string_view user_id, std::string_view key, std::string_view png) {
  if (!usable_user_id(user_id)) return fail("kullanıcı kimliği geçersiz");
  std::error_code ec;
  fs::create_directories(logos_dir(), ec);
  if (ec) return fail(system_error_text(ec));
  const fs::path png_path = office_logo_png_path(user_id);
  if (auto w = write_file_atomic(png_path, png); !w) return fail(w.error());
  if (auto w = write_file_atomic(office_logo_key_path(user_id), key); !w) return fail(w.error());
  return png_path;
}

std::optional<fs::path> existing_png(std::string_view user_id) {
  if (!usable_user_id(user_id)) return std::nullopt;
  fs::path p = office_logo_png_path(user_id);
  if (!regular_file_id(p)) return std::nullopt;
  return p;
}

// An accepted key is at most 26 characters longer than the user id (6 for "/logo-", 16 digits, 4
// for ".png"), so 256 bytes leave ample room.
std::optional<std::string> local_key(std::string_view user_id) {
  if (!usable_user_id(user_id)) return std::nullopt;
  return read_regular_file(office_logo_key_path(user_id), 256);
}

std::int64_t now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Result<OfficeLogoSession> office_logo_session(AppState& state) {
  if (auto fresh = ensure_fresh_session(state)) {
    OfficeLogoSession out{std::move(*fresh), std::nullopt};
    // A fresh session without a configuration still counts as offline, since online() looks at the
    // configuration alone.
    if (auto config = require_backend_config(state)) out.config = std::move(*config);
    return out;
  }
  auto held = current_session(state);
  if (!held) return fail(held.error());
  return OfficeLogoSession{std::move(*held), std::nullopt};
}

// For user "u1", "u1/logo-1700000000000.png" leaves "/logo-1700000000000.png" once the id is
// removed, and its 13 digits pass. "u12/logo-..." leaves "2/logo-..." and is refused, so one id
// being the start of another does no harm.
bool is_office_logo_key(std::string_view key, std::string_view user_id) {
  if (user_id.empty() || !key.starts_with(user_id)) return false;
  key.remove_prefix(user_id.size());
  if (!key.starts_with("/logo-") || !key.ends_with(".png")) return false;
  // The subtraction cannot wrap: the tested start ends in "-" and the tested end begins with ".",
  // so they cannot overlap and at least 10 characters remain.
  const std::string_view digits = key.substr(6, key.size() - 6 - 4);
  if (digits.size() < 10 || digits.size() > 16) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  return true;
}

fs::path office_logo_png_path(std::string_view user_id) { return logos_dir() / fmt::format("office-{}.png", user_id); }
fs::path office_logo_key_path(std::string_view user_id) { return logos_dir() / fmt::format("office-{}.key", user_id); }

// Keeps two outcomes apart that callers treat differently: an error means the profile could not be
// read, while an empty optional means it was answered without a usable key. fetch_office_logo
// keeps the local copy on the first and deletes it on the second.
Result<std::optional<std::string>> fetch_office_logo_key(const BackendConfig& config, const Session& session) {
  auto res = postgrest_request("GET", config, session.access_token,
                               fmt::format("profiles?id=eq.{}&select=office_logo_path", session.user_id))
                 .send();
  if (!res) return fail(res.error());
  if (!res->success()) return fail(status_error("profil alınamadı", *res));
  auto value = response_json_value(*res);
  if (!value) return fail(value.error());
  if (!value->is_array() || value->empty() || !value->front().is_object()) return std::optional<std::string>();
  const OJson& row = value->front();
  auto it = row.find("office_logo_path");
  if (it == row.end() || !it->is_string()) return std::optional<std::string>();
  std::string key = it->get<std::string>();
  if (!is_office_logo_key(key, session.user_id)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(key));
}

Result<void> set_office_logo_key(const BackendConfig& config, const Session& session,
                                 const std::optional<std::string>& key) {
  // No key is sent as an explicit JSON null, which clears the column.
  const OJson body{{"office_logo_path", key ? OJson(*key) : OJson(nullptr)}};
  auto res = with_json_body(with_rows_back(postgrest_request("PATCH", config, session.access_token,
                                                             fmt::format("profiles?id=eq.{}", session.user_id))),
                            body)
                 .send();
  if (!res) return fail(res.error());
  if (!res->success()) return fail(status_error("profil güncellenemedi", *res));
  // A PATCH that reaches no row (missing, or hidden by the row rules) is
  // answered with success and no row: the logo was not recorded.
  auto rows = response_json_value(*res);
  if (!rows || !rows->is_array() || rows->empty()) return fail(status_error("profil güncellenemedi", res->status));
  return {};
}

std::optional<fs::path> fetch_office_logo(const OfficeLogoSession& s) {
  const std::string& uid = s.session.user_id;
  if (!usable_user_id(uid)) return std::nullopt;
  const std::optional<std::string> stored_key = local_key(uid);
  if (!s.online()) return existing_png(uid);
  auto key = fetch_office_logo_key(*s.config, s.session);
  if (!key) return existing_png(uid);
  if (!*key) {
    remove_local_office_logo(uid);
    return std::nullopt;
  }
  // An absent key file leaves stored_key empty, which equals no key, so a PNG without its key is
  // downloaded anew.
  if (auto png = existing_png(uid); png && stored_key == **key) return png;

  std::string body;
  bool too_large = false;
  HttpRequest req = storage_request("GET", object_url(*s.config, "authenticated/", **key), *s.config, s.session);
  req.body_sink = [&](std::string_view chunk) {
    // Tested before appending, so the body stays within 8,388,608 bytes: a chunk that reaches
    // exactly that size is taken, one byte more is refused.
    if (body.size() + chunk.size() > kMaxDownloadBytes) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  auto res = req.send();
  if (!res || too_large) return std::nullopt;
  if (!res->success()) return existing_png(uid);
  // A successful answer that is not a PNG must not replace the local copy.
  if (body.size() <= 7 || !body.starts_with(kPngSignature)) return std::nullopt;
  auto stored = store_local_office_logo(uid, **key, body);
  if (!stored) return std::nullopt;
  return *stored;
}

// Each picture is encoded anew, even a small PNG. A 3000 × 1500 picture is scaled by 1000 / 3000
// to 1000 × 500, while an 800 × 600 one keeps its size.
Result<std::string> office_logo_png(std::string_view bytes) {
  // Checked whole by its content first: a cut-off picture would otherwise
  // decode into grey rows and be stored as the office's logo.
  if (auto picture = check_picture(bytes, {.max_bytes = kOfficeLogoMaxFile}); !picture) {
    switch (picture.error().fault) {
      case PictureFault::Empty: return fail("Logo dosyası boş");
      case PictureFault::TooLarge: return fail("Logo 8 MB'den küçük olmalı");
      case PictureFault::NotPicture: return fail("Logo PNG, JPG veya WebP olmalı");
      case PictureFault::TooManyPixels: return fail("Logo okunamadı: " + picture.error().text);
      default: return fail("Logo okunamadı: dosya bozuk ya da eksik");
    }
  }
  auto image = decode_image(bytes);
  if (!image || image->width <= 0 || image->height <= 0) return fail("Logo okunamadı");
  auto fitted = fit_within(*image, kOfficeLogoMaxSide, kOfficeLogoMaxSide, Enlarge::No);
  if (!fitted) return fail(fitted.error());
  auto png = encode_png(*fitted);
  if (!png) return fail(png.error());
  // Measured on the encoded result, because PNG is lossless and a small JPEG can grow: 1000 × 1000
  // RGBA pixels are 4,000,000 bytes before compression.
  if (png->size() > kOfficeLogoMaxPng) return fail("Logo küçültüldükten sonra bile 2 MB'den büyük");
  return std::move(*png);
}

namespace {

// Only the lack of any session is an error. Offline, or when the profile request fails, "profile"
// is null, so "online" has to be read to tell the two apart.
CommandResult office_logo_get(CallContext& ctx, const Args&) {
  auto s = office_logo_session(ctx.state);
  if (!s) return fail(s.error());
  OJson reply = OJson::object();
  const auto logo = fetch_office_logo(*s);
  reply["logo"] = logo ? OJson(path_text(logo->string())) : OJson(nullptr);
  OJson profile = nullptr;
  if (s->online())
    if (auto p = fetch_own_profile(*s->config, s->session)) profile = std::move(*p);
  reply["profile"] = std::move(profile);
  reply["online"] = s->online();
  return reply;
}

CommandResult office_logo_pick_and_upload(CallContext& ctx, const Args&) {
  auto chosen = pick_one_path(ctx, {DialogRequest::Kind::PickFile,
                                    "Ofis logosunu seçin",
                                    {{"Görsel", {"png", "jpg", "jpeg", "webp"}}},
                                    ""});
  if (!chosen) return fail(chosen.error());
  // Null means that no file was chosen, which is not reported as an error.
  if (chosen->is_null()) return nullptr;
  auto config = require_backend_config(ctx.state);
  if (!config) return fail(config.error());
  auto session = ensure_fresh_session(ctx.state);
  if (!session) return fail(session.error());

  int error_number = 0;
  // One byte over the limit is enough to tell a file that is too large.
  auto bytes = read_chosen_file(fs::path(chosen->get<std::string>()), kOfficeLogoMaxFile, &error_number);
  if (!bytes) {
    if (error_number == EFBIG) return fail("Logo 8 MB'den küçük olmalı");
    // A reader that gives no error number is reported as a general input/output error.
    return fail(system_errno_text(error_number ? error_number : EIO));
  }
  auto png = office_logo_png(*bytes);
  if (!png) return fail(png.error());

  auto current = fetch_office_logo_key(*config, *session);
  // Read before the profile is overwritten, as the old key is lost afterwards. A failed lookup
  // counts as no old key: the upload goes on and no old object is deleted.
  const std::optional<std::string> old_key = current ? *current : std::nullopt;
  // The time gives each upload a new name, which is how a local copy is recognised as outdated.
  // Milliseconds since 1970 have 13 digits today, within the 10 to 16 that is_office_logo_key
  // accepts.
  const std::string key = fmt::format("{}/logo-{}.png", session->user_id, now_millis());

  HttpRequest upload = with_header(storage_request("POST", object_url(*config, "", key), *config, *session),
                                   "content-type", "image/png");
  // Copied, not moved: the same PNG is stored locally below.
  upload.body = *png;
  auto res = upload.send();
  if (!res) return fail(res.error());
  if (!res->success()) return fail(fmt::format("logo yüklenemedi ({}): {}", status_text(res->status), utf8_lossy(res->body)));
  if (auto set = set_office_logo_key(*config, *session, key); !set) {
    // The profile was not confirmed to name the new object, so the upload is taken back.
    delete_office_logo_object(*config, *session, key);
    return fail(set.error());
  }
  // The comparison guards against two uploads within one millisecond, where deleting the old key
  // would delete the new logo.
  if (old_key && *old_key != key) delete_office_logo_object(*config, *session, *old_key);
  auto stored = store_local_office_logo(session->user_id, key, *png);
  if (!stored) return fail(stored.error());
  return path_text(stored->string());
}

CommandResult office_logo_remove(CallContext& ctx, const Args&) {
  auto config = require_backend_config(ctx.state);
  if (!config) return fail(config.error());
  auto session = ensure_fresh_session(ctx.state);
  if (!session) return fail(session.error());
  auto key = fetch_office_logo_key(*config, *session);
  // Unlike the upload, removal stops here, since going on would clear the column without knowing
  // which object to delete.
  if (!key) return fail(key.error());
  // The column is cleared before anything is deleted, so a failure here leaves the object and the
  // local pair as they were.
  if (auto set = set_office_logo_key(*config, *session, std::nullopt); !set) return fail(set.error());
  if (*key) delete_office_logo_object(*config, *session, **key);
  remove_local_office_logo(session->user_id);
  return nullptr;
}

}  // namespace

void register_office_logo_commands(Dispatcher& d) {
  d.attach("office_logo_get", office_logo_get);
  d.attach("office_logo_pick_and_upload", office_logo_pick_and_upload);
  d.attach("office_logo_remove", office_logo_remove);
}

}  // namespace tarn
