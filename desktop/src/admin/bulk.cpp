/*
 * Turns a folder of product ZIPs, with an optional manifest.json beside them, into a report of one
 * row per package or faulty manifest line, and writes a fill-in manifest for such a folder. A scan
 * lists the ZIPs, reads the manifest through ManifestReader, pairs entries with packages by
 * normalized name, and lets scan_zip judge each package from its directory and picture headers,
 * without unpacking it to disk. judge_row sets a row's status from its problems and missing
 * fields, so it runs after the problems are collected. The admin_bulk_scan command then asks the
 * backend which SKUs exist and judges those rows again on the stored product. A form stays on a
 * row only while the row has no problem.
 */
#include "admin/bulk.hpp"

#include "accounts/session.hpp"
#include "admin/zip_import.hpp"
#include "platform/file_choice.hpp"
#include "backend/backend.hpp"
#include "backend/paged_read.hpp"
#include "catalog/catalog.hpp"
#include "catalog/catalog_sync.hpp"
#include "core/bounds.hpp"
#include "core/data_files.hpp"
#include "core/dispatcher.hpp"
#include "core/paths.hpp"
#include "core/record.hpp"
#include "core/unicode_text.hpp"
#include "exports/image.hpp"
#include "plugins/zip_archive.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <functional>
#include <iterator>
#include <span>
#include <set>

namespace tarn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kManifestName = "manifest.json";
constexpr std::size_t kMaxManifestBytes = 16 * 1024 * 1024;
// The number of SKUs asked for in one request, as they all stand in the query of its address: 250
// SKUs go out as 100, 100 and 50.
constexpr std::size_t kExistingChunk = 100;
// These two texts also serve as marks: judge_row finds its own earlier warnings by comparing with
// them, so a warning worded elsewhere would not be replaced.
constexpr std::string_view kNoCollectionWarning = "koleksiyonsuz yüklenecek";
constexpr std::string_view kNoPolygonWarning = "poligon sayısı yok";

// Makes a missing value and one of white space alone the same thing, so that callers need a single
// test for "not given".
std::optional<std::string> trimmed_non_blank(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string t = trim_whitespace(*value);
  if (t.empty()) return std::nullopt;
  return t;
}

// Letter case is ignored, so "A.ZIP" counts as a package too.
bool has_zip_extension(const fs::path& path) {
  const std::string ext = path.extension().string();
  return ascii_lower(ext) == ".zip";
}

