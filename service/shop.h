// The day's shop: an admin's override for the UTC date, else the automatic rotation.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

#include "catalog.h"
#include "db.h"

namespace tavu::svc {

ShopDay shopForDay(Db& db, std::int64_t now);
bool hasShopOverride(Db& db, std::int64_t now);
nlohmann::json shopJson(const ShopDay& shop, std::int64_t now);

}  // namespace tavu::svc
