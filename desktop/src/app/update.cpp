#include "app/update.hpp"

#include "backend/backend.hpp"
#include "backend/curl_handle.hpp"

#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "core/timefmt.hpp"
#include "core/version.hpp"
#include "app/minisign.hpp"
#include "core/paths.hpp"
#include "platform/update_installer.hpp"
#include "core/ascii_text.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <mutex>

#ifndef TARN_UPDATE_PUBLIC_KEY
#define TARN_UPDATE_PUBLIC_KEY ""
#endif

namespace tarn {

namespace {

constexpr std::string_view kCheckPath =
    "/functions/v1/check-update?platform={{target}}-{{arch}}&current={{current_version}}";

std::string host_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#else
  return "unknown";
#endif
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
  return text;
}

// Fills the four markers, in their plain and percent-encoded forms.
std::string fill_markers(std::string url, const UpdaterSettings& s) {
  const std::pair<std::string_view, std::string> markers[] = {
      {"target", s.target}, {"arch", s.arch}, {"current_version", s.current_version}, {"bundle_type", s.installer_kind}};
  for (const auto& [name, value] : markers) {
    url = replace_all(std::move(url), fmt::format("{{{{{}}}}}", name), value);
    url = replace_all(std::move(url), fmt::format("%7B%7B{}%7D%7D", name), value);
  }
  return url;
}

struct ParsedUrl {
  std::string scheme;
  std::string host;
};

Result<ParsedUrl> parse_url(const std::string& text) {
  curl_global_once();
  CURLU* u = curl_url();
  ParsedUrl out;
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, text.c_str(), 0);
  if (rc == CURLUE_OK) {
    char* part = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) out.scheme = part;
    curl_free(part);
    part = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) out.host = part;
    curl_free(part);
  }
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  return out;
}

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

// One GET with the check's headers. `sink` receives the body as it arrives;
// a false return stops the transfer.
struct Transfer {
  long status = 0;
  std::optional<std::uint64_t> length;  // Content-Length when it is a plain decimal number
  std::string error;                    // transport failure, empty when none
  std::string_view words;               // what the user is told of that failure
};

// Receives each chunk of the body with the reply's length, when known.
using BodySink = std::function<bool(std::string_view chunk, const std::optional<std::uint64_t>& length)>;

struct TransferCtx {
  BodySink sink;
  std::optional<std::uint64_t> length;
  bool stopped = false;
};

std::optional<std::uint64_t> plain_length(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  return n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* ctx = static_cast<TransferCtx*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) ctx->length.reset();  // a new reply (after a redirect)
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    if (ascii_iequals(line.substr(0, colon), "content-length")) ctx->length = plain_length(line.substr(colon + 1));
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* ctx = static_cast<TransferCtx*>(user);
  if (!ctx->sink(std::string_view(data, size * n), ctx->length)) {
    ctx->stopped = true;
    return 0;
  }
  return size * n;
}

Transfer http_get(const std::string& url, const std::vector<std::string>& headers, const BodySink& sink) {
  Transfer t;
  TransferCtx ctx{sink, std::nullopt, false};
  char errbuf[CURL_ERROR_SIZE] = {0};
  CurlHandle curl = new_curl_handle(url, errbuf, 10L, std::chrono::seconds(30));
  if (!curl) {
    t.error = "the HTTP client could not be created";
    t.words = kNoConnectionWords;
    return t;
  }
  CURL* h = curl.get();
  curl_slist* list = nullptr;
  for (const auto& line : headers) list = curl_slist_append(list, line.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ctx);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ctx);
  CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.status);
  t.length = ctx.length;
  if (rc != CURLE_OK && !ctx.stopped) {
    t.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    long redirects = 0;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
    t.words = network_failure_words(transport_failure_kind(rc, t.status != 0, false, redirects > 0));
  }
  curl_slist_free_all(list);
  return t;
}

// ---- the manifest ----

struct Release {
  std::string version;
  std::string notes;
  std::string date;
  bool mandatory = false;
  std::string url;
  std::string signature;
  OJson manifest;
};

// Reads an optional text member; a value of another type is an error.
Result<std::optional<std::string>> opt_text(const OJson& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(fmt::format("güncelleme bilgisinin `{}` alanı metin değil", key));
  return std::optional<std::string>(it->get<std::string>());
}