// Cuts at either kind of slash, as names may come from Windows tools: "a\b/c.max" gives "c.max". A
// name that ends in a slash gives an empty text, which callers test for.
std::string last_component(std::string_view name) {
  const auto cut = name.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

// ---- manifest reader --------------------------------------------------------

// Reads the manifest event by event. A fault of the file as a whole (bad
// JSON, an undeclared key at the top, `products` that is no list) stops the
// reading where it stands; a fault inside one product (a value of the wrong
// type, an undeclared or repeated key, no `zip`) is noted on that product,
// its value skipped, and the reading goes on.
class ManifestReader {
 public:
  // Both arguments are kept by reference and must outlive the reader; `consumed` is the counter
  // that CountingIterator moves while the parse runs.
  ManifestReader(Manifest& out, const std::size_t& consumed) : out_(out), consumed_(consumed) {}

  bool null() { return value(Kind::Null, "null"); }
  bool boolean(bool v) { return value(Kind::Bool, v ? "true" : "false"); }
  bool number_integer(std::int64_t v) { return number(static_cast<double>(v), v, fmt::format("{}", v)); }
  bool number_unsigned(std::uint64_t v) {
    // A number above the signed range has no whole value to offer: it still serves as a measure in
    // cm, but poly_count refuses it.
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return number(static_cast<double>(v), std::nullopt, fmt::format("{}", v));
    return number(static_cast<double>(v), static_cast<std::int64_t>(v), fmt::format("{}", v));
  }
  // A number written with a fraction or exponent comes here and counts as not whole, so 1200.0 is
  // refused for poly_count although its value is integral.
  bool number_float(double v, const std::string& text) { return number(v, std::nullopt, text); }
  bool string(std::string& v) {
    // The text waits in text_ until value() moves it to its field. The description for a problem
    // text is made before that move, and a text of more than 40 characters is shortened for it.
    text_ = std::move(v);
    const std::string shown = code_point_count(text_) > 40 ? truncate_utf8(text_, 120) + "…" : text_;
    return value(Kind::Text, "\"" + shown + "\"");
  }
  // Part of the interface the JSON library asks for; JSON text has no binary values, so the parse
  // of a manifest does not come here.
  bool binary(Json::binary_t&) { return fail_here("JSON yazımı bozuk"); }

  bool start_object(std::size_t) {
    // Inside a left-out value only the depth is counted, so that its own keys and values cannot be
    // taken for those of the product around it.
    if (skipping()) return ++skip_depth_, true;
    if (skip_value_) return skip_container();
    if (stack_.empty()) {
      push(Ctx::Top);
      return true;
    }
    const Ctx ctx = stack_.back().ctx;
    if (ctx == Ctx::Products) {
      // The product is added before its frame is pushed: all handlers below reach the open product
      // as products.back().
      out_.products.emplace_back();
      push(Ctx::Entry);
      return true;
    }
    if (ctx == Ctx::Entry && key_ == "models") {
      // An empty object still sets `models`, to an empty map; scan_zip treats that like a missing
      // field.
      out_.products.back().form.models.emplace();
      push(Ctx::Models);
      return true;
    }
    return container_mismatch("nesne");
  }
  // Judges a product as it closes, when all its keys are known. A `zip` of the wrong type was seen
  // and has its own problem already, so it is not reported as missing as well.
  bool end_object() {
    if (skipping()) return --skip_depth_, true;
    if (stack_.back().ctx == Ctx::Entry && !stack_.back().seen.contains("zip"))
      out_.products.back().problems.push_back("zip alanı yok — ürünün ZIP adını yazın");
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (skipping()) return ++skip_depth_, true;
    if (skip_value_) return skip_container();
    if (stack_.empty()) return container_mismatch("liste");
    const Ctx ctx = stack_.back().ctx;
    if (ctx == Ctx::Top && key_ == "products") {
      push(Ctx::Products);
      return true;
    }
    if (ctx == Ctx::Entry) {
      // The frame keeps a pointer into the open product. It stays good because no product is added
      // before this list has closed; adding one could move them all.
      if (auto* list = text_list(out_.products.back(), key_)) {
        list->emplace();
        push(Ctx::TextList, list);
        return true;
      }
    }
    return container_mismatch("liste");
  }
  bool end_array() {
    if (skipping()) return --skip_depth_, true;
    stack_.pop_back();
    return true;
  }
  // Decides by the key alone whether the value after it is wanted. An unknown or repeated key ends
  // the reading at the top level, but inside a product it costs just that value, so the first
  // value of a repeated key stands.
  bool key(std::string& k) {
    if (skipping()) return true;
    Frame& f = stack_.back();
    skip_value_ = false;
    if (f.ctx == Ctx::Models) {
      // Keys under `models` are file names, so any text is accepted and repeats are not noted: the
      // last value for a name stands.
      key_ = std::move(k);
      return true;
    }
    if (f.ctx == Ctx::Top && k != "brand" && k != "products")
      return fail_here(fmt::format("bilinmeyen alan \"{}\" — en üstte yalnızca brand ve products yazılabilir", k));
    if (f.ctx == Ctx::Top && !f.seen.insert(k).second) return fail_here(fmt::format("{} iki kez yazılmış", k));
    if (f.ctx == Ctx::Entry) {
      std::vector<std::string>& problems = out_.products.back().problems;
      if (!is_entry_key(k)) {
        // The problem is noted once here; the flag makes the next value pass unread, whether it is
        // a single value or a whole object or list.
        problems.push_back(fmt::format("bilinmeyen alan \"{}\"", k));
        skip_value_ = true;
      } else if (!f.seen.insert(k).second) {
        problems.push_back(fmt::format("{} alanı iki kez yazılmış", k));
        skip_value_ = true;
      }
    }
    key_ = std::move(k);
    return true;
  }
  // The position the JSON library reports counts the bytes read, as consumed_ does, so error() can
  // treat both kinds of fault alike.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    at_ = position;
    error_ = "JSON yazımı bozuk";
    return false;
  }

  // Turns a count of bytes taken into the offset of the last one. For {"brnd" the key is refused
  // after 7 bytes, which gives offset 6, its closing quote.
  ManifestError error() const { return {at_ == 0 ? 0 : at_ - 1, error_}; }

 private:
  // Where the reader stands. The way down is Top, Products, Entry, and from there Models or
  // TextList; a container that fits none of these gets no frame and is skipped.
  enum class Ctx { Top, Products, Entry, Models, TextList };
  enum class Kind { Null, Bool, Number, Text };
  struct Frame {
    Ctx ctx = Ctx::Top;
    // The keys met so far in this object, to find repeats at the top and in a product, and to tell
    // at a product's end whether `zip` was written.
    std::set<std::string> seen;
    // The list that a TextList frame fills; null in the other frames.
    std::optional<std::vector<std::string>>* list = nullptr;
    std::string key;  // the entry key a list belongs to
  };

  // The keys a product may have. A new key needs a place here and also in text_list, text_field or
  // number_field, or a case of its own as zip, models and poly_count have; otherwise its value is
  // refused as misplaced.
  static constexpr std::string_view kEntryKeys[] = {"zip",       "sku",    "name",      "collection", "category", "subcategory",
                                                    "w_cm",      "d_cm",   "h_cm",      "materials",  "colors",   "tags",
                                                    "poly_count", "version", "models",   "images",     "note"};
  static bool is_entry_key(std::string_view k) { return std::ranges::find(kEntryKeys, k) != std::end(kEntryKeys); }
  static std::optional<std::vector<std::string>>* text_list(ManifestEntry& e, std::string_view k) {
    if (k == "materials") return &e.form.materials;
    if (k == "colors") return &e.form.colors;
    if (k == "tags") return &e.form.tags;
    if (k == "images") return &e.form.images;
    return nullptr;
  }
  // `zip` is left out on purpose of this table: value() handles it apart, because it refuses null
  // and must set zip_given.
  static std::optional<std::string>* text_field(ManifestEntry& e, std::string_view k) {
    if (k == "sku") return &e.sku;
    if (k == "name") return &e.form.name;
    if (k == "collection") return &e.form.collection;
    if (k == "category") return &e.form.category;
    if (k == "subcategory") return &e.form.subcategory;
    if (k == "version") return &e.form.version;
    if (k == "note") return &e.note;
    return nullptr;
  }
  static std::optional<double>* number_field(ManifestEntry& e, std::string_view k) {
    if (k == "w_cm") return &e.form.w_cm;
    if (k == "d_cm") return &e.form.d_cm;
    if (k == "h_cm") return &e.form.h_cm;
    return nullptr;
  }
  // What an entry key takes, for the problem text.
  static const char* expected(std::string_view k) {
    if (k == "w_cm" || k == "d_cm" || k == "h_cm") return "sayı (cm)";
    if (k == "models") return "nesne (.max dosyası → renderer)";
    if (k == "materials" || k == "colors" || k == "tags" || k == "images") return "metin listesi";
    return "metin";
  }

  // Takes key_ along, so that a problem inside a list can name the field the list belongs to.
  void push(Ctx ctx, std::optional<std::vector<std::string>>* list = nullptr) {
    Frame f;
    f.ctx = ctx;
    f.list = list;
    f.key = key_;
    stack_.push_back(std::move(f));
  }

  bool skipping() const { return skip_depth_ > 0; }
  std::size_t here() const { return consumed_; }
  // Ends the whole reading: a handler that returns false makes the JSON library stop, and the
  // position is taken at once, while the counter still stands at the fault.
  bool fail_here(std::string message) {
    at_ = here();
    error_ = std::move(message);
    return false;
  }

  // A value that does not fit where it stands: a fault of the whole file
  // outside the products, a problem of the product inside one (the value
  // is then left out). `container` says whether the value is an object or a
  // list whose insides are to be skipped.
  bool misplaced(const std::string& got, bool container) {
    // Without a frame the value is the document itself, which has to be an object.
    if (stack_.empty()) return fail_here("en dışta bir nesne olmalı ({\"brand\": …, \"products\": […]})");
    const Frame& f = stack_.back();
    std::string problem;
    switch (f.ctx) {
      case Ctx::Top:
        return fail_here(key_ == "brand" ? fmt::format("brand metin olmalı ({} yazılmış)", got)
                                         : fmt::format("products liste olmalı ({} yazılmış)", got));
      case Ctx::Products:
        // An element that is no object still takes a place in the list, so the numbers given to
        // later products ("manifest.json #3") match their places in the file.
        out_.products.emplace_back();
        out_.products.back().problems.push_back(fmt::format("ürün bir nesne olmalı ({} yazılmış)", got));
        break;
      case Ctx::Entry:
        out_.products.back().problems.push_back(
            key_ == "poly_count" ? fmt::format("{} ({} yazılmış)", poly_count_range_text(), got)
                                 : fmt::format("{}: {} olmalı ({} yazılmış)", key_, expected(key_), got));
        break;
      case Ctx::Models:
        out_.products.back().problems.push_back(fmt::format("models: {} için renderer adı metin olmalı ({} yazılmış)", key_, got));
        break;
      case Ctx::TextList:
        out_.products.back().problems.push_back(fmt::format("{}: yalnızca metin içermeli ({} yazılmış)", f.key, got));
        break;
    }
    // The opening bracket has been read already, so the depth starts at 1 and the matching end
    // brings it back to 0. For "sku": {"a": [1]} it goes 1, 2, 1, 0.
    if (container) skip_depth_ = 1;
    return true;
  }
  bool container_mismatch(std::string_view got) { return misplaced(std::string(got), true); }
  // The refused key's mark is cleared here and the depth takes over, so that the next key of the
  // product is read normally.
  bool skip_container() {
    skip_value_ = false;
    skip_depth_ = 1;
    return true;
  }

  // `v` serves the measures, `whole` serves poly_count, and `described` is the number as shown in
  // a problem text.
  bool number(double v, std::optional<std::int64_t> whole, const std::string& described) {
    if (skipping()) return true;
    if (skip_value_) return skip_value_ = false, true;
    if (!stack_.empty() && stack_.back().ctx == Ctx::Entry) {
      ManifestEntry& e = out_.products.back();
      if (auto* field = number_field(e, key_)) {
        *field = v;
        return true;
      }
      // Any whole number that fits is stored, a negative one included; its range is not judged by
      // the reader.
      if (key_ == "poly_count" && whole) {
        e.form.poly_count = *whole;
        return true;
      }
    }
    return misplaced(described, false);
  }

  // Places nulls, booleans and texts. For a text the content is still in text_; `described` is
  // meant for problem texts alone.
  bool value(Kind kind, const std::string& described) {
    if (skipping()) return true;
    if (skip_value_) return skip_value_ = false, true;
    if (stack_.empty()) return misplaced(described, false);
    Frame& f = stack_.back();
    switch (f.ctx) {
      case Ctx::Top:
        // A null brand or products list reads like one that was not written.
        if (kind == Kind::Null) return true;
        if (key_ == "brand" && kind == Kind::Text) {
          out_.brand = std::move(text_);
          return true;
        }
        return misplaced(described, false);
      case Ctx::Products: return misplaced(described, false);
      case Ctx::Models:
        if (kind != Kind::Text) return misplaced(described, false);
        (*out_.products.back().form.models)[key_] = std::move(text_);
        return true;
      case Ctx::TextList:
        if (kind != Kind::Text) return misplaced(described, false);
        (*f.list)->push_back(std::move(text_));
        return true;
      case Ctx::Entry: {
        ManifestEntry& e = out_.products.back();
        if (key_ == "zip") {
          if (kind != Kind::Text) return misplaced(described, false);
          e.zip = std::move(text_);
          // Set by a text alone. Products without it are not paired with any package and get a row
          // named by their place in the file.
          e.zip_given = true;
          return true;
        }
        if (kind == Kind::Null) return true;  // every other key takes null as absent
        if (kind == Kind::Text)
          if (auto* field = text_field(e, key_)) {
            *field = std::move(text_);
            return true;
          }
        return misplaced(described, false);
      }
    }
    return misplaced(described, false);
  }

  Manifest& out_;
  const std::size_t& consumed_;
  // The open containers, outermost first; empty before the document's outer object and after its
  // end. Skipped containers are counted in skip_depth_ instead.
  std::vector<Frame> stack_;
  // The key last read, which names the field for the value that follows.
  std::string key_;
  std::string text_;
  std::string error_;
  // How many bytes had been taken when the reading failed, not an offset; error() converts it.
  std::size_t at_ = 0;
  std::size_t skip_depth_ = 0;  // inside a value being left out
  bool skip_value_ = false;     // the next value is left out (its key was refused)
};

