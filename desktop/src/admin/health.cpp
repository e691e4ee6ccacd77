/*
 * Turns the text report of a 3ds Max model check into a list of checks with a status and score,
 * and stores that verdict through the backend for a product or a variant. An import picks and
 * reads a file, parses it, matches its SKU and version against the stored row, builds the verdict,
 * and then builds the call's arguments from it. Because a record call adds history, the ids of
 * matching rows are collected before the send, so that a lost answer can be told from an earlier
 * identical report. The remaining commands page through that history and approve warnings.
 */
#include "admin/health.hpp"

#include "accounts/session.hpp"
#include "admin/admin.hpp"
#include "admin/product_form.hpp"
#include "admin/variants.hpp"
#include "admin/zip_plan.hpp"
#include "backend/backend.hpp"
#include "backend/paged_read.hpp"
#include "backend/write_keys.hpp"
#include "catalog/catalog.hpp"
#include "catalog/catalog_sync.hpp"
#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"
#include "core/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace tarn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "TARN_HEALTH_1";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// One or more decimal digits after at most one '+', within 64 bits.
std::optional<std::uint64_t> unsigned_value(std::string_view v) {
  // Only one sign is dropped, so "+5" gives 5 while "++5" and "-1" fail in the digit loop; an
  // empty text or a lone "+" has no value.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With n at
    // 1844674407370955161 a next digit of 5 still fits and gives UINT64_MAX, while a 6 lowers the
    // bound to 1844674407370955160 and is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// The ASCII letters and digits of the text, lower-cased.
std::string ascii_alnum_lower(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Explicit ranges keep the result independent of the locale; bytes of non-ASCII characters
    // fall outside them and are dropped. "V-Ray 6" becomes "vray6".
    if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

// One finding in the shape the service stores. health_verdict reads the severity text back to
// choose the status, so a blocking check must be spelled exactly "blocker".
OJson check_entry(std::string_view code, std::string message, std::string_view severity) {
  OJson o = OJson::object();  // keys in ascending order
  o["code"] = code;
  o["message"] = std::move(message);
  o["severity"] = severity;
  return o;
}

}  // namespace

Result<MaxHealthReport> parse_max_health_report(std::string_view text) {
  std::vector<std::string_view> lines;
  // The piece after the last newline is pushed too, even when it is empty, so there is at least
  // one line and lines.front() below is valid for an empty text.
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Accepts files with CRLF line ends; just one carriage return is taken off here.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::string first = trim_whitespace(lines.front());
  // A view into `first`, which therefore has to stay alive and unchanged while `head` is used.
  std::string_view head = first;
  while (head.starts_with(kBom)) head.remove_prefix(kBom.size());
  // Tested before the size, so a large file of another kind is reported as not being a report
  // rather than as too big.
  if (text.empty() || head != kHeader) return fail("Tarn Library sağlık raporu değil");
  // The reader passes on up to one byte more than the limit so that this test can fire: 1,048,576
  // bytes pass, 1,048,577 do not.
  if (text.size() > kMaxHealthReportBytes) return fail("Sağlık raporu çok büyük");

  MaxHealthReport r;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::size_t tab = line.find('\t');
    // Lines without a tab are skipped, and so are keys that match no branch below, so a report
    // with additional keys still parses.
    if (tab == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, tab);
    // The value starts after the first tab, so later tabs stay part of it. The key is not trimmed
    // and must match exactly, including its case.
    std::string value = trim_whitespace(line.substr(tab + 1));
    // A repeated key overwrites the earlier value, except for MISSING_TEXTURE, which collects. A
    // count that does not parse leaves its field empty instead of failing the report, and
    // health_verdict decides what an absent count means.
    if (key == "SKU") r.sku = std::move(value);
    else if (key == "MODEL_VERSION") r.model_version = std::move(value);
    else if (key == "MAX_VERSION") r.max_version = std::move(value);
    else if (key == "RENDERER") r.renderer = std::move(value);
    else if (key == "OBJECT_COUNT") r.object_count = unsigned_value(value);
    else if (key == "BITMAP_COUNT") r.bitmap_count = unsigned_value(value);
    else if (key == "MISSING_TEXTURE") {
      // Entries past the hundredth are dropped without an error, which bounds the number of
      // texture warnings one report can produce.
      if (r.missing_textures.size() < kMaxMissingTextures) r.missing_textures.push_back(std::move(value));
    } else if (key == "VALIDATOR_ERROR") r.validator_error = std::move(value);
    else if (key == "LOAD_FAILED") r.load_failed = true;
  }
  // Both are required because the import commands use them to tie the report to the chosen model;
  // everything else in the report may be absent.
  if (r.sku.empty() || r.model_version.empty()) return fail("Raporun SKU veya sürümü eksik");
  return r;
}