// The update in the manifest, if it is newer than the running version.
Result<std::optional<Release>> read_manifest(std::string_view body, const UpdaterSettings& s) {
  auto parsed = parse_json_strict(body);
  if (!parsed) return fail("güncelleme bilgisi geçerli bir JSON değil");
  const OJson& m = *parsed;
  if (!m.is_object()) return fail("güncelleme bilgisi bir JSON nesnesi değil");
  auto version = opt_text(m, "version");
  if (!version) return fail(version.error());
  if (!*version) {
    version = opt_text(m, "name");
    if (!version) return fail(version.error());
  }
  if (!*version) return fail("güncelleme bilgisinde sürüm yok");
  auto remote = parse_semver(**version);
  if (!remote) return fail(fmt::format("güncelleme bilgisindeki sürüm ({}) geçerli değil", **version));
  auto notes = opt_text(m, "notes");
  if (!notes) return fail(notes.error());
  auto pub_date = opt_text(m, "pub_date");
  if (!pub_date) return fail(pub_date.error());
  std::string date;
  if (*pub_date) {
    auto d = format_release_date(**pub_date);
    if (!d) return fail(fmt::format("güncelleme bilgisindeki yayın tarihi ({}) geçerli değil", **pub_date));
    date = *d;
  }
  auto current = parse_semver(s.current_version);
  if (!current) return fail("çalışan sürüm numarası geçerli değil");
  if (compare_semver(*remote, *current) <= 0) return std::optional<Release>{};

  Release r;
  r.version = **version;
  r.notes = notes->value_or("");
  r.date = date;
  auto mand = m.find("is_mandatory");
  r.mandatory = mand != m.end() && mand->is_boolean() && mand->get<bool>();
  r.manifest = m;

  const OJson* source = &m;
  if (!m.contains("url") && !m.contains("signature") && m.contains("platforms")) {
    const OJson& platforms = m["platforms"];
    if (!platforms.is_object()) return fail("güncelleme bilgisinin `platforms` alanı nesne değil");
    const std::string keys[] = {fmt::format("{}-{}-{}", s.target, s.arch, s.installer_kind),
                                fmt::format("{}-{}", s.target, s.arch)};
    source = nullptr;
    for (const auto& k : keys) {
      if (platforms.contains(k)) {
        source = &platforms[k];
        break;
      }
    }
    if (!source || !source->is_object())
      return fail(fmt::format("güncelleme bilgisinde {} için paket yok", keys[1]));
  }
  auto url = opt_text(*source, "url");
  if (!url) return fail(url.error());
  if (!*url) return fail("güncelleme bilgisinde paket adresi yok");
  auto sig = opt_text(*source, "signature");
  if (!sig) return fail(sig.error());
  if (!*sig) return fail("güncelleme bilgisinde paket imzası yok");
  r.url = **url;
  r.signature = **sig;
  return std::optional<Release>(std::move(r));
}

std::string no_pending_text() { return "kurulacak güncelleme yok — önce “Güncelleme denetle” ile yeni sürümü arayın"; }

// What the package's check needs, read before anything is downloaded: the
// built-in key and the release's signature made with it. A build without a
// key, or a release signed with another key, can install nothing.
struct VerifyPlan {
  minisign::PublicKey key;
  minisign::Signature signature;
};

Result<VerifyPlan> verify_plan(const UpdaterSettings& s, const std::string& signature) {
  if (s.public_key.empty()) return fail("bu kurulum güncellemeleri kendisi yükleyemiyor; yeni sürümü elle kurun");
  auto key = minisign::parse_public_key(s.public_key);
  if (!key) return fail(key.error());
  auto sig = minisign::parse_signature(signature);
  if (!sig) return fail(sig.error());
  if (sig->key_id != key->key_id) return fail("imza başka bir anahtarla atılmış");
  return VerifyPlan{*key, *sig};
}

// A private folder for the download, removed again unless the package runs.
struct PrivateDir {
  fs::path path;
  bool keep = false;
  ~PrivateDir() {
    if (!keep && !path.empty()) {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  }
};

}  // namespace

UpdaterSettings builtin_updater_settings() {
  UpdaterSettings s;
  s.public_key = TARN_UPDATE_PUBLIC_KEY;
  s.current_version = std::string(kAppVersion);
  s.arch = host_arch();
  return s;
}

// ---- versions and dates ----

