// The assistant function tarn-ai without a language model: it does the part
// that needs none for real. It folds the question with Turkish rules, finds
// the brand's categories, sub-kinds, collections, materials and colours named
// in it, reads size limits ("120 cm'den dar") and seat counts ("3 kişilik"),
// narrows the previous answer's filters or, for a question about another
// kind of product, starts anew, and lists the matching active products. A
// question it cannot tie to products gets a standard answer with llm_status
// "not_configured", the way the hosted function answers when no model is
// configured.
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>

#include "backend.hpp"

namespace localbackend {

namespace {

constexpr std::size_t kMaxResults = 12;

void fn_error(httplib::Response& res, int status, const std::string& message) {
  send_json(res, status, json{{"error", message}});
}

// Lower case with Turkish rules (I → ı, İ → i), then without the marks of
// the Turkish letters, so that "Çelik", "celik" and "ÇELİK" meet.
std::string fold(const std::string& text) {
  static const std::vector<std::pair<std::string, std::string>> letters = {
      {"İ", "i"}, {"I", "i"}, {"ı", "i"}, {"Ç", "c"}, {"ç", "c"}, {"Ğ", "g"}, {"ğ", "g"}, {"Ö", "o"}, {"ö", "o"},
      {"Ş", "s"}, {"ş", "s"}, {"Ü", "u"}, {"ü", "u"}, {"Â", "a"}, {"â", "a"}, {"Î", "i"}, {"î", "i"}, {"Û", "u"},
      {"û", "u"}, {"’", "'"}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool done = false;
    for (const auto& [from, to] : letters) {
      if (text.compare(i, from.size(), from) == 0) {
        out += to;
        i += from.size();
        done = true;
        break;
      }
    }
    if (done) continue;
    const char c = text[i++];
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

std::vector<std::string> words(const std::string& folded) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : folded) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (static_cast<unsigned char>(c) >= 0x80)) {
      cur += c;
    } else if (!cur.empty()) {
      out.push_back(cur);
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Whether the folded question names the folded value: each of the value's
// words begins some word of the question (Turkish adds suffixes:
// "sandalyeler", "deriden").
bool names(const std::vector<std::string>& question, const std::string& value) {
  const auto parts = words(value);
  if (parts.empty()) return false;
  for (const auto& part : parts) {
    if (part.size() < 3) return false;
    bool found = std::any_of(question.begin(), question.end(), [&](const std::string& w) { return w.starts_with(part); });
    if (!found) return false;
  }
  return true;
}

struct Row {
  std::string id, name, category, subcategory, collection;
  std::vector<std::string> materials, colors, tags;
  double w = 0, d = 0, h = 0;
};

std::vector<std::string> text_list(const DbValue& v) {
  std::vector<std::string> out;
  json j = json::parse(value_text(v), nullptr, false);
  if (j.is_array())
    for (const auto& e : j)
      if (e.is_string()) out.push_back(e);
  return out;
}

double number(const DbValue& v) {
  if (auto d = std::get_if<double>(&v)) return *d;
  if (auto i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  return 0;
}

// The filter keys that hold lists of names, and the product field each one
// is compared with.
const std::vector<std::string> kListFilters = {"category", "collection", "colors", "materials", "subcategory"};

std::vector<std::string> field_values(const Row& r, const std::string& key) {
  if (key == "category") return {r.category};
  if (key == "subcategory") return {r.subcategory};
  if (key == "collection") return {r.collection};
  if (key == "materials") return r.materials;
  if (key == "colors") return r.colors;
  return {};
}

// How many people a piece seats, as a question or a product's words say it:
// "3 kişilik", "üç kişilik", "çift kişilik", "üçlü", "3'lü", "ikili",
// "tekli". None when they say nothing of it.
std::optional<int> seats_in(const std::vector<std::string>& w) {
  static const std::vector<std::pair<std::vector<std::string>, int>> counts = {
      {{"1", "bir", "tek"}, 1}, {{"2", "iki", "cift"}, 2}, {{"3", "uc"}, 3},     {{"4", "dort"}, 4},
      {{"5", "bes"}, 5},        {{"6", "alti"}, 6},        {{"7", "yedi"}, 7}, {{"8", "sekiz"}, 8}};
  auto count = [&](const std::string& word) -> std::optional<int> {
    for (const auto& [names, n] : counts)
      if (std::find(names.begin(), names.end(), word) != names.end()) return n;
    // In digits, any count a piece may seat ("10 kişilik", "12'li").
    if (!word.empty() && word.size() <= 2 && word.find_first_not_of("0123456789") == std::string::npos &&
        std::stoi(word) > 0)
      return std::stoi(word);
    return std::nullopt;
  };
  for (std::size_t i = 0; i < w.size(); ++i) {
    const bool next_is = i + 1 < w.size();
    // "3 kişilik", "üç kişilik"; "3'lü" (the apostrophe splits the word).
    if (next_is && (w[i + 1].starts_with("kisilik") || w[i + 1] == "lu" || w[i + 1] == "li"))
      if (auto n = count(w[i])) return n;
    // "üçlü", "ikili", "tekli", "3lü".
    for (const char* suffix : {"lu", "li"})
      if (w[i].size() > 2 && w[i].ends_with(suffix))
        if (auto n = count(w[i].substr(0, w[i].size() - 2))) return n;
  }
  return std::nullopt;
}

std::optional<int> seats_of(const Row& r) {
  if (auto n = seats_in(words(fold(r.subcategory)))) return n;
  return seats_in(words(fold(r.name)));
}

bool names_value(const Row& r, const json& filters, const std::string& key) {
  for (const auto& wanted : filters[key])
    if (wanted.is_string())
      for (const auto& v : field_values(r, key))
        if (fold(v) == fold(wanted.get<std::string>())) return true;
  return false;
}

bool listed(const json& filters, const std::string& key) {
  return filters.contains(key) && filters[key].is_array() && !filters[key].empty();
}

// The kind of piece (categories and sub-kinds) is one choice: a product of
// any kind named matches it. The other lists each narrow it.
bool of_kind(const Row& r, const json& filters) {
  const bool by_category = listed(filters, "category");
  const bool by_subcategory = listed(filters, "subcategory");
  return !(by_category || by_subcategory) || (by_category && names_value(r, filters, "category")) ||
         (by_subcategory && names_value(r, filters, "subcategory"));
}

// `by_seats`: the seat count of the filters narrows (see seats_narrow).
bool matches(const Row& r, const json& filters, bool by_seats) {
  if (!of_kind(r, filters)) return false;
  for (const auto& key : kListFilters) {
    if (key == "category" || key == "subcategory" || !listed(filters, key)) continue;
    if (!names_value(r, filters, key)) return false;
  }
  if (by_seats && seats_of(r) != filters["seats"].get<int>()) return false;
  auto bound = [&](const char* key) -> std::optional<double> {
    if (filters.contains(key) && filters[key].is_number()) return filters[key].get<double>();
    return std::nullopt;
  };
  if (auto m = bound("max_w_cm"); m && r.w > *m) return false;
  if (auto m = bound("min_w_cm"); m && r.w < *m) return false;
  if (auto m = bound("max_h_cm"); m && r.h > *m) return false;
  if (auto m = bound("min_h_cm"); m && r.h < *m) return false;
  return true;
}

// Whether the seat count of `filters` narrows the answer: it does unless
// the kinds asked for never say how many their pieces seat (armchairs for
// "tekli koltuk", dining tables whose seats are not written): the count
// cannot tell those pieces apart, and ruling all of them out would answer
// "nothing" for pieces the brand has.
bool seats_narrow(const std::vector<Row>& rows, const json& filters) {
  if (!filters.contains("seats") || !filters["seats"].is_number_integer()) return false;
  if (!listed(filters, "category") && !listed(filters, "subcategory")) return true;
  return std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return of_kind(r, filters) && seats_of(r); });
}

// "120 cm'den dar", "80 cm den alçak", "200cm'den daha geniş": the size
// limits, read from the question's words.
json size_limits(const std::vector<std::string>& question) {
  json out = json::object();
  auto number = [](const std::string& w) -> std::optional<double> {
    if (w.empty() || w.find_first_not_of("0123456789") != std::string::npos || w.size() > 6) return std::nullopt;
    return std::stod(w);
  };
  for (std::size_t i = 0; i < question.size(); ++i) {
    std::optional<double> value;
    std::size_t next = i + 1;
    if (question[i].size() > 2 && question[i].ends_with("cm")) {
      value = number(question[i].substr(0, question[i].size() - 2));
    } else if (next < question.size() && question[next] == "cm") {
      value = number(question[i]);
      ++next;
    }
    if (!value) continue;
    for (const char* skip : {"den", "dan", "ten", "tan", "daha"})
      if (next < question.size() && question[next] == skip) ++next;
    if (next < question.size() && question[next] == "daha") ++next;
    if (next >= question.size()) continue;
    const std::string& word = question[next];
    if (word == "dar") out["max_w_cm"] = *value;
    if (word == "genis") out["min_w_cm"] = *value;
    if (word == "alcak" || word == "kisa") out["max_h_cm"] = *value;
    if (word == "yuksek" || word == "uzun") out["min_h_cm"] = *value;
  }
  return out;
}

std::string standard_answer(const std::vector<std::string>& question) {
  auto has = [&](const std::string& w) {
    return std::any_of(question.begin(), question.end(), [&](const std::string& q) { return q.starts_with(w); });
  };
  if (has("3ds") || has("max") || has("aktar"))
    return "Ürünü katalogda seçin ve ürün panelindeki “Sahneye çek” düğmesine basın; model indirilir ve açık 3ds Max "
           "sahnenize eklenir.";
  if (has("katalog") || has("yenile"))
    return "Kataloğu yenilemek için marka başlığındaki yenile düğmesini kullanın; değişen ürünler indirilir.";
  if (has("isik") || has("aydinlatma"))
    return "Aydınlatmada genel, görev ve vurgu ışığını birlikte planlayın; renk sıcaklığını mekânın kullanımına göre seçin.";
  return "Şu anda yalnızca katalog aramalarını yanıtlayabiliyorum. Ürün adı, malzeme, renk veya ölçü belirterek sorun.";
}

void tarn_ai(FunctionContext& ctx) {
  auto& res = ctx.call.res;
  if (!ctx.caller.signed_in) return fn_error(res, 401, "Missing or invalid authorization");
  const json& body = ctx.body;
  if (!body.is_object() || !body.contains("brand_id") || !body["brand_id"].is_string() || !body.contains("message") ||
      !body["message"].is_string())
    return fn_error(res, 400, "brand_id ve message gerekli");
  const std::string brand_id = lower_ascii(body["brand_id"]);
  const std::string message = body["message"];
  if (!is_uuid(brand_id)) return fn_error(res, 400, "brand_id geçersiz");
  Backend& b = ctx.call.b;

  std::vector<Row> rows;
  {
    std::lock_guard lock(b.db->mutex());
    auto member = b.db->query_one(
        "SELECT 1 FROM brand_memberships m JOIN brands br ON br.id = m.brand_id WHERE m.profile_id = ? AND "
        "m.brand_id = ? AND m.status = 'active' AND (m.expires_at IS NULL OR m.expires_at > ?) AND br.is_deleted = 0",
        {ctx.caller.user_id, brand_id, now_timestamp()});
    if (!member) return fn_error(res, 403, "Bu markaya erişiminiz yok");
    for (auto& r : b.db->query("SELECT id, name, category, subcategory, collection, materials, colors, tags, w_cm, "
                               "d_cm, h_cm FROM products WHERE brand_id = ? AND is_active = 1 AND is_draft = 0 "
                               "ORDER BY rowid",
                               {brand_id})) {
      rows.push_back(Row{value_text(r[0]), value_text(r[1]), value_text(r[2]), value_text(r[3]), value_text(r[4]),
                         text_list(r[5]), text_list(r[6]), text_list(r[7]), number(r[8]), number(r[9]),
                         number(r[10])});
    }
  }

  const std::string folded = fold(message);
  const auto question = words(folded);

  // What this question names: values of the brand's own vocabulary.
  json named = json::object();
  for (const auto& key : kListFilters) {
    std::set<std::string> seen;
    json values = json::array();
    for (const auto& r : rows)
      for (const auto& v : field_values(r, key))
        if (!v.empty() && seen.insert(fold(v)).second && names(question, fold(v))) values.push_back(v);
    if (!values.empty()) named[key] = values;
  }
  // A category whose own sub-kind is named as well gives way to it: "yemek
  // masası" asks for dining tables, not for every table.
  if (named.contains("category") && named.contains("subcategory")) {
    json kept = json::array();
    for (const auto& c : named["category"]) {
      const bool narrowed = std::any_of(rows.begin(), rows.end(), [&](const Row& r) {
        return fold(r.category) == fold(c.get<std::string>()) && names_value(r, named, "subcategory");
      });
      if (!narrowed) kept.push_back(c);
    }
    if (kept.empty()) named.erase("category");
    else named["category"] = kept;
  }
  // "3 kişilik": only pieces that seat that many, as their words say.
  if (auto seats = seats_in(question)) named["seats"] = *seats;
  const json limits = size_limits(question);
  for (auto& [k, v] : limits.items()) named[k] = v;

  // Name and tag words rank the candidates and, alone, can be the match.
  auto score = [&](const Row& r) {
    int s = 0;
    for (const auto& w : words(fold(r.name)))
      if (w.size() >= 3 && names(question, w)) s += 3;
    for (const auto& t : r.tags)
      if (names(question, fold(t))) s += 2;
    return s;
  };

  // A question that names what it looks for (a category) is a new search by
  // its own terms; one that only narrows (a material, colour, collection or
  // size: "120 cm'den dar olanlar") builds on the previous answer's filters.
  const bool new_subject = named.contains("category") || named.contains("subcategory");
  json filters = json::object();
  const json& previous = body.contains("previous") && body["previous"].is_object() ? body["previous"] : json::object();
  if (!new_subject)
    for (auto& [k, v] : previous.items()) filters[k] = v;
  for (auto& [k, v] : named.items()) filters[k] = v;

  std::vector<std::pair<int, const Row*>> hits;
  const bool by_seats = seats_narrow(rows, filters);
  for (const auto& r : rows) {
    const int s = score(r);
    if (named.empty() && s == 0) continue;
    if (matches(r, filters, by_seats)) hits.push_back({s, &r});
  }
  std::stable_sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  if (named.empty() && hits.empty()) {
    send_json(res, 200,
              json{{"kind", "text"}, {"message", standard_answer(question)}, {"llm_status", "not_configured"}});
    return;
  }
  if (hits.empty()) {
    send_json(res, 200, json{{"kind", "products"},
                             {"message", "Aktif markada bu ölçütlere uyan ürün bulunamadı. Ölçüyü veya malzemeyi değiştirerek yeniden sorun."},
                             {"results", json::array()},
                             {"filters", filters}});
    return;
  }
  json ids = json::array();
  for (std::size_t i = 0; i < hits.size() && i < kMaxResults; ++i) ids.push_back(hits[i].second->id);
  const std::string text = hits.size() > kMaxResults
                               ? fmt::format("Aktif markada {} ürün eşleşti; ilk {} tanesi:", hits.size(), kMaxResults)
                               : fmt::format("Aktif markada {} ürün eşleşti.", hits.size());
  send_json(res, 200, json{{"kind", "products"}, {"message", text}, {"results", ids}, {"filters", filters}});
}

}  // namespace

void register_assistant_function(Backend& b) { b.functions["tarn-ai"] = tarn_ai; }

}  // namespace localbackend
