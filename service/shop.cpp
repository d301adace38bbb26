// The shop, purchases and gifts. The service alone decides prices and ownership: each purchase
// is checked and charged inside one transaction.
#include "shop.h"

#include "accounts.h"
#include "messages.h"
#include "routes.h"
#include "text.h"

namespace tavu::svc {

namespace {

// The limit is compared with utf8Length of the trimmed note, so it counts characters and not
// bytes: 80 Hebrew letters, 160 bytes, still pass.
constexpr std::size_t kNoteLimit = 80;

// Parsing runs with exceptions off, so malformed text gives a discarded value that is no array,
// and the result is an empty list. Elements that are not strings are skipped: ["skin.cop", 5]
// gives one id.
std::vector<std::string> idList(const std::string& text) {
  std::vector<std::string> out;
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_array())
    for (const auto& v : j)
      if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// `body` must be an object, which Call::json has checked. A missing or non-string item gets the
// same refusal as an id the catalog lacks.
std::string itemArg(const nlohmann::json& body) {
  auto it = body.find("item");
  if (it == body.end() || !it->is_string()) throw Refusal{400, msg::kUnknownItem};
  return it->get<std::string>();
}

// The catalog item that `id` names, on sale in `shop` and not free; refuses otherwise.
const CatalogItem& itemForSale(const std::string& id, const ShopDay& shop) {
  // The order of the checks picks the reason the player sees: a free item is refused as free even
  // when it is also not in today's shop.
  const CatalogItem* item = findItem(id);
  if (item == nullptr) throw Refusal{400, msg::kUnknownItem};
  if (item->price <= 0) throw Refusal{400, msg::kFreeItem};
  if (!inShop(id, shop)) throw Refusal{400, msg::kNotInShop};
  return *item;
}

// The balance is checked on `payer`, so the caller must have read that account inside the same
// transaction. Only the row is changed; the caller lowers its own copy.
void charge(Db& db, const Account& payer, std::int64_t price) {
  if (payer.coins < price) throw Refusal{409, msg::kNoCoins};
  Stmt(db, "UPDATE accounts SET coins = coins - ? WHERE id = ?").bind(price).bind(payer.id).run();
}

void recordPurchase(Db& db, const Account& payer, const std::string& item, std::int64_t price,
                    std::optional<std::int64_t> recipient, std::int64_t now) {
  Stmt(db,
       "INSERT INTO purchases(account, item, price, recipient, day, created) "
       "VALUES(?, ?, ?, ?, ?, ?)")
      .bind(payer.id)
      .bind(item)
      .bind(price)
      .bind(recipient)
      .bind(utcDate(now))
      .bind(now)
      .run();
}

}  // namespace

// An override row replaces both lists whole. Nothing from the rotation is mixed in, even when one
// of its lists is empty.
ShopDay shopForDay(Db& db, std::int64_t now) {
  Stmt s(db, "SELECT featured, daily FROM shop_overrides WHERE day = ?");
  s.bind(utcDate(now));
  if (s.step()) return ShopDay{idList(s.text(0)), idList(s.text(1))};
  return rotationFor(utcDayNumber(now));
}

bool hasShopOverride(Db& db, std::int64_t now) {
  Stmt s(db, "SELECT 1 FROM shop_overrides WHERE day = ?");
  s.bind(utcDate(now));
  return s.step();
}

// The shop ends at the next UTC midnight: on day number 1, endsAt is (1 + 1) * 86400 = 172800
// seconds.
nlohmann::json shopJson(const ShopDay& shop, std::int64_t now) {
  return {{"featured", shop.featured},
          {"daily", shop.daily},
          {"date", utcDate(now)},
          {"endsAt", isoTime((utcDayNumber(now) + 1) * 86400)}};
}

HttpResponse apiShop(Service& svc, Call&) {
  return svc.db().locked([&](Db& db) {
    std::int64_t now = svc.now();
    return jsonReply({{"shop", shopJson(shopForDay(db, now), now)},
                      {"override", hasShopOverride(db, now)}});
  });
}

HttpResponse apiBuy(Service& svc, Call& call) {
  std::string id = itemArg(call.json());
  return svc.db().transaction([&](Db& db) {
    std::int64_t now = svc.now();
    // The account is read again here because charge needs the balance as this transaction sees it,
    // not as it was when the caller was identified.
    Account a = *accountById(db, call.account->id);
    refuseDuringMaintenance(db, svc.isAdmin(a));
    ShopDay shop = shopForDay(db, now);
    const CatalogItem& item = itemForSale(id, shop);
    // Ownership comes before the price, so a repeated purchase is reported as owned even when the
    // coins would not cover it.
    if (ownsItem(db, a.id, id)) throw Refusal{409, msg::kOwned};
    std::int64_t price = shopPrice(item, shop);
    charge(db, a, price);
    addOwned(db, a.id, id, "buy", now);
    recordPurchase(db, a, id, price, std::nullopt, now);
    // charge left this copy as it was, and the reply's profile is built from it: 2000 - 1100 =
    // 900.
    a.coins -= price;
    return jsonReply({{"profile", profileJson(db, a, svc.isAdmin(a))}, {"price", price}});
  });
}

HttpResponse apiGift(Service& svc, Call& call) {
  nlohmann::json body = call.json();
  std::string id = itemArg(body);
  auto to = body.find("to");
  auto note = body.find("msg");
  if (to == body.end() || !to->is_string()) throw Refusal{400, msg::kNoSuchPlayer};
  if (note != body.end() && !note->is_string() && !note->is_null())
    throw Refusal{400, msg::kBadRequest};
  std::string toName = trim(to->get<std::string>());
  // An absent note and a null one both become the empty text.
  std::string text = note != body.end() && note->is_string() ? trim(note->get<std::string>()) : "";
  if (utf8Length(text) > kNoteLimit) throw Refusal{400, msg::kNoteTooLong};
  if (hasControlOrBidi(text)) throw Refusal{400, msg::kBadNote};
  return svc.db().transaction([&](Db& db) {
    std::int64_t now = svc.now();
    Account a = *accountById(db, call.account->id);
    refuseDuringMaintenance(db, svc.isAdmin(a));
    ShopDay shop = shopForDay(db, now);
    const CatalogItem& item = itemForSale(id, shop);
    // The recipient is looked up after the item is checked, so a bad item is reported first. A
    // name of spaces alone is empty after trim and ends as 404, while a missing `to` was refused
    // with 400.
    auto friendAccount = toName.empty() ? std::nullopt : accountByName(db, toName);
    if (!friendAccount) throw Refusal{404, msg::kNoSuchPlayer};
    if (friendAccount->id == a.id) throw Refusal{400, msg::kGiftSelf};
    if (ownsItem(db, friendAccount->id, id)) throw Refusal{409, msg::kFriendOwns};
    std::int64_t price = shopPrice(item, shop);
    charge(db, a, price);
    // The item goes to the friend while the coins came from the sender. A Refusal thrown anywhere
    // in this block undoes the charge, the ownership and both records together.
    addOwned(db, friendAccount->id, id, "gift", now);
    Stmt(db, "INSERT INTO gifts(recipient, sender, item, msg, created) VALUES(?, ?, ?, ?, ?)")
        .bind(friendAccount->id)
        .bind(a.id)
        .bind(id)
        .bind(text)
        .bind(now)
        .run();
    recordPurchase(db, a, id, price, friendAccount->id, now);
    a.coins -= price;
    return jsonReply({{"profile", profileJson(db, a, svc.isAdmin(a))}, {"price", price}});
  });
}

}  // namespace tavu::svc