// An input iterator over the text that tells the reader how many bytes the
// JSON reader has taken so far.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  // The start of the text, against which the bytes taken are counted.
  const char* base = nullptr;
  std::size_t* consumed = nullptr;

  reference operator*() const { return *at; }
  // The counter lives outside the iterator, so copies the JSON library makes still report to the
  // one place the reader looks at.
  CountingIterator& operator++() {
    ++at;
    *consumed = static_cast<std::size_t>(at - base);
    return *this;
  }
  CountingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  // The place alone is compared, which is how the end iterator is recognised.
  bool operator==(const CountingIterator& o) const { return at == o.at; }
};

}  // namespace

// Succeeds also when single products are faulty: their problems travel in the entries, and just a
// fault of the file as a whole gives the error. The counter is made before the reader and the
// iterators, which all refer to it.
std::expected<Manifest, ManifestError> parse_manifest(std::string_view text) {
  Manifest manifest;
  std::size_t consumed = 0;
  ManifestReader reader(manifest, consumed);
  CountingIterator first{text.data(), text.data(), &consumed};
  CountingIterator last{text.data() + text.size(), text.data(), &consumed};
  if (!Json::sax_parse(first, last, &reader)) return std::unexpected(reader.error());
  return manifest;
}

std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.empty() ? 0 : text.size() - 1);
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i)
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  // The column counts characters up to and including the one at `offset`.
  return {line, code_point_count(text.substr(line_start, offset - line_start + 1))};
}

// ---- helpers ----------------------------------------------------------------

std::string brand_default_renderer(AppState& state, const std::string& slug) {
  // Falls back to corona both for a slug that no brand has and for a brand whose renderer name is
  // not recognised.
  return state.brands.with([&](const std::vector<Brand>& brands) -> std::string {
    for (const auto& b : brands)
      if (b.slug == slug) return renderer_from_name(b.renderer).value_or("corona");
    return "corona";
  });
}

// Changes the letters a to z and nothing else, so the bytes of other UTF-8 characters stay whole
// and the result does not depend on a locale.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Upper-cases the first character, which may be several bytes long: in "ünite" the continuation
// byte is taken in too, so two bytes go to ICU and "Ünite" comes back.
std::string upper_first_character(std::string_view text) {
  if (text.empty()) return {};
  std::size_t first = 1;
  while (first < text.size() && (static_cast<unsigned char>(text[first]) & 0xC0) == 0x80) ++first;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(first)));
  // The root locale turns "i" into a plain "I", not the dotted Turkish capital.
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  out.append(text.substr(first));
  return out;
}

// The form in which names in the manifest and names in the folder are compared; both sides must
// pass through it. " .\seri\a.zip" becomes "seri/a.zip". Letter case is kept, so names that differ
// in case do not match.
std::string normalize_zip_key(std::string_view text) {
  std::string key = trim_whitespace(text);
  std::ranges::replace(key, '\\', '/');
  std::string_view rest = key;
  while (rest.starts_with("./")) rest.remove_prefix(2);
  return std::string(rest);
}

