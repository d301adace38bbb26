/*
 * Holds an item table fixed at build time and derives each day's shop from it. The table is copied
 * once into a vector kept for the whole run, so the id index and the pointers from findItem stay
 * valid. rotationFor draws a ShopDay from the priced items; inShop and shopPrice work on any
 * ShopDay.
 */
#include "catalog.h"

#include <algorithm>
#include <unordered_map>

namespace tavu::svc {

namespace {

const CatalogItem kItems[] = {
#include "catalog.inc"
};

// splitmix64: a small, well-mixed generator; fixed here so that a day's shop never changes.
std::uint64_t nextRandom(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

const std::vector<CatalogItem>& catalogItems() {
  static const std::vector<CatalogItem> all(std::begin(kItems), std::end(kItems));
  return all;
}

const CatalogItem* findItem(std::string_view id) {
  static const auto index = [] {
    std::unordered_map<std::string_view, const CatalogItem*> m;
    for (const auto& it : catalogItems()) m.emplace(it.id, &it);
    return m;
  }();
  auto it = index.find(id);
  return it == index.end() ? nullptr : it->second;
}

ShopDay rotationFor(std::int64_t dayNumber) {
  std::vector<std::string_view> priced;
  for (const auto& it : catalogItems())
    if (it.price > 0) priced.push_back(it.id);
  // The draw depends on catalog order as well as the day: adding, removing, moving or pricing an
  // item can change the shop of any day.
  std::uint64_t state = 0x7441565553484F50ull ^ static_cast<std::uint64_t>(dayNumber);
  // With fewer than 8 priced items the shop is shorter and featured places fill first: 5 items
  // give 2 featured and 3 daily.
  std::size_t want = std::min(priced.size(), kFeaturedCount + kDailyCount);
  // Partial Fisher-Yates: the first `want` places get a uniform choice without repeats.
  for (std::size_t i = 0; i < want; ++i) {
    std::size_t j = i + static_cast<std::size_t>(nextRandom(state) % (priced.size() - i));
    std::swap(priced[i], priced[j]);
  }
  ShopDay day;
  for (std::size_t i = 0; i < want; ++i)
    (i < kFeaturedCount ? day.featured : day.daily).emplace_back(priced[i]);
  return day;
}

bool inShop(std::string_view id, const ShopDay& shop) {
  return std::find(shop.featured.begin(), shop.featured.end(), id) != shop.featured.end() ||
         std::find(shop.daily.begin(), shop.daily.end(), id) != shop.daily.end();
}

std::int64_t shopPrice(const CatalogItem& item, const ShopDay& shop) {
  bool featured = std::find(shop.featured.begin(), shop.featured.end(), item.id) !=
                  shop.featured.end();
  return featured ? item.featuredPrice : item.price;
}

}  // namespace tavu::svc
