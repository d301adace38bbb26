// HTML escaping for text placed into markup or attribute values.
#pragma once

#include <string>
#include <string_view>

namespace tavu {

// & < > " ' as &amp; &lt; &gt; &#34; &#39;; everything else unchanged.
std::string htmlEscape(std::string_view s);

}  // namespace tavu
