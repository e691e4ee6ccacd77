// The material and colour taxonomies: matching keys and normalisation.
#include <gtest/gtest.h>

#include "catalog/materials.hpp"

namespace tarn {
namespace {

using Texts = std::vector<std::string>;

TEST(Materials, PackedTaxonomiesHaveEveryEntry) {
  ASSERT_EQ(material_taxonomy().size(), 72u);
  ASSERT_EQ(color_taxonomy().size(), 18u);
  EXPECT_EQ(material_taxonomy().front().label, "Deri");
  EXPECT_EQ(material_taxonomy().back().label, "Dokuma ip");
  EXPECT_EQ(color_taxonomy()[0].aliases.size(), 12u);
}

TEST(Materials, FoldKeys) {
  struct Case { const char* in; const char* key; };
  const Case cases[] = {
      {"  MEŞE ", "mese"}, {"çam", "pine"}, {"ÇAM", "pine"}, {"çam ağacı", "cam agaci"}, {"cam", "cam"},
      {"IŞIK", "isik"}, {"İroko", "iroko"}, {"Bouclé", "boucle"}, {"âbc", "âbc"}, {"GÜL KURUSU", "gul kurusu"},
      {"Öğe", "oge"},
  };
  for (const Case& c : cases) EXPECT_EQ(fold_taxonomy_text(c.in), c.key) << c.in;
}

TEST(Materials, NormalizeMaterials) {
  struct Case { Texts in; Texts keep; Texts out; };
  const Case cases[] = {
      {{" MEŞE "}, {}, {"Meşe"}},                 // through the label
      {{"Oak"}, {}, {"Meşe"}},                    // through an alias
      {{"çam"}, {}, {"Çam"}},
      {{"cam"}, {}, {"Cam"}},
      {{"Meşe", "oak", "ceviz"}, {}, {"Meşe", "Ceviz"}},  // duplicates dropped, order kept
      {{"PU deri", "inox"}, {}, {"Suni deri", "Paslanmaz çelik"}},
      {{"Eski kaplama", "meşe"}, {"Eski kaplama"}, {"Eski kaplama", "Meşe"}},  // kept as it came
  };
  for (const Case& c : cases) {
    auto r = normalize_materials(c.in, c.keep);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, c.out);
  }
  EXPECT_EQ(normalize_materials({"Eski kaplama"}, {}).error(), "Materyali hazır listeden seçin: Eski kaplama");
  // keep is compared byte for byte
  EXPECT_EQ(normalize_materials({"eski kaplama"}, {"Eski kaplama"}).error(),
            "Materyali hazır listeden seçin: eski kaplama");
  EXPECT_EQ(normalize_materials({}, {}).error(), "En az bir materyal seçin");
  EXPECT_TRUE(normalize_materials(Texts(24, "meşe"), {}).has_value());
  // 25 fail before any matching, even unknown names
  EXPECT_EQ(normalize_materials(Texts(25, "yok böyle"), {}).error(), "En fazla 24 materyal seçebilirsiniz");
}

TEST(Materials, NormalizeColors) {
  EXPECT_EQ(*normalize_colors({"Kahve Rengi", "off white", "KIRMIZI", "navy", "kahve"}),
            (Texts{"Kahverengi", "Beyaz", "Kırmızı", "Lacivert"}));
  EXPECT_EQ(*normalize_colors({}), Texts{});
  EXPECT_EQ(normalize_colors(Texts(9, "beyaz")).error(), "En fazla 8 renk seçebilirsiniz");
  EXPECT_TRUE(normalize_colors(Texts(8, "beyaz")).has_value());
  EXPECT_EQ(normalize_colors({"beyaz", "fuşya"}).error(), "Rengi hazır listeden seçin: fuşya");
}

TEST(Materials, ParseTaxonomyIgnoresOtherKeys) {
  auto r = parse_taxonomy(R"([{"id":"a","label":"A","hex":"#000","aliases":["x"]},{"label":"B"}])");
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].aliases, Texts{"x"});
  EXPECT_TRUE((*r)[1].aliases.empty());
  EXPECT_FALSE(parse_taxonomy(R"([{"id":"a"}])").has_value());
  EXPECT_FALSE(parse_taxonomy("{}").has_value());
}

}  // namespace
}  // namespace tarn
