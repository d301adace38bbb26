#include "test_support.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <stdexcept>

#include "text.h"

namespace tavu::svc::test {

namespace {

std::size_t collectBody(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

std::size_t collectHeader(char* data, std::size_t size, std::size_t n, void* user) {
  std::string line(data, size * n);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    auto* headers = static_cast<std::map<std::string, std::string>*>(user);
    (*headers)[asciiLower(line.substr(0, colon))] = trim(line.substr(colon + 1));
  }
  return size * n;
}

}  // namespace

nlohmann::json Reply::json() const {
  return nlohmann::json::parse(body, nullptr, false);
}

std::string Reply::error() const {
  auto j = json();
  if (j.is_object() && j.contains("error") && j["error"].is_string()) return j["error"];
  return {};
}

Reply request(const std::string& method, const std::string& url, const std::string& body,
              const Headers& headers) {
  CURL* c = curl_easy_init();
  if (c == nullptr) throw std::runtime_error("curl_easy_init");
  Reply r;
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  // No "Expect: 100-continue" pause for small bodies.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collectHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK) ADD_FAILURE() << method << " " << url << ": " << curl_easy_strerror(rc);
  return r;
}

Reply get(const std::string& url, const Headers& headers) { return request("GET", url, "", headers); }

Reply postJson(const std::string& url, const nlohmann::json& body, const Headers& headers) {
  Headers h = headers;
  h.push_back("Content-Type: application/json");
  return request("POST", url, body.dump(), h);
}

Headers bearer(const std::string& token) { return {"Authorization: Bearer " + token}; }

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tavu-svc-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

TestService::TestService(std::function<void(Config&)> tweak)
    : clock_(std::make_shared<std::atomic<std::int64_t>>(kTestEpoch)) {
  config_.dataDir = dir_.path() + "/data";
  config_.listenPort = 0;
  config_.admins = {"boss"};
  config_.accessLog = false;
  config_.workerThreads = 4;
  auto clock = clock_;
  config_.clock = [clock] { return clock->load(); };
  if (tweak) tweak(config_);
  start();
}

TestService::~TestService() {
  if (server_) server_->stop();
}

void TestService::start() {
  service_ = std::make_unique<Service>(config_);
  HttpServerOptions options;
  options.host = "127.0.0.1";
  options.port = 0;
  options.workerThreads = 4;
  HttpHandlers handlers;
  Service* svc = service_.get();
  handlers.plan = [svc](const HttpRequest& r) { return svc->plan(r); };
  handlers.handle = [svc](HttpRequest& r) { return svc->handle(r); };
  handlers.failure = [svc](int status) { return svc->failure(status); };
  std::string error;
  server_ = HttpServer::start(options, std::move(handlers), &error);
  if (!server_) throw std::runtime_error(error);
}

void TestService::restart() {
  server_->stop();
  server_.reset();
  service_.reset();
  start();
}

std::string TestService::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
}

std::string TestService::signIn(const std::string& name, int port) {
  return devSignIn(url(""), name, port);
}

std::string devSignIn(const std::string& base, const std::string& name, int port) {
  Reply page = get(base + "/auth/discord?port=" + std::to_string(port));
  EXPECT_EQ(page.status, 200);
  std::string state = stateFrom(page.body);
  Reply done = request("POST", base + "/auth/dev",
                       "state=" + urlEncode(state) + "&name=" + urlEncode(name),
                       {"Content-Type: application/x-www-form-urlencoded"});
  EXPECT_EQ(done.status, 302) << done.body;
  std::string token = fragmentValue(done.headers["location"], "token");
  EXPECT_EQ(token.size(), 64u) << done.headers["location"];
  return token;
}

std::string fragmentValue(const std::string& location, const std::string& key) {
  auto hash = location.find('#');
  if (hash == std::string::npos) return {};
  auto params = parseQuery(location.substr(hash + 1));
  return params[key];
}

std::string stateFrom(const std::string& text) {
  static const std::regex re("state(?:=|\" value=\")([0-9a-f]{32})");
  std::smatch m;
  if (std::regex_search(text, m, re)) return m[1];
  return {};
}

int filesIn(const std::string& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) ++n;
  return n;
}

}  // namespace tavu::svc::test
