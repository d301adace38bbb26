// JSON string text as the launcher and the service write it: "<", ">", "&", U+2028 and U+2029 escaped, so
// the text is safe inside HTML and script; invalid UTF-8 becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace tavu {

// Appends the escaped, quoted form of a string.
void appendJSONString(std::string& out, std::string_view s);

}  // namespace tavu
