// httpcheck: exercises the launcher's HTTP client from the command line, to check the Windows (WinHTTP)
// build for real, e.g. under Wine.
//
//   httpcheck [--timeout MS] [--stall MS] URL OUT        GET URL into the file OUT
//   httpcheck [--timeout MS] [--stall MS] --head URL     HEAD URL
//   httpcheck [--timeout MS] [--stall MS] --put URL IN   PUT the file IN to URL, streamed from disk
//
// Prints the status, the byte count and the SHA-256 of the reply body (for PUT and HEAD also up to 2,048
// bytes of the reply text), or the client's error text. Exit code 0 when a complete reply came, 1 on a
// transport error, 2 on bad arguments.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/http_client.h"
#include "common/sha256.h"

using namespace tavu::platform;

namespace {

std::vector<std::string> arguments() {
  int n = 0;
  LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> args;
  for (int i = 1; i < n; i++) args.push_back(pathText(std::filesystem::path(w[i])));
  LocalFree(w);
  return args;
}

int usage() {
  std::fprintf(stderr,
               "usage: httpcheck [--timeout MS] [--stall MS] URL OUT\n"
               "       httpcheck [--timeout MS] [--stall MS] --head URL\n"
               "       httpcheck [--timeout MS] [--stall MS] --put URL IN\n");
  return 2;
}

}  // namespace

int main() {
  auto args = arguments();
  HttpRequest req;
  std::string mode = "get";
  size_t i = 0;
  for (; i + 1 < args.size() && args[i].rfind("--", 0) == 0; i++) {
    if (args[i] == "--timeout") {
      req.timeout = std::chrono::milliseconds(std::stoll(args[++i]));
    } else if (args[i] == "--stall") {
      req.stallLimit = std::chrono::milliseconds(std::stoll(args[++i]));
    } else if (args[i] == "--head") {
      mode = "head";
    } else if (args[i] == "--put") {
      mode = "put";
    } else {
      return usage();
    }
  }
  size_t want = mode == "head" ? 1 : 2;
  if (args.size() - i != want) return usage();
  req.url = args[i];

  std::ofstream out;
  if (mode == "get") {
    out.open(pathFromText(args[i + 1]), std::ios::binary | std::ios::trunc);
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", args[i + 1].c_str());
      return 1;
    }
  } else if (mode == "head") {
    req.method = "HEAD";
  } else {
    req.method = "PUT";
    req.bodyFile = pathFromText(args[i + 1]);
    std::error_code ec;
    req.bodySize = int64_t(std::filesystem::file_size(req.bodyFile, ec));
    if (ec) {
      std::fprintf(stderr, "cannot read %s: %s\n", args[i + 1].c_str(), ec.message().c_str());
      return 1;
    }
    req.headers = {{"Content-Type", "application/octet-stream"}};
  }

  tavu::Sha256 hash;
  int64_t bytes = 0;
  std::string text;
  int begunWith = -1;
  BodySink sink;
  sink.begin = [&](int status) {
    begunWith = status;
    return true;
  };
  sink.write = [&](const char* data, size_t size) {
    hash.update(data, size);
    bytes += int64_t(size);
    if (text.size() < 2048) text.append(data, std::min(size, 2048 - text.size()));
    if (out.is_open()) out.write(data, std::streamsize(size));
    return bool(out) || !out.is_open();
  };
  sink.stopped = "cannot write the output file";

  HttpClient client;
  int status = 0;
  std::string error;
  DWORD start = GetTickCount();
  bool ok = client.send(req, status, &sink, error);
  DWORD ms = GetTickCount() - start;
  if (!ok) {
    std::printf("error: %s\nbytes: %lld\nms: %lu\n", error.c_str(), (long long)bytes, (unsigned long)ms);
    return 1;
  }
  std::printf("status: %d\nbegin: %d\nbytes: %lld\nsha256: %s\nms: %lu\n", status, begunWith, (long long)bytes,
              hash.hexDigest().c_str(), (unsigned long)ms);
  if (mode != "get") std::printf("reply: %s\n", text.c_str());
  return 0;
}
