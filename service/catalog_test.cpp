// The embedded item table and the automatic shop.
#include "catalog.h"

#include <gtest/gtest.h>

#include <set>

namespace tavu::svc {
namespace {

TEST(Catalog, EmbedsThePagesCatalog) {
  const auto& all = catalogItems();
  // The count and both ends together catch a table that was cut short or had its outer items
  // moved.
  ASSERT_EQ(all.size(), 176u);
  EXPECT_EQ(all.front().id, "skin.oxu");
  EXPECT_EQ(all.back().id, "glider.galaxy");
  struct Case {
    const char* id;
    const char* rarity;
    std::int64_t price;
    std::int64_t featured;
  };
  const Case cases[] = {
      {"skin.oxu", "common", 0, 0},           {"skin.oxu.gold", "legendary", 2000, 1600},
      {"skin.kid.arctic", "rare", 900, 700},  {"skin.gorvu.arctic", "epic", 1400, 1100},
      {"skin.cop", "epic", 1400, 1100},       {"pick.default", "common", 0, 0},
      {"pick.axe", "uncommon", 600, 500},     {"glider.check", "uncommon", 600, 500},
  };
  for (const auto& c : cases) {
    const CatalogItem* it = findItem(c.id);
    ASSERT_NE(it, nullptr) << c.id;
    EXPECT_EQ(it->rarity, c.rarity) << c.id;
    EXPECT_EQ(it->price, c.price) << c.id;
    EXPECT_EQ(it->featuredPrice, c.featured) << c.id;
  }
  // Lookup is by exact id: a longer prefix, a trailing dot, an empty text and a change of case
  // must each miss.
  for (const char* missing : {"pickaxe.axe", "skin.oxu.", "", "SKIN.OXU"})
    EXPECT_EQ(findItem(missing), nullptr) << missing;
}

TEST(Catalog, RotationIsStableAndWellFormed) {
  EXPECT_EQ(rotationFor(20000).featured, rotationFor(20000).featured);
  EXPECT_EQ(rotationFor(20000).daily, rotationFor(20000).daily);
  std::set<std::vector<std::string>> distinct;
  for (std::int64_t day = 20000; day < 20365; ++day) {
    ShopDay s = rotationFor(day);
    ASSERT_EQ(s.featured.size(), 2u);
    ASSERT_EQ(s.daily.size(), 6u);
    std::set<std::string> ids;
    for (const auto* list : {&s.featured, &s.daily})
      for (const auto& id : *list) {
        const CatalogItem* it = findItem(id);
        ASSERT_NE(it, nullptr);
        EXPECT_GT(it->price, 0);
        ids.insert(id);
      }
    // 2 featured plus 6 daily ids make 8 only if none repeats, within a list or across the two.
    EXPECT_EQ(ids.size(), 8u);
    distinct.insert(s.daily);
  }
  // The set compares lists in order, so the same six ids drawn in another order count as a
  // different shop. At least 361 of the 365 days must differ.
  EXPECT_GT(distinct.size(), 360u);  // the shop changes from day to day
}

TEST(Catalog, ShopPriceUsesTheFeaturedDiscountOnlyForFeaturedIds) {
  const CatalogItem& cop = *findItem("skin.cop");
  // The three cases place the item among the featured, among the daily, and in both lists. In
  // both, the featured price wins, because shopPrice looks at the featured list alone.
  EXPECT_EQ(shopPrice(cop, ShopDay{{"skin.cop", "pick.axe"}, {}}), 1100);
  EXPECT_EQ(shopPrice(cop, ShopDay{{"pick.axe"}, {"skin.cop"}}), 1400);
  EXPECT_EQ(shopPrice(cop, ShopDay{{"skin.cop"}, {"skin.cop"}}), 1100);
}

}  // namespace
}  // namespace tavu::svc
