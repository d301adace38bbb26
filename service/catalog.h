// The cosmetic items the service sells, embedded at build time from the page's catalog module.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavu::svc {

struct CatalogItem {
  std::string_view id;
  std::string_view type;    // "skin", "pickaxe", "glider"
  std::string_view rarity;  // "common" ... "legendary"
  std::int64_t price;       // full price in coins; 0 for a free item
  std::int64_t featuredPrice;  // the price while the item stands among the day's featured items
};

// Every item, in catalog order.
const std::vector<CatalogItem>& catalogItems();
// The item with exactly this id, or nullptr.
const CatalogItem* findItem(std::string_view id);

// One day's shop: item ids.
struct ShopDay {
  std::vector<std::string> featured;
  std::vector<std::string> daily;
};

inline constexpr std::size_t kFeaturedCount = 2;
inline constexpr std::size_t kDailyCount = 6;

// The automatic shop of a UTC day (days since 1970-01-01): 2 featured and 6 daily priced items,
// all different, drawn by a generator seeded with the day, so every run agrees on every day.
ShopDay rotationFor(std::int64_t dayNumber);

// The price charged in `shop`: the featured price when the id stands among its featured items.
std::int64_t shopPrice(const CatalogItem& item, const ShopDay& shop);

bool inShop(std::string_view id, const ShopDay& shop);

}  // namespace tavu::svc
