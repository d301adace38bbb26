/*
 * Turns a sign-in code into a Discord user with two HTTP requests: the code is traded for an
 * access token, which then authorizes fetching the user's profile. Both share one helper that
 * reports only transport errors, so the caller checks the status and the JSON after each. A
 * failure returns false with a message in error.
 */
#include "discord_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "text.h"

namespace tavu::svc {

namespace {

constexpr std::size_t kReplyLimit = 64 * 1024;

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// libcurl calls this for each piece of the body. The limit covers the sum: with 65,000 bytes held,
// a piece of 1,000 would pass 65,536, and returning 0 instead of its length aborts the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
  auto* out = static_cast<std::string*>(user);
  std::size_t len = size * n;
  if (out->size() + len > kReplyLimit) return 0;  // too long: the transfer fails
  out->append(data, len);
  return len;
}

// One request; gives the status and fills `body`. `form` not empty makes it a POST.
bool request(const std::string& url, const std::string& form, const std::string& bearer,
             bool allowHttp, long* status, std::string* body, std::string* error) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlDeleter> c(curl_easy_init());
  if (!c) {
    *error = "curl_easy_init failed";
    return false;
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add = [&](const std::string& h) {
    // Appending returns the head of the list. release() lets go of the old head first, so reset()
    // doesn't free the nodes just extended.
    headers.reset(curl_slist_append(headers.release(), h.c_str()));
  };
  add("Accept: application/json");
  if (!bearer.empty()) add("Authorization: Bearer " + bearer);
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
  // Plain http only in development mode (a stand-in provider on this machine).
  curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, allowHttp ? "http,https" : "https");
  // A redirect is returned as its own status, which the callers reject as not 200, so the secret
  // and the token aren't sent on to another address.
  curl_easy_setopt(c.get(), CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.get(), CURLOPT_CONNECTTIMEOUT, 10L);
  // Covers the whole request, connecting included, so a sign-in's two requests take about 30
  // seconds at most.
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT, 15L);
  curl_easy_setopt(c.get(), CURLOPT_USERAGENT, "tavu-service");
  curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, body);
  curl_easy_setopt(c.get(), CURLOPT_ERRORBUFFER, errbuf);
  if (!form.empty()) {
    // libcurl keeps this pointer without copying, so form must outlive the transfer.
    curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, form.c_str());
    curl_easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
  }
  CURLcode rc = curl_easy_perform(c.get());
  if (rc != CURLE_OK) {
    *error = *errbuf ? errbuf : curl_easy_strerror(rc);
    return false;
  }
  // Any HTTP answer counts as success here, even a 404 or 500.
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, status);
  return true;
}

// A member that is missing, null or not a string gives an empty string.
std::string textMember(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool discordUserForCode(const Config& config, const std::string& code, DiscordUser* user,
                        std::string* error) {
  std::string form = "grant_type=authorization_code&code=" + urlEncode(code) +
                     "&redirect_uri=" + urlEncode(config.discordRedirectUri) +
                     "&client_id=" + urlEncode(config.discordClientId) +
                     "&client_secret=" + urlEncode(config.discordClientSecret);
  long status = 0;
  std::string body;
  if (!request(config.discordTokenUrl, form, "", config.devSignIn, &status, &body, error))
    return false;
  // With exceptions off, bad JSON gives a discarded value, which is not an object and so fails the
  // check below.
  auto tok = nlohmann::json::parse(body, nullptr, false);
  if (status != 200 || !tok.is_object()) {
    *error = "token endpoint answered " + std::to_string(status);
    return false;
  }
  std::string access = textMember(tok, "access_token");
  if (access.empty()) {
    *error = "token endpoint gave no access_token";
    return false;
  }
  // collect() appends, so without this the profile would follow the token reply and fail to parse.
  body.clear();
  if (!request(config.discordUserUrl, "", access, config.devSignIn, &status, &body, error))
    return false;
  auto me = nlohmann::json::parse(body, nullptr, false);
  if (status != 200 || !me.is_object()) {
    *error = "user endpoint answered " + std::to_string(status);
    return false;
  }
  user->id = textMember(me, "id");
  user->username = textMember(me, "username");
  user->globalName = textMember(me, "global_name");
  user->avatar = textMember(me, "avatar");
  // Only the id is required; the other fields may stay empty.
  if (user->id.empty() || user->id.size() > 32) {
    *error = "user endpoint gave no usable id";
    return false;
  }
  return true;
}

}  // namespace tavu::svc
