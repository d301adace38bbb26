// The request handlers, one group per file. Each takes the service and the call (with the
// signed-in account on routes that need one) and gives the reply or throws a Refusal.
#pragma once

#include <string_view>

#include "service.h"

namespace tavu::svc {

// release.cpp: releases, blobs and the launcher package.
HttpResponse apiManifest(Service&, Call&);
HttpResponse apiManifestSig(Service&, Call&);
HttpResponse apiBlob(Service&, Call&);  // GET and HEAD
HttpResponse apiDownload(Service&, Call&);
// The current launcher package's description byte for byte, its signature (DER, as the release's),
// and its installer (GET and HEAD).
HttpResponse apiLauncherManifest(Service&, Call&);
HttpResponse apiLauncherManifestSig(Service&, Call&);
HttpResponse apiLauncherSetup(Service&, Call&);
HttpResponse apiAdminBlob(Service&, Call&);
HttpResponse apiAdminRelease(Service&, Call&);
HttpResponse apiAdminLauncher(Service&, Call&);

// release_history.cpp: the kept releases, forgetting one, and the blob clean-up.
HttpResponse apiAdminReleases(Service&, Call&);
HttpResponse apiAdminReleaseManifest(Service&, Call&);
HttpResponse apiAdminReleaseForget(Service&, Call&);
HttpResponse apiAdminBlobsClean(Service&, Call&);

// signin.cpp: Discord and development sign-in.
HttpResponse authDiscord(Service&, Call&);
HttpResponse authCallback(Service&, Call&);
HttpResponse authDev(Service&, Call&);
// The sign-in routes are opened by the player's browser: their refusals are a short page in
// Hebrew with `text` and the way back to the launcher, not a JSON body.
HttpResponse signInNotice(int status, const std::string& text, int refreshSeconds = 0);
bool isSignInPath(std::string_view path);  // under /auth/
// The refusal of `req`: the sign-in page on a sign-in address, the JSON error elsewhere.
HttpResponse refusalReply(const HttpRequest& req, int status, const std::string& text);
// The text of a failure the server or a handler meets by itself (400, 404, 413, 507, else 500).
const char* failureText(int status);

// account_api.cpp: news, profile, name, logout, servers.
HttpResponse apiNews(Service&, Call&);
HttpResponse apiMe(Service&, Call&);
HttpResponse apiLogout(Service&, Call&);
HttpResponse apiName(Service&, Call&);
HttpResponse apiServers(Service&, Call&);

// shop.cpp: the day's shop, purchases and gifts.
HttpResponse apiShop(Service&, Call&);
HttpResponse apiBuy(Service&, Call&);
HttpResponse apiGift(Service&, Call&);

// admin.cpp: the admin console's API.
HttpResponse apiAdminStats(Service&, Call&);
HttpResponse apiAdminUser(Service&, Call&);
HttpResponse apiAdminAudit(Service&, Call&);
HttpResponse apiAdminCoins(Service&, Call&);
HttpResponse apiAdminGive(Service&, Call&);
HttpResponse apiAdminFullLocker(Service&, Call&);
HttpResponse apiAdminBan(Service&, Call&);
HttpResponse apiAdminShop(Service&, Call&);
HttpResponse apiAdminShopDays(Service&, Call&);
HttpResponse apiAdminNews(Service&, Call&);
HttpResponse apiAdminMaintenance(Service&, Call&);

// Writes one audit record of an admin action (who, what, which target, when), inside the
// action's transaction. `detail` is a JSON object of the action's settings.
// `targetAccount` is the player's account id on actions on one player.
void audit(Service&, Db&, const Call&, const std::string& action, const std::string& target,
           const nlohmann::json& detail, std::optional<std::int64_t> targetAccount = std::nullopt);

// game_servers.cpp: the game servers' API (shared key).
HttpResponse apiGameHeartbeat(Service&, Call&);
HttpResponse apiGameMatch(Service&, Call&);

}  // namespace tavu::svc