std::optional<SemVer> parse_semver(std::string_view text) {
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    if (build.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  SemVer v;
  std::string_view core = text, pre;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
  }
  auto number = [](std::string_view s, std::uint64_t& out) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
  };
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    std::string_view piece = i < 2 ? core.substr(0, dot) : core;
    if ((i < 2 && dot == std::string_view::npos) || !number(piece, *parts[i])) return std::nullopt;
    if (i < 2) core.remove_prefix(dot + 1);
  }
  while (!pre.empty()) {
    auto dot = pre.find('.');
    std::string_view id = pre.substr(0, dot);
    if (id.empty()) return std::nullopt;
    bool numeric = true;
    for (char c : id) {
      if (!is_ascii_alnum(c) && c != '-') return std::nullopt;
      if (!std::isdigit(static_cast<unsigned char>(c))) numeric = false;
    }
    if (numeric && id.size() > 1 && id[0] == '0') return std::nullopt;
    v.pre.emplace_back(id);
    if (dot == std::string_view::npos) break;
    pre.remove_prefix(dot + 1);
    if (pre.empty()) return std::nullopt;
  }
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  auto cmp = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  auto is_num = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  };
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    bool nx = is_num(x), ny = is_num(y);
    if (nx && ny) {
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (nx != ny) {
      return nx ? -1 : 1;
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  return cmp(a.pre.size(), b.pre.size());
}

std::optional<std::string> format_release_date(std::string_view t) {
  if (!parse_rfc3339(t)) return std::nullopt;
  // parse_rfc3339 has checked the shape: date, 'T' or blank, time, optional
  // fraction, then 'Z' or an offset.
  auto num = [&](std::size_t pos, std::size_t len) {
    int n = 0;
    for (std::size_t i = pos; i < pos + len; ++i) n = n * 10 + (t[i] - '0');
    return n;
  };
  std::string_view date = t.substr(0, 10);
  int hour = num(11, 2), minute = num(14, 2), second = num(17, 2);
  std::size_t pos = 19;
  std::string fraction;
  if (pos < t.size() && t[pos] == '.') {
    ++pos;
    while (pos < t.size() && std::isdigit(static_cast<unsigned char>(t[pos]))) fraction += t[pos++];
  }
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  if (fraction.empty()) fraction = "0";
  char sign = '+';
  int oh = 0, om = 0;
  if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) {
    sign = t[pos];
    oh = num(pos + 1, 2);
    om = num(pos + 4, 2);
    if (oh == 0 && om == 0) sign = '+';
  }
  return fmt::format("{} {}:{:02}:{:02}.{} {}{:02}:{:02}:00", date, hour, minute, second, fraction, sign, oh, om);
}

// ---- the commands ----

Result<OJson> check_app_update(AppState& state, const UpdaterSettings& s) {
  auto configured = require_backend_config(state);
  if (!configured) return fail(configured.error());
  const BackendConfig config = *configured;
  const std::string address = config.supabase_url + std::string(kCheckPath);
  auto url = parse_url(address);
  if (!url) return fail("güncelleme adresi geçersiz: " + address);
  // The updater talks to its endpoint over https only; plain http is allowed
  // to a loopback address, which never leaves the computer.
  if (url->scheme != "https" && !(url->scheme == "http" && is_loopback_host(url->host)))
    return fail("güncelleme adresi https kullanmalı");
  if (!valid_header_value(config.supabase_anon_key)) return fail("backend anahtarı (apikey) geçersiz");

  const std::vector<std::string> headers{"apikey: " + config.supabase_anon_key, "Accept: application/json"};
  std::string body;
  Transfer t = http_get(fill_markers(address, s), headers, [&](std::string_view chunk, const auto&) {
    body.append(chunk);
    return body.size() <= (8u << 20);
  });
  Result<std::optional<Release>> found = std::optional<Release>{};
  if (!t.error.empty()) {
    log_error("güncelleme denetimi: " + t.error);
    found = fail(fmt::format("güncelleme sunucusuna ulaşılamadı: {}", t.words));
  } else if (body.size() > (8u << 20)) found = fail("güncelleme bilgisi çok büyük");
  else if (t.status == 204) found = std::optional<Release>{};
  else if (t.status >= 200 && t.status < 300 && is_html_reply(std::nullopt, body)) {
    log_error("güncelleme denetimi: güncelleme bilgisi yerine bir web sayfası geldi");
    found = fail(std::string(kWebPageWords));
  } else if (t.status >= 200 && t.status < 300) found = read_manifest(body, s);
  else found = fail("güncelleme sunucusu " + status_text(static_cast<int>(t.status)) + " yanıtı verdi");
  if (!found) return fail("ağ hatası: " + found.error());

  OJson reply = OJson::object();
  std::optional<PendingUpdate> pending;
  if (const auto& r = *found) {
    reply["date"] = r->date;
    // Whether this build can verify, and so install, the package.
    reply["installable"] = verify_plan(s, r->signature).has_value();
    reply["mandatory"] = r->mandatory;
    reply["notes"] = r->notes;
    reply["update"] = true;
    reply["version"] = r->version;
    pending = PendingUpdate{r->version, r->url, r->signature, r->manifest};
  } else {
    reply["update"] = false;
  }
  state.pending_update.set(std::move(pending));
  return reply;
}

