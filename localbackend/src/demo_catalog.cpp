/*
 * Plans the demo catalogue and draws its pictures from fixed tables and index arithmetic, with no
 * random draws, so the same arguments give the same result. plan_catalog turns rooms of furniture
 * into products and stores in each its texts, measures, shape and three colours. product_picture
 * and collection_hero take those products and pass them to draw, which chooses the drawing by
 * shape and paints through a Pen that maps drawing units to pixels. brand_logo stands apart and
 * needs only a name and two colours. The tables are not changed after they are built, and each
 * picture has its own canvas, so pictures can be drawn on several threads at once.
 */
#include "demo_catalog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace localbackend::demo {

namespace {

// What the pictures draw.
enum Shape {
  // A new shape needs three things: a row in kPieces, a place in a room, and a case in draw.
  // Without a row, piece() takes the armchair's; without a case, the picture shows an empty floor.
  kArmchair, kSofa, kLoveseat, kCorner, kWingchair, kPouf, kCoffeeTable, kSideTable, kConsole, kBookcase,
  kDiningTable, kDesk, kChair, kStool, kSideboard, kMirror, kBed, kNightstand, kWardrobe, kLamp,
};

// How a piece is dressed: its option group and which palette colours it wears.
enum Finish { kSeat, kUpholstered, kWood, kMetal };

// One kind of furniture, shared by all series. plan_catalog scales the width and depth and adds
// the series' name and look.
struct Piece {
  const char* noun;
  const char* category;
  const char* code;  // the category in an SKU: BRAND-CODE-NUMBER, as the upload's SKU rule wants
  // The empty string ends up as null in the product row.
  const char* sub;   // "" for none
  // Width, depth and height in centimetres. The drawings do not follow them; they only space the
  // pieces in a collection's hero.
  double w, d, h;
  Shape shape;
  Finish finish;
};

// The categories and sub-categories are those of the complement table
// (src/assets/data/complements.json), so that the suggestions find sofas
// with their side tables and dining tables with their chairs.
const Piece kPieces[] = {
    {"Koltuk", "Koltuk", "KLT", "", 82, 86, 78, kArmchair, kSeat},
    {"Üçlü Kanepe", "Kanepe", "KNP", "Üçlü", 220, 95, 80, kSofa, kSeat},
    {"İkili Kanepe", "Kanepe", "KNP", "İkili", 168, 92, 80, kLoveseat, kSeat},
    {"Köşe Kanepe", "Kanepe", "KNP", "Köşe", 290, 180, 78, kCorner, kSeat},
    {"Berjer", "Berjer", "BRJ", "", 76, 84, 98, kWingchair, kSeat},
    {"Puf", "Puf", "PUF", "", 60, 60, 44, kPouf, kUpholstered},
    {"Orta Sehpa", "Sehpa", "SHP", "Orta sehpa", 110, 60, 38, kCoffeeTable, kWood},
    {"Yan Sehpa", "Sehpa", "SHP", "Yan sehpa", 50, 50, 52, kSideTable, kWood},
    {"Konsol", "Konsol", "KNS", "", 160, 42, 80, kConsole, kWood},
    {"Kitaplık", "Kitaplık", "KTP", "", 90, 35, 190, kBookcase, kWood},
    {"Yemek Masası", "Masa", "MSA", "Yemek masası", 200, 95, 75, kDiningTable, kWood},
    {"Çalışma Masası", "Masa", "MSA", "Çalışma masası", 140, 70, 75, kDesk, kWood},
    {"Sandalye", "Sandalye", "SND", "", 48, 54, 82, kChair, kSeat},
    {"Bar Taburesi", "Tabure", "TBR", "", 42, 42, 75, kStool, kUpholstered},
    {"Dresuar", "Dresuar", "DRS", "", 140, 40, 85, kSideboard, kWood},
    {"Ayna", "Ayna", "AYN", "", 80, 3, 180, kMirror, kMetal},
    {"Yatak", "Yatak", "YTK", "Çift kişilik", 170, 215, 105, kBed, kUpholstered},
    {"Komodin", "Komodin", "KMD", "", 50, 40, 55, kNightstand, kWood},
    {"Gardırop", "Dolap", "DLP", "", 200, 60, 220, kWardrobe, kWood},
    {"Lambader", "Aydınlatma", "AYD", "Lambader", 40, 40, 160, kLamp, kMetal},
};

// Looks the shape up by value, so the rows of kPieces may stand in any order. The armchair's row
// is the answer for a shape without one.
const Piece& piece(Shape s) {
  for (const auto& p : kPieces)
    if (p.shape == s) return p;
  return kPieces[0];
}

// The pieces of one series, by room.
using Room = std::vector<Shape>;
// The order within a room matters. The first three pieces of a collection's first room stand in
// its hero, so Fjord shows an armchair, a sofa and a loveseat.
const Room kLiving{kArmchair, kSofa, kLoveseat, kCoffeeTable, kSideTable, kPouf, kWingchair, kConsole};
const Room kLounge{kCorner, kArmchair, kCoffeeTable, kSideTable, kBookcase, kLamp};
const Room kDining{kDiningTable, kChair, kSideboard, kMirror, kStool, kConsole};
const Room kBedroom{kBed, kNightstand, kWardrobe, kMirror, kPouf};
const Room kStudy{kDesk, kChair, kBookcase, kLamp, kSideTable};

// The rooms of each demo collection, in turn.
std::vector<const Room*> rooms_of(const std::string& collection) {
  // The pointers lead to the constants above, and the lists are returned by value. No list is
  // empty, which plan_catalog relies on when it divides by the length.
  static const std::map<std::string, std::vector<const Room*>> rooms{
      {"Fjord", {&kLiving, &kDining}},  {"Linnea", {&kDining, &kLiving, &kStudy}}, {"Tundra", {&kBedroom, &kLounge}},
      {"Skog", {&kStudy, &kLiving}},    {"Havn", {&kLounge, &kDining}},           {"Vinter", {&kBedroom, &kLiving}},
      {"Ada", {&kLiving, &kDining}},    {"Mira", {&kBedroom, &kLounge}},
      {"Moor", {&kLiving, &kStudy}},    {"Heath", {&kDining, &kBedroom}},
  };
  auto it = rooms.find(collection);
  if (it != rooms.end()) return it->second;
  // A collection unknown to the table still gets a mixed range.
  return {&kLiving, &kDining, &kBedroom};
}

// Series names, per brand.
const std::vector<std::string>& series_names(const std::string& slug) {
  // The length of this list decides when plan_catalog starts to add " II" to a name.
  static const std::vector<std::string> nordvik{
      "Alva",  "Bryn",  "Eira",   "Frej",  "Hedda", "Idun",   "Kari",  "Liv",   "Maja",   "Nora",   "Oda",
      "Runa",  "Sigrid", "Tove",  "Ulla",  "Vera",  "Astrid", "Birk",  "Dagny", "Eldar",  "Finn",   "Gry",
      "Halden", "Ingrid", "Jorun", "Kjell", "Lone",  "Magne",  "Nils",  "Oskar", "Rolf",   "Saga",   "Tor",
      "Unni",  "Vidar", "Yrsa",   "Ebbe",  "Aslak", "Brage",  "Embla", "Gunn",  "Hild",   "Isak",   "Jarl",
      "Knut",  "Leif",  "Mette",  "Odin",  "Pelle", "Ragna",  "Solveig", "Trygve"};
  static const std::vector<std::string> lume{"Defne", "Lale", "Nehir", "Zeren", "Mina", "Ilgın", "Ekin", "Sarp"};
  static const std::vector<std::string> kestrel{"Ash", "Briar", "Fern", "Heather", "Rowan", "Sloe", "Wren"};
  static const std::vector<std::string> other{"Serie"};
  if (slug == "nordvik") return nordvik;
  if (slug == "lume") return lume;
  if (slug == "kestrel") return kestrel;
  return other;
}

// The colours of the colour taxonomy (src/assets/data/colors.json) that the
// demo uses, with their swatches.
Rgb colour_of(const std::string& name) {
  static const std::map<std::string, std::string> hex{
      {"Beyaz", "#f7f7f5"},  {"Krem", "#efe6d2"},   {"Bej", "#d9c7a7"},  {"Vizon", "#8b7d6b"},
      {"Gri", "#9a9a9a"},    {"Antrasit", "#3f4448"}, {"Siyah", "#1c1c1c"}, {"Kahverengi", "#6b4423"},
      {"Taba", "#a0642d"},   {"Yeşil", "#5e7b4c"},  {"Lacivert", "#1f2e4f"}, {"Mavi", "#3d6fb6"},
      {"Bordo", "#6d1a2a"},  {"Sarı", "#e2b93b"},   {"Turuncu", "#d9762b"}, {"Pembe", "#e4a1b0"},
  };
  // A name must match the table exactly, Turkish letters included. Anything else is drawn in the
  // same grey as "Gri".
  auto it = hex.find(name);
  return parse_hex_colour(it == hex.end() ? "#9a9a9a" : it->second);
}

// A material with the colour it comes in. The colour has to be a name that colour_of knows,
// otherwise the picture turns grey.
struct Look {
  const char* material;
  const char* colour;
};

// Upholstery, in the order of the option values (the first two are what a
// brand's first series wears: "Keten Bej" and "Bukle Krem").
const Look kFabrics[] = {{"Keten", "Bej"},    {"Bukle", "Krem"},  {"Kadife", "Yeşil"}, {"Deri", "Taba"},
                         {"Kadife", "Lacivert"}, {"Şönil", "Vizon"}, {"Keten", "Gri"},  {"Bukle", "Beyaz"},
                         {"Kadife", "Bordo"}, {"Deri", "Siyah"},  {"Yün", "Antrasit"}, {"Keten", "Sarı"}};
// Six woods, used both as a piece's own material and as the source of the surface options. The
// lacquer entry is the one that gets its colour added to the option name.
const Look kWoods[] = {{"Meşe", "Bej"},  {"Ceviz", "Kahverengi"}, {"Dişbudak", "Krem"},
                       {"Lake", "Siyah"}, {"Tik", "Taba"},         {"Kayın", "Vizon"}};
const Look kAccents[] = {{"Mermer", "Beyaz"}, {"Traverten", "Bej"}, {"Pirinç", "Sarı"}, {"Metal", "Siyah"},
                         {"Cam", "Gri"},      {"Rattan", "Bej"},    {"Mermer", "Yeşil"}, {"Krom", "Gri"}};
// Four coatings for four options, so every metal piece offers all of them and only the starting
// one differs.
const char* kCoatings[] = {"Pirinç", "Siyah metal", "Krom", "Bronz"};

template <class T, size_t N>
const T& pick(const T (&list)[N], int i) {
  // Wraps any index into the list, so callers can add up numbers freely: with twelve fabrics 13
  // gives entry 1. The second addition and remainder handle negative numbers, where -1 gives entry
  // 11.
  return list[static_cast<size_t>(((i % static_cast<int>(N)) + static_cast<int>(N)) % static_cast<int>(N))];
}

std::string look_name(const Look& l) { return std::string(l.material) + " " + l.colour; }

// Keeps the first occurrence and the order. The linen in "Bej" on oak in "Bej" thus lists one
// colour and not two.
void add_unique(std::vector<std::string>& list, const std::string& v) {
  if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

}  // namespace

// Works in two passes. The first lays out each collection's furniture, series by series. The
// second deals the products out over the collections in turn, so neighbouring numbers belong to
// different collections, and gives each its names, measures and look. The result has count
// entries, and entry n is product n for the caller.
std::vector<PlannedProduct> plan_catalog(const std::string& brand_slug, const std::vector<std::string>& collections,
                                         int count) {
  std::vector<PlannedProduct> out;
  // Must come before the divisions by the number of collections below.
  if (collections.empty()) return out;
  const auto& names = series_names(brand_slug);
  const int ncoll = static_cast<int>(collections.size());
  int next_series = 0;  // across the brand, so that series names do not repeat
  // Brands dress differently (the first brand's first series wears "Keten
  // Bej" on "Meşe").
  const int brand_look = brand_slug == "lume" ? 4 : brand_slug == "kestrel" ? 8 : 0;

  // Each collection's products in order: series after series, a room each.
  struct Slot {
    int series;  // the brand-wide series number
    int local;   // the series' number within its collection
    Shape shape;
  };
  std::vector<std::vector<Slot>> slots(static_cast<size_t>(ncoll));
  for (int c = 0; c < ncoll; ++c) {
    // The remainder goes to the first collections: 320 over 6 gives 53 each and one more for the
    // first two. This matches the dealing below, where collection c receives n = c, c + 6, c + 12
    // and so on.
    const int wanted = count / ncoll + (c < count % ncoll ? 1 : 0);
    const auto rooms = rooms_of(collections[static_cast<size_t>(c)]);
    // Rooms are added whole, so a list may grow past the wanted number. Fjord needs 54 places and
    // gets 56 from eight rooms of 8 and 6 pieces in turn; the surplus is not read.
    for (int local = 0; static_cast<int>(slots[static_cast<size_t>(c)].size()) < wanted; ++local) {
      const int series = next_series++;
      // The rooms repeat in a cycle. With two rooms the third series furnishes the first room
      // again, under a new name and look.
      for (Shape s : *rooms[static_cast<size_t>(local) % rooms.size()]) slots[static_cast<size_t>(c)].push_back({series, local, s});
    }
  }

  for (int n = 0; n < count; ++n) {
    const int c = n % ncoll;
    // Taking n = 7 of six collections: c is 1 and the place is 1, the second piece of the second
    // collection. The first pass has made each list long enough for this.
    const Slot& slot = slots[static_cast<size_t>(c)][static_cast<size_t>(n / ncoll)];
    const Piece& pc = piece(slot.shape);
    const int s = slot.series;
    // The series' look: its upholstery, wood and accent.
    const int fabric_index = slot.local * 3 + c * 5 + brand_look;
    // The index grows by 3 per series and by 5 per collection. The second series of the second
    // Nordvik collection has 3 + 5 = 8, "Kadife Bordo".
    const Look& fabric = pick(kFabrics, fabric_index);
    // Moves one step per series and per collection. The brand's offset is divided by four, so Lume
    // starts one wood further and Kestrel two.
    const Look& wood = pick(kWoods, slot.local + c + brand_look / 4);
    // Uses the brand-wide series number, unlike the fabric and the wood, which count within the
    // collection.
    const Look& accent = pick(kAccents, s * 3 + c);

    PlannedProduct p;
    std::string series = names[static_cast<size_t>(s) % names.size()];
    // Nordvik's 52 names are used up by series 51, so series 52 becomes "Alva II". Names stay
    // distinct up to twice the length of the list.
    if (s >= static_cast<int>(names.size())) series += " II";
    p.name = series + " " + pc.noun;
    p.collection = collections[static_cast<size_t>(c)];
    p.category = pc.category;
    p.category_code = pc.code;
    p.subcategory = pc.sub;
    // Series differ a little in size; the first of each collection keeps
    // the piece's own measures.
    const double scale = 1.0 + 0.05 * (slot.local % 4);
    // The factor takes the values 1.00, 1.05, 1.10 and 1.15 and then starts again. A sofa 220 wide
    // and 95 deep becomes 231 by 100 in the second series. The height keeps the piece's own
    // measure.
    p.w = std::round(pc.w * scale);
    p.d = std::round(pc.d * scale);
    p.h = pc.h;
    p.shape = pc.shape;
    // Each case sets the materials, the colours, an option group with exactly four options, and
    // the three drawing colours. The seeding counts on the four options.
    switch (pc.finish) {
      case kSeat:
      case kUpholstered:
        p.materials = {fabric.material, wood.material};
        add_unique(p.colors, fabric.colour);
        add_unique(p.colors, wood.colour);
        p.option_group = "Kumaş";
        // The options start at the fabric that the series wears, so the first one is the fabric
        // shown in the pictures. The others are the next three in the table.
        for (int k = 0; k < 4; ++k) p.options.push_back(look_name(pick(kFabrics, fabric_index + k)));
        // Seating alone gets a choice of legs. An empty list tells the caller to make no leg
        // group.
        if (pc.finish == kSeat) p.legs = {wood.material, "Siyah metal"};
        p.main = colour_of(fabric.colour);
        // A darker tone of the same fabric, so that base, back and arms stand out from the
        // cushions.
        p.second = mix(colour_of(fabric.colour), Rgb{20, 20, 20}, 0.22);
        p.legs_colour = colour_of(wood.colour);
        break;
      case kWood:
        p.materials = {wood.material};
        add_unique(p.materials, accent.material);
        add_unique(p.colors, wood.colour);
        add_unique(p.colors, accent.colour);
        p.option_group = "Yüzey";
        for (int k = 0; k < 4; ++k) {
          // The same index as the series' wood plus k, so option 0 is again the wood in the
          // pictures. Both expressions have to change together.
          const Look& l = pick(kWoods, slot.local + c + brand_look / 4 + k);
          // Surface options are named by material alone. The six materials differ, so the names
          // stay distinct without their colours.
          p.options.push_back(std::string(l.material) + (std::string(l.material) == "Lake" ? " siyah" : ""));
        }
        p.main = colour_of(wood.colour);
        p.second = colour_of(accent.colour);
        p.legs_colour = mix(colour_of(wood.colour), Rgb{20, 20, 20}, 0.3);
        break;
      case kMetal:
        p.materials = {accent.material};
        // Glass is added to every metal piece. If the accent already is "Cam", the list keeps a
        // single entry.
        add_unique(p.materials, "Cam");
        add_unique(p.colors, accent.colour);
        add_unique(p.colors, wood.colour);
        p.option_group = "Kaplama";
        for (int k = 0; k < 4; ++k) p.options.push_back(pick(kCoatings, s + k));
        p.main = colour_of(accent.colour);
        p.second = colour_of(wood.colour);
        p.legs_colour = mix(colour_of(accent.colour), Rgb{20, 20, 20}, 0.4);
        break;
    }
    out.push_back(std::move(p));
  }
  return out;
}

// ---- pictures -----------------------------------------------------------------

namespace {

// Draws in units of the picture: `u` pixels, the piece centred on `cx`, the
// floor at `fy`.
struct Pen {
  // The pen refers to the canvas and does not own it, so several pens of different scale can draw
  // on one picture.
  Canvas& c;
  double u;
  int cx, fy;
  int X(double x) const { return cx + static_cast<int>(std::lround(x * u)); }
  // Subtracted because heights count upwards from the floor while pixel rows count downwards. At
  // 320 by 240 the floor is row 192 and a unit 26.67 pixels, so height 1.9 is row 141.
  int Y(double y) const { return fy - static_cast<int>(std::lround(y * u)); }
  // A box from x0 to x1 (units from the centre), from height y0 up to y1.
  void box(double x0, double x1, double y0, double y1, Rgb col) const {
    // The edges are rounded and the size taken from their difference, so boxes that share an edge
    // meet without a gap. The minimum of one pixel keeps thin seams and door lines visible in
    // small pictures.
    c.rect(X(x0), Y(y1), std::max(1, X(x1) - X(x0)), std::max(1, Y(y0) - Y(y1)), col);
  }
  void round(double x, double y, double r, Rgb col) const {
    c.disc(X(x), Y(y), std::max(1, static_cast<int>(std::lround(r * u))), col);
  }
  void stroke(double x0, double y0, double x1, double y1, double t, Rgb col) const {
    c.line(X(x0), Y(y0), X(x1), Y(y1), std::max(1, static_cast<int>(std::lround(t * u))), col);
  }
};

// The legs lie within the given half width, each with its thickness counted inwards from the outer
// edge.
void legs(const Pen& p, double half, double height, double t, Rgb col) {
  p.box(-half, -half + t, 0, height, col);
  p.box(half - t, half, 0, height, col);
}

// Painted from back to front, later boxes covering earlier ones, so the order of the calls
// matters. half is half the width in units; seats sets the number of back cushions and must be at
// least one.
void sofa(const Pen& p, double half, const PlannedProduct& d, int seats) {
  legs(p, half - 0.3, 0.5, 0.3, d.legs_colour);
  p.box(-half, half, 0.5, 1.9, d.second);                 // base
  p.box(-half + 0.6, half - 0.6, 1.9, 2.6, d.main);       // seat cushions
  p.box(-half + 0.6, half - 0.6, 2.6, 4.4, d.second);     // back
  // The width between the arms shared out over the seats: for a half width of 5.2 and three seats,
  // (10.4 - 1.2) / 3 = 3.07 units. Each cushion is drawn 0.2 narrower, which leaves a dark gap
  // between neighbours.
  const double seat = (2 * half - 1.2) / seats;
  for (int k = 0; k < seats; ++k)                          // back cushions
    p.box(-half + 0.7 + k * seat, -half + 0.5 + (k + 1) * seat, 2.6, 4.1, d.main);
  p.box(-half, -half + 0.7, 0.5, 3.1, d.second);          // arms
  p.box(half - 0.7, half, 0.5, 3.1, d.second);
}

// Draws a body on two legs, with a thin line between doors and a handle in the middle of each. A
// single door gets no line, as the first loop starts at 1. doors is a divisor and must not be
// zero.
void cabinet(const Pen& p, double half, double top, double foot, int doors, const PlannedProduct& d) {
  legs(p, half - 0.2, foot, 0.3, d.legs_colour);
  p.box(-half, half, foot, top, d.main);
  const double door = 2 * half / doors;
  for (int k = 1; k < doors; ++k) p.box(-half + k * door - 0.05, -half + k * door + 0.05, foot + 0.2, top - 0.2, d.legs_colour);
  for (int k = 0; k < doors; ++k) p.box(-half + (k + 0.5) * door - 0.3, -half + (k + 0.5) * door + 0.3, (foot + top) / 2 - 0.06,
                                        (foot + top) / 2 + 0.06, d.second);
}

void draw(const Pen& p, const PlannedProduct& d) {
  // The plan carries the shape as a plain value, so it is cast back to the enum private to this
  // file. The drawing sizes are fixed in units; a wider product in the plan does not draw any
  // wider.
  switch (static_cast<Shape>(d.shape)) {
    case kArmchair: sofa(p, 2.6, d, 1); break;
    case kSofa: sofa(p, 5.2, d, 3); break;
    case kLoveseat: sofa(p, 4.0, d, 2); break;
    case kCorner:
      // The same body as a sofa, a little wider. The chaise must come after it, since it covers
      // the right part.
      sofa(p, 5.4, d, 3);
      p.box(2.2, 5.4, 0.5, 2.3, d.main);  // the chaise in front
      break;
    case kWingchair:
      legs(p, 2.0, 0.9, 0.3, d.legs_colour);
      p.box(-2.2, 2.2, 0.9, 2.3, d.second);
      p.box(-1.6, 1.6, 2.3, 5.6, d.main);
      p.box(-2.4, -1.5, 2.0, 5.0, d.second);  // wings
      p.box(1.5, 2.4, 2.0, 5.0, d.second);
      break;
    case kPouf:  // a low drum with a seam and a button on top
      p.box(-2.2, 2.2, 0.25, 2.0, d.main);
      p.box(-2.1, 2.1, 2.0, 2.25, d.second);
      p.box(-2.2, 2.2, 1.05, 1.15, d.second);
      p.box(-2.0, 2.0, 0.0, 0.25, d.legs_colour);
      break;
    case kCoffeeTable:
      legs(p, 4.2, 1.6, 0.35, d.legs_colour);
      p.box(-4.8, 4.8, 1.6, 2.1, d.second);   // top in the accent
      p.box(-4.4, 4.4, 0.5, 0.7, d.main);     // shelf
      break;
    case kSideTable:
      p.box(-0.2, 0.2, 0.2, 3.0, d.legs_colour);
      p.box(-1.1, 1.1, 0.0, 0.25, d.legs_colour);
      p.box(-1.9, 1.9, 3.0, 3.4, d.second);
      break;
    case kConsole: cabinet(p, 4.4, 3.8, 0.6, 3, d); break;
    case kSideboard: cabinet(p, 4.8, 3.6, 0.8, 4, d); break;
    case kBookcase:
      p.box(-2.6, 2.6, 0, 7.2, d.main);
      for (int k = 0; k < 4; ++k) {
        // Shelves are 1.7 units apart and their openings 1.2 high. The top one starts at 5.5 and
        // ends at 6.95, just below the top at 7.2.
        const double y = 0.4 + k * 1.7;
        p.box(-2.3, 2.3, y + 0.25, y + 1.45, Rgb{250, 248, 244});
        // Each shelf shifts its books by 0.2 units and changes their heights in a cycle of three,
        // so the four rows do not look alike.
        for (int b = 0; b < 5; ++b)  // books
          p.box(-2.1 + b * 0.55 + k * 0.2, -1.75 + b * 0.55 + k * 0.2, y + 0.25, y + 1.0 + 0.08 * ((b + k) % 3),
                b % 2 ? d.second : d.legs_colour);
      }
      break;
    case kDiningTable:
      legs(p, 4.6, 3.7, 0.45, d.legs_colour);
      p.box(-5.3, 5.3, 3.7, 4.2, d.main);
      p.box(-5.3, 5.3, 3.6, 3.75, d.second);
      break;
    case kDesk:
      legs(p, 3.6, 3.7, 0.35, d.legs_colour);
      p.box(-4.0, 4.0, 3.7, 4.1, d.main);
      p.box(1.2, 3.4, 2.5, 3.7, d.main);  // drawer
      p.box(2.0, 2.6, 3.05, 3.15, d.second);
      break;
    case kChair:
      legs(p, 1.5, 2.3, 0.3, d.legs_colour);
      p.box(-1.7, 1.7, 2.3, 2.8, d.main);
      p.box(-1.5, 1.5, 3.6, 5.2, d.main);
      p.box(-1.5, -1.2, 2.8, 3.6, d.legs_colour);
      p.box(1.2, 1.5, 2.8, 3.6, d.legs_colour);
      break;
    case kStool:
      // The slanting legs need strokes, since a box can only stand upright.
      p.stroke(-1.2, 0, -0.6, 3.6, 0.25, d.legs_colour);
      p.stroke(1.2, 0, 0.6, 3.6, 0.25, d.legs_colour);
      p.box(-0.9, 0.9, 1.3, 1.45, d.legs_colour);
      p.box(-1.3, 1.3, 3.6, 4.1, d.main);
      break;
    case kMirror:
      p.box(-2.0, 2.0, 0.1, 6.9, d.main);
      p.box(-1.7, 1.7, 0.4, 6.6, Rgb{206, 214, 219});
      p.box(-1.2, -0.9, 2.0, 5.8, Rgb{232, 238, 241});  // a reflection
      break;
    case kBed:
      legs(p, 5.0, 0.5, 0.3, d.legs_colour);
      // The bed is seen from the side with its head at the right. The blanket overlaps the
      // mattress but stops at 1.5, which leaves the right end free for the pillow.
      p.box(-5.3, 5.3, 0.5, 1.5, d.second);       // frame
      p.box(-5.0, 5.0, 1.5, 2.4, Rgb{246, 244, 240});  // mattress
      p.box(-5.0, 1.5, 2.0, 2.7, d.main);         // blanket
      p.box(3.0, 4.7, 2.4, 3.0, Rgb{240, 236, 228});   // pillow
      p.box(4.9, 5.6, 0.5, 5.2, d.main);          // headboard
      break;
    case kNightstand:
      // One door gives a body with a handle and no dividing line; the strip below adds a drawer
      // edge.
      cabinet(p, 1.5, 2.8, 0.5, 1, d);
      p.box(-1.5, 1.5, 2.1, 2.15, d.legs_colour);
      break;
    case kWardrobe: cabinet(p, 3.6, 7.2, 0.3, 3, d); break;
    case kLamp:
      p.box(-1.0, 1.0, 0, 0.25, d.legs_colour);
      p.box(-0.1, 0.1, 0.25, 5.8, d.main);
      for (int k = 0; k < 8; ++k) {  // the shade, wider at the bottom
        // Eight slices, each 0.2 high, narrow from a half width of 2.16 at the bottom to 1.32 at
        // the top.
        const double half = 1.2 + 0.12 * (8 - k);
        p.box(-half, half, 5.6 + k * 0.2, 5.8 + k * 0.2, d.second);
      }
      break;
  }
}

}  // namespace

// Draws one product in one of three settings. Views 1 and 2 return early, and any other number
// gives the plain front view. The ground is painted first and the piece last, so the piece covers
// shadow, rug and plant.
Canvas product_picture(const PlannedProduct& p, int w, int h, int view, Rgb paper, Rgb ink) {
  Canvas c(w, h, paper);
  c.gradient(paper, mix(paper, ink, 0.1));
  const int floor_y = h * 4 / 5;
  c.rect(0, floor_y, w, h - floor_y, mix(paper, ink, 0.16));
  // The picture is at least 12 units wide and 9 high. At a ratio of 4 to 3 both limits agree, so
  // 160 by 120 shows the same scene as 640 by 480. The floor then lies 7.2 units below the upper
  // edge, the height of the tallest pieces.
  const double u = std::min(w / 12.0, h / 9.0);
  if (view == 2) {
    // In a room: on a rug, with a plant beside it.
    Pen pen{c, u * 0.72, w / 2 - static_cast<int>(u * 0.7), floor_y};
    c.rect(pen.X(-6.0), floor_y, pen.X(6.0) - pen.X(-6.0), static_cast<int>(u * 0.9), mix(p.second, paper, 0.65));
    // Placed from the right edge of the picture, not from the piece, so it stays in the corner
    // whatever is drawn.
    const int pot_x = w - static_cast<int>(u * 1.4);
    const Rgb leaf{94, 123, 76};
    for (int k = 0; k < 6; ++k)
      c.disc(pot_x + static_cast<int>(u * 0.5 * ((k % 3) - 1)), floor_y - static_cast<int>(u * (2.0 + 0.5 * k)),
             static_cast<int>(u * 0.55), mix(leaf, Rgb{40, 60, 30}, 0.12 * (k % 3)));
    // The pot comes after the leaves because the lowest ones reach a little below its rim.
    c.rect(pot_x - static_cast<int>(u * 0.6), floor_y - static_cast<int>(u * 1.6), static_cast<int>(u * 1.2),
           static_cast<int>(u * 1.6), mix(paper, ink, 0.45));
    draw(pen, p);
    return c;
  }
  if (view == 1) {
    // From the side: a shadow to the right and the piece a little smaller.
    Pen shadow{c, u * 0.9, w / 2 + static_cast<int>(u * 0.5), floor_y};
    // This pen only places the shadow, half a unit to the right; the piece gets a pen of its own,
    // moved slightly to the left.
    c.rect(shadow.X(-5.0), floor_y, shadow.X(6.0) - shadow.X(-5.0), static_cast<int>(u * 0.5), mix(paper, ink, 0.3));
    Pen pen{c, u * 0.9, w / 2 - static_cast<int>(u * 0.3), floor_y};
    draw(pen, p);
    return c;
  }
  Pen pen{c, u, w / 2, floor_y};
  c.rect(pen.X(-5.5), floor_y, pen.X(5.5) - pen.X(-5.5), static_cast<int>(u * 0.3), mix(paper, ink, 0.26));
  draw(pen, p);
  return c;
}

// Shows up to three products of one collection, in the order of the plan. A name without products
// gives the empty room.
Canvas collection_hero(const std::vector<PlannedProduct>& plan, const std::string& collection, int w, int h, Rgb wall,
                       Rgb ink) {
  Canvas c(w, h, wall);
  c.gradient(mix(wall, Rgb{255, 255, 255}, 0.25), wall);
  const int floor_y = h * 3 / 4;
  c.rect(0, floor_y, w, h - floor_y, mix(wall, ink, 0.22));
  c.rect(0, floor_y, w, h / 60 + 1, mix(wall, ink, 0.35));
  // A window of light on the wall.
  c.rect(w * 8 / 100, h * 10 / 100, w * 16 / 100, h * 50 / 100, mix(wall, Rgb{255, 255, 255}, 0.55));
  // Pointers into the caller's plan, which outlives this call.
  std::vector<const PlannedProduct*> pieces;
  for (const auto& p : plan)
    if (p.collection == collection && pieces.size() < 3) pieces.push_back(&p);
  // Side by side, right of the collection's name (which the page writes at
  // the bottom left), about 20 cm to a drawing unit.
  double units = 0;
  // Each piece takes its width plus a gap of 1.5 units. Widths of 82, 220 and 168 cm give 4.1 + 11
  // + 8.4 + 4.5 = 28 units.
  for (const auto* p : pieces) units += p->w / 20.0 + 1.5;
  // The smaller of two scales, so the group fits both ways. For 960 by 390 and 28 units these are
  // 35.5 and 19.2, and 19.2 wins. The lower limit of one prevents a division by zero when there
  // are no pieces.
  const double u = std::min(h / 11.0, w * 0.56 / std::max(units, 1.0));
  double x = w * 0.41;
  for (const auto* p : pieces) {
    const double half = p->w / 40.0;
    // x is the left edge of the piece's place, while the pen wants its centre, hence the added
    // half width.
    Pen pen{c, u, static_cast<int>(x + half * u), floor_y};
    draw(pen, *p);
    x += (2 * half + 1.5) * u;
  }
  return c;
}

Canvas brand_logo(const std::string& name, Rgb accent, Rgb ink) {
  // Drawn four times larger and made small, for smooth edges.
  const int f = 4, size = 128 * f, mid = size / 2;
  Canvas c = Canvas::transparent(size, size);
  c.disc(mid, mid, 60 * f, accent);
  // Cuts the first disc down to a ring six pixels wide in the finished logo. It has to happen
  // before the inner disc is drawn, or it would wipe that out too.
  c.clear_disc(mid, mid, 54 * f);
  c.disc(mid, mid, 48 * f, accent);
  const int t = 9 * f;
  const int l = mid - 18 * f, r = mid + 18 * f, top = mid - 24 * f, bottom = mid + 24 * f;
  // Looks at the first byte only. An initial outside ASCII therefore ends in the default case, as
  // does any letter without a case of its own.
  const char initial = name.empty() ? '?' : name[0];
  switch (initial) {
    case 'N':
      c.line(l, bottom, l, top, t, ink);
      c.line(l, top, r, bottom, t, ink);
      c.line(r, bottom, r, top, t, ink);
      break;
    case 'L':
      c.line(l + 4 * f, top, l + 4 * f, bottom, t, ink);
      c.line(l + 4 * f, bottom, r, bottom, t, ink);
      break;
    case 'K':
      c.line(l, top, l, bottom, t, ink);
      c.line(r, top, l + 2 * f, mid, t, ink);
      c.line(l + 10 * f, mid - 6 * f, r, bottom, t, ink);
      break;
    default:
      // A plain bar in place of a letter.
      c.line(l, mid, r, mid, t, ink);
      break;
  }
  return c.reduced(f);
}

}  // namespace localbackend::demo