Result<std::string> read_health_report_file(const fs::path& path) {
  auto failed = [](int err) { return fail(fmt::format("Rapor okunamadı: {}", system_errno_text(err))); };
  // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer; the file type test
  // below then refuses it. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return failed(errno);
  // Closes the descriptor on every return path. The failure returns build their text from errno
  // before this destructor runs, so close cannot change the reported error.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  // Asks the open descriptor rather than the path, so the type and size belong to the very file
  // that is read, even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return failed(errno);
  // Opening a directory for reading succeeds, so it has to be refused here; it gets its own error
  // text, and pipes, devices and the like get the one for an invalid argument.
  if (!S_ISREG(st.st_mode)) return failed(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  // The metadata bounds what is read: never more than the limit and one
  // byte, however large the file (a large file chosen by mistake).
  const std::size_t want = std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), kMaxHealthReportBytes + 1);
  std::string text(want, '\0');
  std::size_t got = 0;
  // A read may return fewer bytes than asked for, so it repeats until `want` is reached. An
  // interrupted call is retried, and a zero means that the file ended earlier than its size said.
  while (got < want) {
    const ssize_t n = ::read(fd, text.data() + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Cuts off the zero bytes left from the initial fill when the file shrank after its size was
  // taken.
  text.resize(got);
  // A file within the limit must be UTF-8 text; a larger one is refused by
  // the parser by its header or its size.
  if (text.size() <= kMaxHealthReportBytes && !is_valid_utf8(text))
    return fail("Rapor okunamadı: dosya geçerli UTF-8 metni değil");
  return text;
}

// Works in two ways. With model keys the reported name is mapped to a renderer id that must be
// among them, and the brand's setting plays no part; without keys the reported name is compared
// loosely with that setting. An absent or unrecognised renderer still gives a warning when there
// are keys.
std::optional<OJson> check_renderer(const std::vector<std::string>& keys, std::string_view expected,
                                    const std::optional<std::string>& reported) {
  const std::string shown = reported ? *reported : std::string("bilinmiyor");
  if (!keys.empty()) {
    if (reported) {
      const auto id = renderer_from_name(*reported);
      if (id && std::find(keys.begin(), keys.end(), *id) != keys.end()) return std::nullopt;
    }
    std::string labels;
    // Joins the labels for the message: the keys "corona" and "vray" give "Corona / V-Ray". Any
    // key other than "corona" is shown as V-Ray.
    for (const auto& k : keys) labels += (labels.empty() ? "" : " / ") + std::string(k == "corona" ? "Corona" : "V-Ray");
    return check_entry("renderer_mismatch",
                       fmt::format("Ürünün modelleri {} için; raporlanan dosyada algılanan renderer {}", labels, shown),
                       "warning");
  }
  // Together with the loop below this removes a trailing version number: "Corona 12" folds to
  // "corona12" and ends as "corona", so a different release of the same renderer does not warn.
  std::string want = ascii_alnum_lower(expected);
  while (!want.empty() && want.back() >= '0' && want.back() <= '9') want.pop_back();
  // Without a setting there is nothing to compare with. This also covers a brand that
  // expected_renderer did not find, and a setting made up of digits alone.
  if (want.empty()) return std::nullopt;
  const std::string seen = reported ? ascii_alnum_lower(*reported) : std::string();
  // Containment is enough: "V-Ray 6 Update 1" folds to "vray6update1", which contains "vray". An
  // absent renderer leaves `seen` empty, which cannot contain the non-empty `want`, so it warns.
  if (seen.find(want) != std::string::npos) return std::nullopt;
  return check_entry("renderer_mismatch", fmt::format("Beklenen renderer {}, modelde algılanan {}", want, shown),
                     "warning");
}

HealthVerdict health_verdict(const MaxHealthReport& r, const std::vector<std::string>& keys, std::string_view expected) {
  HealthVerdict v;
  if (r.load_failed) v.checks.push_back(check_entry("load_failed", "Model 3ds Max içinde açılamadı", "blocker"));
  if (r.validator_error) v.checks.push_back(check_entry("validator_error", *r.validator_error, "blocker"));
  // An absent or unreadable object count blocks just as zero does, because the scene's content is
  // then unconfirmed. The bitmap count below is treated more leniently: only a reported zero
  // warns, and an absent one adds nothing.
  if (!r.object_count || *r.object_count == 0)
    v.checks.push_back(check_entry("scene_empty", "Sahnede nesne bulunamadı veya sayı alınamadı", "blocker"));
  for (const auto& t : r.missing_textures)
    v.checks.push_back(check_entry("texture_missing", fmt::format("Doku bulunamadı: {}", t), "warning"));
  if (r.bitmap_count && *r.bitmap_count == 0)
    v.checks.push_back(check_entry("bitmap_none", "Bitmap doku bulunamadı", "warning"));
  if (auto mismatch = check_renderer(keys, expected, r.renderer)) v.checks.push_back(std::move(*mismatch));
  bool blocker = false;
  for (const auto& c : v.checks) blocker = blocker || c["severity"] == "blocker";
  // One blocker outweighs any number of warnings. The score follows from the status and not from
  // how many checks there are: one missing texture and fifty both give 70.
  if (blocker) v.status = "blocked", v.score = 0;
  else if (!v.checks.empty()) v.status = "warning", v.score = 70;
  else v.status = "healthy", v.score = 100;
  return v;
}

namespace {

// The renderer setting of the signed-in user's brand with this slug; empty
// when the brand is not in the list.
std::string expected_renderer(AppState& state, const std::string& slug) {
  // The renderer text is returned by value, so nothing refers to the shared brand list once `with`
  // has returned.
  return state.brands.with([&](const std::vector<Brand>& brands) {
    for (const auto& b : brands)
      if (b.slug == slug) return b.renderer;
    return std::string();
  });
}

// Opens the report dialog; the chosen file's text, none when cancelled.
Result<std::optional<std::string>> choose_report(CallContext& ctx, std::string title) {
  // Without an app handle no dialog can be shown, and the result is the same as a cancelled one:
  // success with no text. Callers must tell that apart from a failed read.
  if (!ctx.handle) return std::optional<std::string>();
  auto chosen =
      ctx.handle->dialogs().run({DialogRequest::Kind::PickFile, std::move(title), {{"Tarn sağlık raporu", {"txt"}}}, {}});
  if (!chosen || chosen->empty()) return std::optional<std::string>();
  auto text = read_health_report_file(chosen->front());
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

// The arguments are built in two halves because the keys must stay in ascending order: the product
// import has to put p_product_id between p_model_version and p_renderer. Absent optional values
// are sent as null, not left out.
OJson record_body(const HealthVerdict& v, const MaxHealthReport& r, const std::string& model_version) {
  OJson body = OJson::object();  // keys in ascending order
  body["p_checks"] = v.checks;
  body["p_max_version"] = r.max_version ? OJson(*r.max_version) : OJson(nullptr);
  body["p_model_version"] = model_version;
  return body;
}

// Must run after record_body and, for a product, after p_product_id is set. The variant import
// adds p_variant_id after it, since that key sorts last.
void finish_record_body(OJson& body, const HealthVerdict& v, const MaxHealthReport& r) {
  body["p_renderer"] = r.renderer ? OJson(*r.renderer) : OJson(nullptr);
  body["p_score"] = v.score;
  body["p_status"] = v.status;
}

// The history row a report's record makes, as the procedures' arguments
// (record_body) give it.
OJson report_history_row(const OJson& body) {
  // Needs a body that both halves have filled, as it reads keys from each. Product and variant ids
  // are left out because the history query selects by product and compares just these columns.
  return OJson{{"checks", body["p_checks"]},
               {"max_version", body["p_max_version"]},
               {"model_version", body["p_model_version"]},
               {"renderer_detected", body["p_renderer"]},
               {"score", body["p_score"]},
               {"status", body["p_status"]}};
}

// Moves the match out of `rows`, leaving that element emptied, so the same list should not be
// searched again for it.
std::optional<AdminProductRow> row_with_id(std::vector<AdminProductRow>& rows, const std::string& id) {
  for (auto& r : rows)
    if (r.id == id) return std::move(r);
  return std::nullopt;
}

}  // namespace

namespace {

// The rows a lost answer's look may take, the newest first.
Result<std::vector<OJson>> health_checks_made_since(const BackendConfig& config, std::string_view access_token,
                                                    const std::string& product_id, const OJson& wanted,
                                                    const std::string& since_stamp, std::string_view not_validator) {
  // Every row made since, page after page: a row left unread could be the
  // one the lost answer made.
  const std::string path = fmt::format("product_health_checks?product_id={}&checked_at={}&order={}",
                                       form_encode("eq." + product_id), form_encode("gte." + since_stamp),
                                       form_encode("checked_at.desc,id.asc"));
  // Ordering by id after the time gives rows with an equal checked_at a fixed place, so that none
  // is skipped or repeated between pages.
  auto read = read_all_rows(postgrest_request("GET", config, access_token, path),
                            {.refused =
                                 [](const HttpResponse& r) {
                                   return variant_call_error("Sağlık geçmişi alınamadı", r.status, r.body);
                                 },
                             .label = "sağlık geçmişi", .page_size = std::nullopt});
  if (!read) return fail(read.error());
  const OJson& rows = *read;
  std::vector<OJson> out;
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    // A row without a validator version reads as null, differs from the given text and stays in.
    // Both imports pass kStaticValidatorVersion, so rows of that validator cannot be taken for an
    // imported report.
    if (!not_validator.empty() && row.value("validator_version", OJson()) == not_validator) continue;
    bool same = true;
    // All wanted columns must agree, while columns that are not wanted, such as id or checked_at,
    // have no influence on the match.
    for (const auto& [column, value] : wanted.items()) {
      const auto it = row.find(column);
      same = same && to_generic(it == row.end() ? OJson() : *it) == to_generic(value);
    }
    if (same) out.push_back(row);
  }
  return out;
}

std::string row_id(const OJson& row) {
  // A missing id, or one that is not text, becomes the empty string. If such a row was there
  // before, any later row without an id counts as known too.
  const auto it = row.find("id");
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Result<std::optional<OJson>> health_check_made_since(const BackendConfig& config, std::string_view access_token,
                                                     const std::string& product_id, const OJson& wanted,
                                                     const std::string& since_stamp, const std::set<std::string>& there_before,
                                                     std::string_view not_validator) {
  auto rows = health_checks_made_since(config, access_token, product_id, wanted, since_stamp, not_validator);
  if (!rows) return fail(rows.error());
  // Rows come newest first, so the first unknown id is the latest matching row. A match whose id
  // was known before the send belongs to an earlier record of the same report.
  for (auto& row : *rows)
    if (!there_before.contains(row_id(row))) return std::optional<OJson>(std::move(row));
  return std::optional<OJson>();
}

Result<std::set<std::string>> health_checks_there_before(AppState& state, PendingWrite& write,
                                                         const BackendConfig& config, std::string_view access_token,
                                                         const std::string& product_id, const OJson& wanted,
                                                         std::string_view not_validator) {
  return rows_there_before(state, write, [&]() -> Result<std::vector<std::string>> {
    // Uses the same filter and start time as the later look, so the two id sets are comparable. A
    // failed read is passed on, as an incomplete set could make an old row look new.
    auto rows = health_checks_made_since(config, access_token, product_id, wanted, made_since_stamp(state, write),
                                         not_validator);
    if (!rows) return fail(rows.error());
    std::vector<std::string> ids;
    for (const auto& row : *rows) ids.push_back(row_id(row));
    return ids;
  });
}

void register_health_admin_commands(Dispatcher& d) {
  d.attach("admin_import_max_health", [](CallContext& ctx, const Args& args) -> CommandResult {
    if (auto admin = require_admin(ctx.state); !admin) return fail(admin.error());
    const std::string slug = args.text("brand");
    const std::string product_id = args.text("productId");
    auto brand_id = brand_id_by_slug(ctx.state, slug);
    if (!brand_id) return fail(brand_id.error());
    const std::string expected = expected_renderer(ctx.state, slug);
    auto text = choose_report(ctx, "3ds Max sağlık raporu seç");
    if (!text) return fail(text.error());
    // Cancelling is not an error: the product import answers null here, while the variant import
    // answers false.
    if (!*text) return OJson(nullptr);
    auto config = require_backend_config(ctx.state);
    if (!config) return fail(config.error());
    auto session = ensure_fresh_session(ctx.state);
    if (!session) return fail(session.error());
    auto report = parse_max_health_report(**text);
    if (!report) return fail(report.error());
    auto rows = admin_fetch_products(*config, session->access_token, *brand_id);
    if (!rows) return fail(rows.error());
    auto row = row_with_id(*rows, product_id);
    if (!row) return fail("Ürün bu markada bulunamadı");
    // Requires an exact match of both, so a report made for an earlier model version cannot set
    // the health of the current one.
    if (row->sku != report->sku || row->version != report->model_version)
      return fail("Raporun SKU veya sürümü seçilen ürünle eşleşmiyor");
    std::vector<std::string> keys;
    // The keys are the renderer ids of the stored models. A product without models leaves the list
    // empty, which makes check_renderer use the brand's setting.
    for (const auto& [k, _] : row->models) keys.push_back(k);
    const HealthVerdict verdict = health_verdict(*report, keys, expected);
    OJson body = record_body(verdict, *report, report->model_version);
    // Placed between the two halves to keep the ascending key order.
    body["p_product_id"] = product_id;
    finish_record_body(body, verdict, *report);
    // Each report adds a row to the product's health history: a report whose
    // answer was lost (also the user's import of it before, whose outcome
    // was not known) is looked for there among the rows checked since its
    // first send began, and sent again only when it is not there.
    auto pending = begin_pending_write(ctx.state, session->user_id, "admin_import_max_health", body);
    if (!pending) return fail(pending.error());
    const OJson wanted = report_history_row(body);
    auto before = health_checks_there_before(ctx.state, *pending, *config, session->access_token, product_id, wanted,
                                             kStaticValidatorVersion);
    // Without the ids from before, a lost answer could not be settled reliably, so the import
    // stops here and closes the pending write.
    if (!before) {
      settle_pending_write(ctx.state, *pending);  // nothing was sent
      return fail(fmt::format("Max raporu kaydedilemedi: {}", before.error()));
    }
    auto sent = send_create_settled(
        ctx.state, *pending, rpc_request(*config, session->access_token, "record_product_max_health", body),
        [&] {
          return health_check_made_since(*config, session->access_token, product_id, wanted, made_since_stamp(ctx.state, *pending), *before,
                                         kStaticValidatorVersion);
        },
        "Max raporu");
    // Neither success nor failure can be claimed here, so the text tells the user where to look
    // instead of saying that the save failed.
    if (sent.unknown())
      return fail(outcome_unknown_text("Max raporunun kaydının", "rapor kaydedilmiş",
                                       "Ürünün sağlık geçmişinden bakabilirsiniz"));
    // When there is no answer and the outcome is not unknown, the flow goes on as after a success.
    // An answer that is present is checked for a transport error first and then for its HTTP
    // status.
    if (sent.answer) {
      auto& res = *sent.answer;
      if (!res) return fail(res.error());
      if (!res->success()) return fail(variant_call_error("Max raporu kaydedilemedi", res->status, res->body));
    }
    // Reads the products again so that the console receives the row as it stands after the record.
    // A failure from here on does not mean that the report was not stored.
    auto again = admin_fetch_products(*config, session->access_token, *brand_id);
    if (!again) return fail(again.error());
    auto fresh = row_with_id(*again, product_id);
    if (!fresh) return fail("Ürün rapordan sonra alınamadı");
    return admin_product_row_json(*fresh);
  });

  d.attach("admin_variant_import_max_health", [](CallContext& ctx, const Args& args) -> CommandResult {
    if (auto admin = require_admin(ctx.state); !admin) return fail(admin.error());
    const std::string slug = args.text("brand");
    const std::string product_id = args.text("productId");
    const std::string variant_id = args.text("variantId");
    auto brand_id = brand_id_by_slug(ctx.state, slug);
    if (!brand_id) return fail(brand_id.error());
    const std::string expected = expected_renderer(ctx.state, slug);
    auto config = require_backend_config(ctx.state);
    if (!config) return fail(config.error());
    auto session = ensure_fresh_session(ctx.state);
    if (!session) return fail(session.error());
    auto rows = admin_fetch_products(*config, session->access_token, *brand_id);
    if (!rows) return fail(rows.error());
    auto row = row_with_id(*rows, product_id);
    // Checked before the dialog opens, so a product of another brand is refused without asking for
    // a file.
    if (!row) return fail("Ürün seçilen markaya ait değil");
    auto text = choose_report(ctx, "Varyant 3ds Max sağlık raporunu seç");
    if (!text) return fail(text.error());
    if (!*text) return OJson(false);
    auto report = parse_max_health_report(**text);
    if (!report) return fail(report.error());
    auto setup = admin_fetch_variant_setup(*config, session->access_token, product_id);
    if (!setup) return fail(setup.error());
    auto variant = find_setup_variant(*setup, variant_id);
    if (!variant) return fail(variant.error());
    // A missing or null version means the variant has no model of its own, and so nothing a report
    // could be matched with.
    const auto mv = variant->find("model_version");
    if (mv == variant->end() || !mv->is_string()) return fail("Varyanta ayrı model yüklenmemiş");
    const std::string model_version = mv->get<std::string>();
    // The SKU comes from the product and the version from the variant, so a variant's report must
    // carry the product's SKU with the variant's model version.
    if (report->sku != row->sku || report->model_version != model_version)
      return fail("Raporun SKU veya model sürümü seçilen varyantla eşleşmiyor");
    std::vector<std::string> keys;
    if (const auto m = variant->find("models"); m != variant->end() && m->is_object()) {
      for (const auto& [k, _] : m->items()) keys.push_back(k);
      // check_renderer expects ascending ids, and the order of a JSON object's members does not
      // promise that; sorting keeps the labels in its message in a fixed order.
      std::sort(keys.begin(), keys.end());
    }
    const HealthVerdict verdict = health_verdict(*report, keys, expected);
    OJson body = record_body(verdict, *report, model_version);
    finish_record_body(body, verdict, *report);
    body["p_variant_id"] = variant_id;
    // The report sets the variant's health state; where the service keeps a
    // row of the product's history for it, a report whose answer was lost
    // is found there before it is sent again.
    auto pending = begin_pending_write(ctx.state, session->user_id, "admin_variant_import_max_health", body);
    if (!pending) return fail(pending.error());
    const OJson wanted = report_history_row(body);
    // Looks in the history of the product, not of the variant, which is why the product id is
    // needed here although the call itself sends only the variant's.
    auto before = health_checks_there_before(ctx.state, *pending, *config, session->access_token, product_id, wanted,
                                             kStaticValidatorVersion);
    if (!before) {
      settle_pending_write(ctx.state, *pending);  // nothing was sent
      return fail(fmt::format("Varyant raporu kaydedilemedi: {}", before.error()));
    }
    auto sent = send_create_settled(
        ctx.state, *pending, rpc_request(*config, session->access_token, "record_variant_max_health", body),
        [&] {
          return health_check_made_since(*config, session->access_token, product_id, wanted, made_since_stamp(ctx.state, *pending), *before,
                                         kStaticValidatorVersion);
        },
        "varyant Max raporu");
    if (sent.unknown())
      return fail(outcome_unknown_text("Varyant raporunun kaydının", "rapor kaydedilmiş",
                                       "Ürünün panelini yeniden açarak bakabilirsiniz"));
    if (sent.answer) {
      auto& res = *sent.answer;
      if (!res) return fail(res.error());
      if (!res->success()) return fail(variant_call_error("Varyant raporu kaydedilemedi", res->status, res->body));
    }
    // What was recorded, so the console can show the new state and its
    // findings at once (the variant's row carries no findings of its own).
    OJson recorded = OJson::object();
    recorded["status"] = verdict.status;
    recorded["score"] = verdict.score;
    recorded["checks"] = verdict.checks;
    return recorded;
  });

  d.attach("admin_health_history", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto g = admin_guards(ctx.state);
    if (!g) return fail(g.error());
    const std::string path = fmt::format("product_health_checks?product_id={}&order={}&limit={}",
                                         form_encode("eq." + args.text("productId")), form_encode("checked_at.desc"),
                                         kHealthHistoryLimit);
    // The service's count comes with the newest rows, so that the panel can
    // say how many older checks it leaves out.
    auto res = with_exact_count(postgrest_request("GET", g->first, g->second.access_token, path)).send_raw();
    if (!res) return fail(res.error());
    if (!res->success()) return fail(variant_call_error("Sağlık geçmişi alınamadı", res->status, res->body));
    // Parsing with exceptions turned off gives a discarded value for malformed JSON, which the
    // next line turns into an ordinary failure.
    OJson value = OJson::parse(res->body, nullptr, false);
    if (value.is_discarded()) return fail(unreadable_answer("sağlık geçmişi", "JSON değil"));
    auto rows = record::decode<std::vector<HealthCheckRow>>(value);
    if (!rows) return fail(unreadable_answer("sağlık geçmişi", rows.error()));
    // Without the flag the answer is the bare array of rows; callers that pass it get an object
    // instead, so the two shapes must not be mixed up.
    if (!args.opt_boolean("withTotal").value_or(false)) return record::encode(*rows);
    // {"entries", "total"}: the total is the service's count, or null when it
    // sent none.
    OJson answer = OJson::object();
    answer["entries"] = record::encode(*rows);
    // With 45 stored checks the entries hold the newest 30 and the total is 45, which leaves 15
    // older ones to mention.
    const auto total = counted_total(*res);
    answer["total"] = total ? OJson(*total) : OJson(nullptr);
    return answer;
  });

  d.attach("admin_approve_health_warning", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto g = admin_guards(ctx.state);
    if (!g) return fail(g.error());
    OJson body = OJson::object();
    body["p_product_id"] = args.text("productId");
    // Only the product's id is sent; a success carries no data back, so the command answers null.
    if (auto sent = post_change(rpc_request(g->first, g->second.access_token, "approve_product_health_warning", body), "Uyarı onaylanamadı", "Uyarı onayının", "uyarı onaylanmış"); !sent)
      return fail(sent.error());
    return OJson(nullptr);
  });

  d.attach("admin_variant_approve_health", [](CallContext& ctx, const Args& args) -> CommandResult {
    auto g = admin_guards(ctx.state);
    if (!g) return fail(g.error());
    OJson body = OJson::object();
    body["p_variant_id"] = args.text("variantId");
    // Same flow as the product's approval, but with the variant's id and its own procedure.
    if (auto sent = post_change(rpc_request(g->first, g->second.access_token, "approve_variant_health_warning", body), "Uyarı onaylanamadı", "Uyarı onayının", "uyarı onaylanmış"); !sent)
      return fail(sent.error());
    return OJson(nullptr);
  });
}

}  // namespace tarn