Result<void> install_app_update(AppState& state, AppHandle* events, const UpdaterSettings& s,
                                UpdateInstaller& installer) {
  std::optional<PendingUpdate> pending = state.pending_update.exchange(std::nullopt);
  if (!pending) return fail(no_pending_text());
  auto failed = [](const std::string& why) { return fail("güncelleme kurulamadı: " + why); };
  // The system's own wording of a file error goes to the log; the user reads
  // what could not be written, and that the disk is full when it is.
  auto unwritable = [&](const char* what, const std::error_code& e) {
    log_error(fmt::format("güncelleme: {} yazılamadı: {}", what, system_error_text(e)));
    const bool full = e.category() == std::generic_category() && (e.value() == ENOSPC || e.value() == EDQUOT);
    if (full) return failed(fmt::format("{} diske yazılamadı ({})", what, system_error_text(e)));
    return failed(fmt::format("{} diske yazılamadı", what));
  };

  // Nothing is downloaded that could not be checked afterwards.
  auto plan = verify_plan(s, pending->signature);
  if (!plan) return failed(plan.error());

  std::vector<std::string> headers{"Accept: application/octet-stream"};
  if (state.backend) {
    if (!valid_header_value(state.backend->supabase_anon_key)) return failed("backend anahtarı (apikey) geçersiz");
    headers.insert(headers.begin(), "apikey: " + state.backend->supabase_anon_key);
  }

  PrivateDir dir;
  {
    std::string tmpl = (fs::temp_directory_path() / "tarn-update-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return unwritable("geçici klasör", std::error_code(errno, std::generic_category()));
    dir.path = tmpl;
  }
  const fs::path part = dir.path / "tarn-library-update.part";
  const fs::path package = dir.path / "tarn-library-update";

  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return unwritable("paket", std::error_code(errno, std::generic_category()));
  int write_errno = 0;
  std::uint64_t downloaded = 0;
  Transfer t = http_get(pending->url, headers, [&](std::string_view chunk, const std::optional<std::uint64_t>& total) {
    if (const int e = write_all(fd, chunk)) {
      write_errno = e;
      return false;
    }
    downloaded += chunk.size();
    if (events) {
      OJson p = OJson::object();
      p["downloaded"] = downloaded;
      p["total"] = total ? OJson(*total) : OJson(nullptr);
      (void)emit_event(*events, "update-progress", p);
    }
    return true;
  });
  ::close(fd);
  if (write_errno != 0) return unwritable("paket", std::error_code(write_errno, std::generic_category()));
  if (!t.error.empty()) {
    log_error("güncelleme indirilemedi: " + t.error);
    return failed(fmt::format("paket indirilemedi — {}", t.words));
  }
  if (t.status < 200 || t.status >= 300)
    return failed("paket indirilemedi (" + status_text(static_cast<int>(t.status)) + ")");

  // Nothing runs unless its signature checks out against the built-in key.
  if (auto ok = minisign::verify_file(part, plan->signature, plan->key); !ok) return failed(ok.error());

  std::error_code ec;
  fs::rename(part, package, ec);
  if (ec) return unwritable("paket", ec);
  if (auto started = installer.start(package); !started) {
    log_error("güncelleme başlatılamadı: " + started.error());
    return failed("kurulum programı başlatılamadı");
  }
  dir.keep = true;
  log_info(fmt::format("güncelleme {} kuruluyor", pending->version));
  installer.end_application();
  return {};
}

void register_update_commands(Dispatcher& d) {
  d.attach("app_version", [](CallContext&, const Args&) -> CommandResult { return std::string(kAppVersion); });
  d.attach("check_app_update", [](CallContext& ctx, const Args&) -> CommandResult {
    return check_app_update(ctx.state, builtin_updater_settings());
  });
  d.attach("install_app_update", [](CallContext& ctx, const Args&) -> CommandResult {
    static LinuxUpdateInstaller installer;
    auto done = install_app_update(ctx.state, ctx.handle.get(), builtin_updater_settings(), installer);
    if (!done) return fail(done.error());
    return OJson(nullptr);
  });
}

}  // namespace tarn