// Drops the folder and the last extension: "seri/koltuk-01.zip" gives "KOLTUK-01", and "a.b.zip"
// gives "A.B". Whether the result is a valid SKU is not checked here.
std::string sku_from_zip_name(std::string_view name) {
  std::string file = last_component(name);
  if (auto dot = file.rfind('.'); dot != std::string::npos) file.resize(dot);
  return ascii_upper(trim_whitespace(file));
}

// Finds the ZIPs of the folder and of its direct sub-folders, no deeper. The text of a pair is the
// relative name for display and matching; the path keeps the file name's own bytes for opening it.
Result<std::vector<std::pair<std::string, fs::path>>> list_folder_zips(const fs::path& folder) {
  std::vector<std::pair<std::string, fs::path>> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(fmt::format("klasör okunamadı: {}", system_error_text(ec)));
  // Entries are judged by their own status: a link is neither a ZIP nor a
  // sub-folder (a link to the folder itself would list every ZIP twice).
  auto is_zip = [](const fs::directory_entry& e) {
    std::error_code c;
    const std::string name = e.path().filename().string();
    return !name.starts_with('.') && fs::is_regular_file(e.symlink_status(c)) && has_zip_extension(e.path());
  };
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.starts_with('.')) continue;
    std::error_code c;
    if (is_zip(*it)) {
      out.emplace_back(lossy_utf8(name), it->path());
    } else if (fs::is_directory(it->symlink_status(c))) {
      // A sub-folder has its own error code: one that cannot be opened adds nothing and does not
      // end the listing of the folder.
      std::error_code sub_ec;
      fs::directory_iterator sub(it->path(), sub_ec);
      for (; !sub_ec && sub != fs::directory_iterator(); sub.increment(sub_ec))
        if (is_zip(*sub)) out.emplace_back(lossy_utf8(name + "/" + sub->path().filename().string()), sub->path());
    }
  }
  // A directory gives its entries in no fixed order; sorting keeps the rows the same from scan to
  // scan.
  std::ranges::sort(out, {}, &std::pair<std::string, fs::path>::first);
  return out;
}

namespace {

// Sorts the entries of a package into models, SketchUp files, textures and product pictures by
// name alone. An entry that cannot be opened fails the whole package, while one whose name
// enclosed_entry_name refuses is passed over.
Result<ZipSummary> inspect_archive(ZipArchive& archive) {
  ZipSummary summary;
  const std::uint64_t count = archive.entry_count();
  for (std::uint64_t i = 0; i < count; ++i) {
    // Opening reads the entry's local header only; nothing is decompressed.
    auto entry = archive.open_entry(i);
    if (!entry) return fail(entry.error());
    if (entry->is_folder()) continue;
    auto enclosed = enclosed_entry_name(entry->name());
    if (!enclosed) continue;
    const std::string name = lossy_utf8(*enclosed);
    const std::string last = last_component(name);
    // Hidden files and the resource folder that macOS adds to archives are no product content;
    // counting them would report pictures or models that the product does not have.
    if (last.empty() || last.front() == '.' || name.starts_with("__MACOSX/")) continue;
    const std::string lower = ascii_lower(name);
    // The order of these tests matters: textures are picture files as well, so the texture test
    // has to come before the picture test, or they would count against the limit of product
    // pictures.
    if (lower.ends_with(".max")) {
      summary.max_files.push_back({name, entry->size(), renderer_from_file_name(last)});
    } else if (lower.ends_with(".skp")) {
      ++summary.skp_count;
    } else if (texture_relative_path(name, lower)) {
      ++summary.texture_count;
    } else if (image_kind_from_name(lower)) {
      const std::string last_lower = ascii_lower(last);
      const std::string stem = last_lower.substr(0, last_lower.rfind('.'));
      // A thumbnail is noted apart and does not count towards the number of pictures.
      if (stem == "thumb" || stem == "thumbnail") summary.has_thumbnail = true;
      else ++summary.image_count;
    }
  }
  return summary;
}

// The most that is read of one picture to find its header.
constexpr std::size_t kHeaderMostRead = 16u << 20;

// What the import's picture check will say of a picture, judged from its
// header: the content is a PNG, JPEG or WebP picture whose header reads and
// whose pixels stay within the decode limit. Only the bytes the header
// needs are read, in pieces; a header not found within kHeaderMostRead is
// left to the import (true), which reads the picture whole.
bool picture_header_reads(const ImagePieceReader& read) {
  bool beyond = false;
  auto info = read_image_info_streamed(read, kHeaderMostRead, &beyond);
  if (!info) return beyond;
  return info->width > 0 && info->height > 0 && decoded_image_bytes(*info) <= kMaxDecodedImageBytes;
}

// The same for a picture outside the package (a manifest's `images`).
bool picture_file_header_reads(const fs::path& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe; the fstat
  // below then refuses whatever is not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  // Closes the descriptor on each way out, after the reading is done.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return picture_header_reads([fd](std::span<char> piece) -> Result<std::size_t> {
    while (true) {
      // A signal may interrupt the read before any byte arrives, which is no failure, so it is
      // tried again. A count of 0 passes on as the end of the file.
      const ssize_t n = ::read(fd, piece.data(), piece.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail(system_error_text(std::error_code(errno, std::generic_category())));
    }
  });
}

}  // namespace

// For callers that need the summary alone; scan_zip opens the archive itself, because it goes on
// to weigh and check the same one.
Result<ZipSummary> inspect_product_zip(const fs::path& zip_path) {
  auto archive = ZipArchive::open(zip_path);
  if (!archive) return fail(archive.error());
  return inspect_archive(*archive);
}

