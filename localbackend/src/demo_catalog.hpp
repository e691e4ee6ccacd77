// The demo catalogue's products: what a brand's collections hold (rooms of
// pieces in series that share a name, materials and colours), and their
// pictures and logos.
#pragma once

#include <string>
#include <vector>

#include "images.hpp"

namespace localbackend::demo {

// One product of the plan, before it gets its SKU, files and variants.
struct PlannedProduct {
  std::string name;          // series name and piece, e.g. "Alva Üçlü Kanepe"
  std::string collection;
  std::string category;      // as the complement table names it, capitalised
  std::string category_code; // three capitals for the SKU's middle part, e.g. "KNP"
  std::string subcategory;   // empty: none
  double w = 0, d = 0, h = 0;
  std::vector<std::string> materials;
  std::vector<std::string> colors;
  std::string option_group;            // "Kumaş", "Yüzey" or "Kaplama"
  std::vector<std::string> options;    // its values, four of them
  std::vector<std::string> legs;       // the "Ayak" values, empty for pieces without legs
  int shape = 0;                       // what the pictures draw
  Rgb main{}, second{}, legs_colour{};  // the pictures' colours
};

// `count` products spread over `collections` (product n in collection n mod
// their number); each collection holds rooms of pieces in series.
std::vector<PlannedProduct> plan_catalog(const std::string& brand_slug, const std::vector<std::string>& collections,
                                         int count);

// Picture `view` (0: front, 1: from the side, 2: a closer look) of a product
// on the brand's light ground.
Canvas product_picture(const PlannedProduct& p, int w, int h, int view, Rgb paper, Rgb ink);

// A collection's hero: a room set with the first pieces of the collection's
// first series, on a wall of the given colour.
Canvas collection_hero(const std::vector<PlannedProduct>& plan, const std::string& collection, int w, int h, Rgb wall,
                       Rgb ink);

// The brand's mark on a transparent ground: its initial cut out of a disc in
// the accent colour, readable on the brand's own ground and on a light one.
Canvas brand_logo(const std::string& name, Rgb accent, Rgb ink);

}  // namespace localbackend::demo
