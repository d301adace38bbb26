// The UI file handler: the sign-in finishing page at "/auth/done", else the embedded page tree served as
// a static file server does (index pages, slash redirects, folder listings, content types, byte ranges).
#pragma once

#include <string>
#include <string_view>

#include "host/embedded.h"
#include "net/http.h"

namespace tavu {

// Lexical clean-up of a slash path as URL paths are cleaned: repeated slashes, "." and ".." resolved,
// never above the root; the result starts with "/" and has no trailing slash except for the root.
std::string cleanPath(std::string_view path);

// The content type of a file name by its extension ("" when the table has none).
std::string contentTypeByExtension(std::string_view name);

// Every reply carries X-Frame-Options DENY and CSP frame-ancestors 'none', so no other site can frame
// the page.
net::Response serveUI(const EmbeddedTree& tree, std::string_view finishingPage, const net::Request& request);

}  // namespace tavu