// Gives each .max file one renderer, keyed by its name in the ZIP. With `models` the manifest must
// cover every file and the file names are not consulted; without it the names suggest the
// renderers and the default serves a single unnamed file.
Result<std::map<std::string, std::string>> assign_max_renderers(
    const std::vector<ZipModelEntry>& files, const std::optional<std::map<std::string, std::string>>& models,
    const std::string& default_renderer) {
  if (files.empty()) return fail("ZIP içinde .max dosyası yok");
  if (files.size() > 2) return fail("ZIP içinde en fazla iki .max olabilir (Corona ve V-Ray)");
  std::map<std::string, std::string> out;
  if (models) {
    for (const auto& [key, value] : *models) {
      const std::string key_last = ascii_lower(last_component(key));
      // Matches the full name in the package, or the last part of it in any letter case:
      // "Koltuk.max" finds "model/koltuk.max".
      auto file = std::ranges::find_if(files, [&](const ZipModelEntry& f) {
        return f.file == key || ascii_lower(last_component(f.file)) == key_last;
      });
      if (file == files.end()) return fail(fmt::format("models: {} ZIP içinde yok", key));
      auto renderer = renderer_from_name(value);
      if (!renderer) return fail(fmt::format("models: {} için renderer geçersiz ({}) — corona ya da vray", key, value));
      out[file->file] = *renderer;
    }
    // The loop above checked that the keys name files; this one checks the reverse, that no file
    // was left without a renderer.
    for (const auto& f : files)
      if (!out.contains(f.file)) return fail(fmt::format("models: {} için renderer yazılmamış", f.file));
  } else {
    for (const auto& f : files) {
      if (f.suggested) {
        out[f.file] = *f.suggested;
      } else if (files.size() == 1) {
        // The brand's default applies to a lone file. With two files the choice has to follow from
        // the other one's name.
        out[f.file] = default_renderer;
      } else {
        // There are exactly two files here, so the one at another address is the other. With
        // "a_vray.max" and "b.max", b.max gets corona.
        const auto& other = files[&f == &files[0] ? 1 : 0];
        if (!other.suggested)
          return fail(fmt::format("{} için renderer anlaşılamadı — dosya adına corona/vray ekleyin ya da manifest'te models alanını doldurun", f.file));
        out[f.file] = *other.suggested == "corona" ? "vray" : "corona";
      }
    }
  }
  // Catches two files whose names both suggest one renderer as well as a manifest that gives both
  // the same.
  if (out.size() == 2 && out.begin()->second == std::next(out.begin())->second) return fail("İki model aynı renderer'a atanamaz");
  return out;
}

// Runs the import's static checks on a plan made from the package's directory, before anything is
// extracted. Gives nothing when no plan can be made, and the row then has no health value.
std::optional<StaticCheckResult> predict_static_checks(ZipArchive& archive, const fs::path& zip_path,
                                                       const ProductForm& form, std::string_view slug) {
  // The entries stand below the package's own path, which no extracted or
  // outside file can share; the plan sees the files the extraction writes.
  const fs::path root = zip_path;
  std::map<fs::path, std::pair<std::uint64_t, std::uint64_t>> entries;  // file -> (index, size)
  std::vector<fs::path> files;
  for (std::uint64_t i = 0; i < archive.entry_count(); ++i) {
    auto info = archive.entry_info(i);
    // Links, folders and unreadable entries give no file to plan with, so they are left out before
    // the names are looked at.
    if (!info || info->link || info->name.ends_with('/') || info->name.ends_with('\\')) continue;
    auto name = enclosed_entry_name(info->name);
    if (!name || name->starts_with("__MACOSX/")) continue;
    const std::string last = last_component(*name);
    if (last.empty() || last.front() == '.') continue;
    const fs::path file = root / *name;
    // When two entries have the same path the first is kept, and the file enters the plan's list
    // once.
    if (entries.try_emplace(file, i, info->size).second) files.push_back(file);
  }
  auto planned = plan_zip_uploads(files, root, slug, form.sku, form.model_renderers(), form.outside_images());
  if (!planned) return std::nullopt;
  // The planned files do not exist on disk, so their sizes are filled in from the archive's
  // directory. Pictures outside the package are not found in `entries` and keep the size the plan
  // gave them.
  for (auto& item : *planned)
    if (auto it = entries.find(item.local_path); it != entries.end()) item.size = it->second.second;
  // A picture is judged by its header, streamed from the package (or from
  // its file outside it): nothing is held beyond the header, and the checks
  // ask once for a picture planned twice.
  const auto reads = [&](const UploadItem& item) {
    auto it = entries.find(item.local_path);
    if (it == entries.end()) return picture_file_header_reads(item.local_path);
    auto entry = archive.open_entry(it->second.first);
    if (!entry) return false;
    return picture_header_reads([&](std::span<char> piece) { return entry->read(piece); });
  };
  return run_static_checks(*planned, form, root, reads);
}

// ---- scan -------------------------------------------------------------------

namespace {

// Judges a row as the import will write its form over `stored`, the
// product stored under its SKU (none for a new one): the publish fields it
// will lack (so whether it goes up as a draft) and the warnings of what it
// will hold no value for, its collection and its polygon count. A field the
// form leaves empty keeps its stored value, so only the stored product
// together with the form tells.
void judge_row(BulkScanItem& item, const ProductForm& form, const std::optional<Json>& stored) {
  // A row may be judged twice, first as a new product and then over the stored one. The two
  // warnings of the first pass are removed, so they neither repeat nor outlast a stored value that
  // answers them.
  std::erase_if(item.warnings, [](const std::string& w) { return w == kNoCollectionWarning || w == kNoPolygonWarning; });
  const Json fields = import_form_fields(form, stored);
  if (!present_after_import(fields, stored, "collection")) item.warnings.emplace_back(kNoCollectionWarning);
  if (!present_after_import(fields, stored, "poly_count")) item.warnings.emplace_back(kNoPolygonWarning);
  item.missing = missing_after_import(form, stored);
  // Problems outweigh missing fields: a row with a problem is "error" even if nothing is missing.
  // This is why the problems must be complete before the call.
  item.status = !item.problems.empty() ? "error" : item.missing.empty() ? "ready" : "draft";
}

// A row that cannot be imported: it has no form and its status is fixed at "error". An empty
// zip_path marks a row that stands for no package.
BulkScanItem bulk_error_item(std::string zip, std::string zip_path, std::string sku, std::string message) {
  BulkScanItem item;
  item.zip = std::move(zip);
  item.zip_path = std::move(zip_path);
  item.sku = std::move(sku);
  item.status = "error";
  item.problems.push_back(std::move(message));
  return item;
}

// The SKU of a product of the manifest: its own, upper-cased, else the one
// its ZIP's name gives.
std::string entry_sku(const ManifestEntry& entry, std::string_view zip_name) {
  std::string sku = ascii_upper(trimmed_non_blank(entry.sku).value_or(""));
  return sku.empty() ? sku_from_zip_name(zip_name) : sku;
}

// Checks one package together with its manifest entry, or with an empty entry when the manifest
// does not name it. Problems are gathered rather than returned at the first one; just an archive
// that cannot be read ends the checking early.
BulkScanItem scan_zip(const fs::path& folder, const std::string& name, const fs::path& path, const ManifestEntry& entry,
                      const std::string& brand, const std::string& default_renderer) {
  const std::string sku = entry_sku(entry, name);
  const std::string zip_path = lossy_utf8(path.string());
  auto archive = ZipArchive::open(path);
  Result<ZipSummary> summary = archive ? inspect_archive(*archive) : Result<ZipSummary>(fail(archive.error()));
  if (!summary) {
    BulkScanItem item = bulk_error_item(name, zip_path, sku, summary.error());
    // The manifest's problems are put ahead of the archive's error, the same order as in a row
    // that is checked through.
    item.problems.insert(item.problems.begin(), entry.problems.begin(), entry.problems.end());
    return item;
  }

  BulkScanItem item;
  item.zip = name;
  item.zip_path = zip_path;
  item.sku = sku;
  // What the manifest wrote wrong for this product comes first; the rest of
  // the row is checked all the same, so that every problem shows at once.
  item.problems = entry.problems;
  // The bounds that the import's extraction holds the package to, weighed
  // from the directory: a package it would refuse is refused here, before
  // any of its entries is unpacked.
  if (auto weighed = weigh_archive(*archive, kProductPackageLimits); !weighed) item.problems.push_back(weighed.error());

  // An empty `models` object counts as not written, so the renderers are then worked out from the
  // file names.
  const auto& models = entry.form.models && !entry.form.models->empty() ? entry.form.models : std::nullopt;
  auto renderers = assign_max_renderers(summary->max_files, models, default_renderer);
  if (!renderers) item.problems.push_back(renderers.error());
  if (summary->skp_count > 1) item.problems.push_back("ZIP içinde en fazla bir .skp olabilir (SketchUp modeli)");

  std::vector<std::string> images;
  const auto& outside = entry.form.images;
  // Pictures come from one of two places: the list in the manifest when it names any, otherwise
  // the package itself. An empty list therefore means the package.
  if (!outside || outside->empty()) {
    if (summary->image_count == 0 && !summary->has_thumbnail)
      item.problems.push_back("ZIP içinde ürün görseli yok (webp/jpg/png) — dışarıdaysa manifest'te images alanını doldurun");
    else if (summary->image_count > kMaxProductImages)
      item.problems.push_back(fmt::format("en fazla {} görsel olabilir — ZIP'te {} tane var", kMaxProductImages, summary->image_count));
    if (summary->texture_count == 0) item.warnings.push_back("doku klasörü (textures/, maps/ ya da dokular/) yok — model dokusuz yüklenecek");
  } else {
    for (const auto& value : *outside) {
      std::string relative = trim_whitespace(value);
      std::ranges::replace(relative, '\\', '/');
      // A relative path starts at the scanned folder, not at the program's working directory.
      const fs::path candidate = fs::path(relative).is_absolute() ? fs::path(relative) : folder / relative;
      std::error_code ec;
      if (!fs::is_regular_file(candidate, ec)) {
        item.problems.push_back(fmt::format("görsel bulunamadı: {}", value));
        // A file that is not there gets this one problem; its extension is not judged as well.
        continue;
      }
      const std::string lower = ascii_lower(last_component(value));
      if (lower.ends_with(".webp") || lower.ends_with(".jpg") || lower.ends_with(".jpeg") || lower.ends_with(".png"))
        images.push_back(lossy_utf8(candidate.string()));
      else
        item.problems.push_back(fmt::format("görsel webp/jpg/png olmalı: {}", value));
    }
    // Counts the lines as written, so pictures refused above still count towards the limit.
    if (outside->size() > kMaxProductImages)
      item.problems.push_back(fmt::format("en fazla {} görsel olabilir — {} tane verilmiş", kMaxProductImages, outside->size()));
    if (summary->image_count == 0 && summary->texture_count == 0 && !summary->has_thumbnail)
      item.warnings.push_back("ZIP'te doku yok — model dokusuz yüklenecek");
  }

  std::vector<std::string> model_names;
  for (const auto& m : summary->max_files) model_names.push_back(m.file);
  if (auto mismatch = model_sku_mismatch(model_names, sku)) item.warnings.push_back(std::move(*mismatch));

  // Starts as a copy of the entry's form and takes over what was resolved above: the final SKU,
  // one renderer per file and full picture paths. If no renderers could be assigned the map is
  // empty, and the row already holds the problem for it.
  ProductForm form = entry.form;
  form.sku = sku;
  form.models = renderers ? *renderers : std::map<std::string, std::string>{};
  form.images = std::move(images);
  form.draft_ok = true;
  // Has to come before judge_row, which reads the problems to set the status.
  for (auto& problem : product_form_problems(form)) item.problems.push_back(std::move(problem));
  // As a new product; the command judges it again on the stored product
  // once the backend has named the SKUs it holds.
  judge_row(item, form, std::nullopt);
  // The static checks need a form that can be planned, so they run for a row without problems. The
  // form is handed out under the same condition, which is what keeps a faulty row from carrying
  // one.
  if (item.problems.empty()) {
    if (auto health = predict_static_checks(*archive, path, form, brand)) {
      item.health = health->status;
      // Just the blockers are listed as findings; lesser results show through the health status
      // alone.
      for (const auto& check : health->checks)
        if (check.severity == "blocker") item.findings.push_back(check.message);
    }
    item.form = std::move(form);
  }
  return item;
}

// Tells three cases apart: no manifest is a success with an empty value, a manifest that cannot be
// read is a failure, and otherwise the text is given.
Result<std::optional<std::string>> read_manifest_text(const fs::path& folder) {
  const fs::path file = folder / kManifestName;
  std::error_code ec;
  // Looks at the name itself without following a link, so a link whose target is gone counts as a
  // manifest that is there, not as a missing one.
  if (!fs::exists(fs::symlink_status(file, ec))) return std::optional<std::string>();
  int err = 0;
  auto text = read_regular_file(file, kMaxManifestBytes, &err);
  if (!text)
    return fail(fmt::format("{} okunamadı: {}", kManifestName, system_error_text(std::error_code(err, std::generic_category()))));
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

// Builds the report in a fixed order: entries without a ZIP name, repeated lines, named ZIPs that
// are absent, then the packages by name. An unreadable folder, a broken manifest or one made for
// another brand fails the scan; all other faults stay on their rows.
Result<BulkScanReport> scan_bulk_folder(const fs::path& folder, const std::string& brand, const std::string& default_renderer) {
  auto zips = list_folder_zips(folder);
  if (!zips) return fail(zips.error());

  BulkScanReport report;
  report.folder = lossy_utf8(folder.string());
  Manifest manifest;
  auto text = read_manifest_text(folder);
  if (!text) return fail(text.error());
  if (*text) {
    report.manifest_found = true;
    auto parsed = parse_manifest(**text);
    if (!parsed) {
      // The offset is in bytes; a person looking for the fault in an editor needs line and column.
      auto [line, column] = line_and_column(**text, parsed.error().offset);
      return fail(fmt::format("{} geçersiz (satır {}, sütun {}): {}", kManifestName, line, column, parsed.error().message));
    }
    manifest = std::move(*parsed);
    // A manifest without a brand, or with an empty one, fits whichever brand is selected. Letter
    // case is ignored for ASCII letters.
    if (manifest.brand && !manifest.brand->empty() && ascii_lower(*manifest.brand) != ascii_lower(brand))
      return fail(fmt::format("{} \"{}\" markası için hazırlanmış, seçili marka \"{}\"", kManifestName, *manifest.brand, brand));
  }

  // Points into manifest.products, so that list must not change from here on.
  std::map<std::string, const ManifestEntry*> by_key;
  // The rows that stand for no package of the folder (a product without its
  // ZIP's name, a repeated line, a ZIP that is not there): each names the
  // SKU its entry gives, and none is a second ZIP of that SKU below.
  std::set<std::size_t> packageless;
  for (std::size_t i = 0; i < manifest.products.size(); ++i) {
    const ManifestEntry& entry = manifest.products[i];
    if (entry.zip_given) continue;
    // Without its ZIP's name a product matches nothing; its row is named by
    // its place in the file.
    packageless.insert(report.items.size());
    BulkScanItem row = bulk_error_item(fmt::format("{} #{}", kManifestName, i + 1), "",
                                       ascii_upper(trimmed_non_blank(entry.sku).value_or("")), "");
    // Replaces the empty message given above. There is at least one problem here: a `zip` that is
    // missing, null or of another type was noted by the reader.
    row.problems = entry.problems;
    report.items.push_back(std::move(row));
  }
  for (std::size_t i = 0; i < manifest.products.size(); ++i) {
    const ManifestEntry& entry = manifest.products[i];
    if (!entry.zip_given) continue;
    auto [it, fresh] = by_key.try_emplace(normalize_zip_key(entry.zip), &entry);
    if (!fresh) {
      // The later entry is the one used. The repeated line's row is named
      // by its place in the file, as the window tells rows apart by their
      // names, and is no second ZIP of the SKU.
      it->second = &entry;
      // The index is taken before the row is added, when the size of the list is the place the row
      // will have.
      packageless.insert(report.items.size());
      report.items.push_back(bulk_error_item(fmt::format("{} #{}", kManifestName, i + 1), "",
                                             entry_sku(entry, entry.zip),
                                             fmt::format("{}: {} iki kez yazılmış", kManifestName, entry.zip)));
    }
  }
  std::set<std::string> listed;
  for (const auto& [name, path] : *zips) listed.insert(normalize_zip_key(name));
  // One row for a missing ZIP however often it is named: its entry is the
  // one used.
  for (const auto& entry : manifest.products)
    if (entry.zip_given && !listed.contains(normalize_zip_key(entry.zip)) &&
        by_key.at(normalize_zip_key(entry.zip)) == &entry) {
      packageless.insert(report.items.size());
      report.items.push_back(bulk_error_item(entry.zip, "", entry_sku(entry, entry.zip), "ZIP klasörde yok"));
      auto& problems = report.items.back().problems;
      problems.insert(problems.end(), entry.problems.begin(), entry.problems.end());
    }

  // Stands in for packages the manifest does not name; its fields are all empty, so the SKU and
  // the renderers come from the file names.
  const ManifestEntry none;
  for (const auto& [name, path] : *zips) {
    auto it = by_key.find(normalize_zip_key(name));
    report.items.push_back(scan_zip(folder, name, path, it == by_key.end() ? none : *it->second, brand, default_renderer));
  }

  std::map<std::string, int> sku_count;
  // Needs all the rows, so it follows the scan of the last package. A package in error still
  // counts: if two share an SKU and one is broken, the other is refused too, since it is not clear
  // which is meant.
  for (std::size_t i = 0; i < report.items.size(); ++i)
    if (!packageless.contains(i)) ++sku_count[report.items[i].sku];
  for (auto& item : report.items) {
    if (sku_count[item.sku] < 2 || item.status == "error") continue;
    item.problems.push_back(fmt::format("{} SKU'su birden çok ZIP'te", item.sku));
    item.status = "error";
    // What was worked out for a good row is taken back, so that the row looks like one that failed
    // from the start.
    item.form.reset();
    item.health.reset();
    item.findings.clear();
  }
  return report;
}

// ---- existing products ------------------------------------------------------

Result<std::map<std::string, OJson>> fetch_existing_products(const BackendConfig& config, const Session& session,
                                                             const std::vector<std::string>& skus) {
  // SKUs that are not valid stay out of the query, where each one is written between quotes. They
  // are absent from the answer like SKUs the backend does not know, and with no valid SKU no
  // request is made.
  std::vector<std::string> valid;
  for (const auto& sku : skus)
    if (is_valid_sku(sku)) valid.push_back(sku);
  std::map<std::string, OJson> out;
  for (std::size_t start = 0; start < valid.size(); start += kExistingChunk) {
    std::string list;
    for (std::size_t i = start; i < std::min(valid.size(), start + kExistingChunk); ++i)
      list += fmt::format("{}\"{}\"", i == start ? "" : ",", valid[i]);
    // Every row of the chunk, page after page (a service whose row limit is
    // below the chunk answers a part at a time).
    auto rows = read_all_rows(
        postgrest_request("GET", config, session.access_token,
                          fmt::format("products?sku={}&select={}&order=id.asc", form_encode("in.(" + list + ")"),
                                      form_encode(fmt::format("sku,brand_id,is_draft,is_active,{}",
                                                              kJudgedProductColumns)))),
        {.refused = [](const HttpResponse& r) { return format_rest_error("mevcut ürünler okunamadı", r); },
         .label = "mevcut ürünler", .page_size = std::nullopt});
    if (!rows) return fail(rows.error());
    // Keyed by SKU, so a caller can look up its rows directly and an SKU asked for twice gives one
    // entry.
    for (auto& row : *rows)
      if (row.is_object() && row.contains("sku") && row["sku"].is_string()) out[row["sku"].get<std::string>()] = row;
  }
  return out;
}

// ---- template ---------------------------------------------------------------

std::string manifest_template_text(const std::string& brand, const std::vector<std::pair<std::string, OJson>>& entries) {
  // Writes every key a product may have, with null for what has to be filled in. The manifest
  // reader takes null as absent for all keys but `zip`, so an untouched template scans like a
  // folder without a manifest, apart from the collections and renderers filled in here.
  OJson products = OJson::array();
  for (const auto& [name, models] : entries) {
    OJson e = OJson::object();
    e["zip"] = name;
    e["sku"] = sku_from_zip_name(name);
    e["name"] = nullptr;
    const auto slash = name.find('/');
    // The sub-folder is offered as the collection: "salon/a.zip" gives "Salon", and a ZIP directly
    // in the folder gives null.
    e["collection"] = slash == std::string::npos ? OJson(nullptr) : OJson(upper_first_character(name.substr(0, slash)));
    for (const char* k : {"category", "subcategory", "w_cm", "d_cm", "h_cm", "materials", "colors", "tags", "poly_count",
                          "version"})
      e[k] = nullptr;
    e["models"] = models;
    e["images"] = nullptr;
    e["note"] = nullptr;
    products.push_back(std::move(e));
  }
  OJson manifest = OJson::object();
  manifest["brand"] = brand;
  manifest["products"] = std::move(products);
  // Bytes that are not valid UTF-8 are replaced instead of making the dump throw.
  return manifest.dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<std::string> write_manifest_template(const fs::path& folder, const std::string& brand,
                                            const std::string& default_renderer) {
  const fs::path target = folder / kManifestName;
  const auto exists = fmt::format("{} zaten var — üzerine yazılmadı", kManifestName);
  std::error_code ec;
  // Tested first, so that no package is opened when the answer is already settled; a link of that
  // name counts as existing, whatever it points to.
  if (fs::exists(fs::symlink_status(target, ec))) return fail(exists);
  auto zips = list_folder_zips(folder);
  if (!zips) return fail(zips.error());
  if (zips->empty()) return fail("klasörde .zip dosyası yok");

  std::vector<std::pair<std::string, OJson>> entries;
  for (const auto& [name, path] : *zips) {
    // Stays null when the package cannot be read or its renderers cannot be told. The ZIP is
    // listed all the same, and the person filling in the template decides.
    OJson models = nullptr;
    if (auto summary = inspect_product_zip(path))
      if (auto assigned = assign_max_renderers(summary->max_files, std::nullopt, default_renderer)) {
        models = OJson::object();
        for (const auto& [file, renderer] : *assigned) models[file] = renderer;
      }
    entries.emplace_back(name, std::move(models));
  }
  const std::string text = manifest_template_text(brand, entries);

  // Created exclusively: a manifest.json that appeared since the check above
  // is left as it is.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return fail(exists);
    return fail(fmt::format("{} yazılamadı: {}", kManifestName, system_error_text(std::error_code(errno, std::generic_category()))));
  }
  int err = write_all(fd, text);
  // A write may fail as late as the close, so its error counts too, but it does not cover up an
  // earlier one.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(target.c_str());  // our own half-written file
    return fail(fmt::format("{} yazılamadı: {}", kManifestName, system_error_text(std::error_code(err, std::generic_category()))));
  }
  return lossy_utf8(target.string());
}

// ---- commands ---------------------------------------------------------------

void register_bulk_commands(Dispatcher& d) {
  // The administrator check comes first in each of the three commands, before a dialog opens or a
  // folder is read.
  d.attach("admin_pick_bulk_folder", [](CallContext& ctx, const Args&) -> CommandResult {
    if (auto admin = require_admin(ctx.state); !admin) return fail(admin.error());
    return pick_one_path(ctx, {DialogRequest::Kind::PickFolder, "Ürün ZIP'lerinin bulunduğu klasörü seçin", {}, {}});
  });

  d.attach("admin_bulk_scan", [](CallContext& ctx, const Args& args) -> CommandResult {
    if (auto admin = require_admin(ctx.state); !admin) return fail(admin.error());
    auto config = require_backend_config(ctx.state);
    if (!config) return fail(config.error());
    const std::string brand = args.text("brand");
    const std::string folder = args.text("folder");
    // Resolved before the scan, so a brand that cannot be found fails at once instead of after all
    // the packages were read.
    auto brand_id = brand_id_by_slug(ctx.state, brand);
    if (!brand_id) return fail(brand_id.error());
    const std::string renderer = brand_default_renderer(ctx.state, brand);
    auto report = ctx.runtime.run_blocking([&] { return scan_bulk_folder(folder, brand, renderer); });
    if (!report) return fail(report.error());
    // The folder's ZIPs: a manifest row without its ZIP has no path.
    const auto zip_count = std::ranges::count_if(report->items, [](const BulkScanItem& i) { return !i.zip_path.empty(); });
    log_info(fmt::format("toplu yükleme taraması: {} · {} ZIP ({})", folder, zip_count, brand));

    std::vector<std::string> skus;
    // Rows in error are asked about as well, so that an SKU held by another brand shows together
    // with their other problems.
    for (const auto& item : report->items) skus.push_back(item.sku);
    // A session that cannot be refreshed ends the command here, before the retry is entered.
    if (auto session = ensure_fresh_session(ctx.state); !session) return fail(session.error());
    auto existing = retry_after_unauthorized(ctx.state, [&]() -> Result<std::map<std::string, OJson>> {
      // Taken anew in each attempt: a retry with the session of the first attempt would send the
      // refused token again.
      auto session = ensure_fresh_session(ctx.state);
      if (!session) return fail(session.error());
      return fetch_existing_products(*config, *session, skus);
    });
    if (!existing) return fail(existing.error());
    for (auto& item : report->items) {
      auto it = existing->find(item.sku);
      // An SKU the backend does not hold keeps the judgement scan_zip made of it as a new product,
      // and `existing` stays unset.
      if (it == existing->end()) continue;
      const OJson& row = it->second;
      // A stored row without a readable brand_id is treated like one of another brand: the upload
      // is refused rather than risked.
      if (row.contains("brand_id") && row["brand_id"].is_string() && row["brand_id"].get<std::string>() == *brand_id) {
        // A draft is called a draft even when it is inactive; "archived" is kept for inactive
        // products that are not drafts.
        const bool draft = row.contains("is_draft") && row["is_draft"] == true;
        // A product the administrator removed: the import brings it back.
        const bool archived = !draft && row.contains("is_active") && row["is_active"] == false;
        item.existing = draft ? "draft" : archived ? "archived" : "update";
        // What the upload makes of the product: the stored values stand
        // where the manifest leaves a field empty.
        if (item.form) judge_row(item, *item.form, to_generic(row));
      } else {
        item.problems.push_back(fmt::format("{} SKU'su başka bir markada kayıtlı", item.sku));
        item.status = "error";
        // As with a doubled SKU, the form goes together with the status, so that the refused row
        // cannot be mistaken for one ready to upload.
        item.form.reset();
        item.health.reset();
        item.findings.clear();
      }
    }
    return record::encode(*report);
  });

  d.attach("admin_bulk_write_template", [](CallContext& ctx, const Args& args) -> CommandResult {
    if (auto admin = require_admin(ctx.state); !admin) return fail(admin.error());
    const std::string brand = args.text("brand");
    const std::string folder = args.text("folder");
    // The brand is not looked up in the backend here: an unknown slug is written into the template
    // as given, with corona as the default renderer.
    const std::string renderer = brand_default_renderer(ctx.state, brand);
    auto path = ctx.runtime.run_blocking([&] { return write_manifest_template(folder, brand, renderer); });
    if (!path) return fail(path.error());
    return *path;
  });
}

}  // namespace tarn
