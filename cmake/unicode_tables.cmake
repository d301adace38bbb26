# Writes the Unicode tables the release path rule needs, from the Unicode Character Database text files
# (Debian's unicode-data package, /usr/share/unicode), so that every build folds letter case and finds
# invisible characters the same way without a Unicode library:
#   kCaseFold:  simple case folding (CaseFolding.txt, status C and S), code point -> folded code point;
#   kInvisible: code points of the categories Cc, Cf, Zs, Zl and Zp (UnicodeData.txt), U+0020 excepted.
# Usage: cmake -DUCD=/usr/share/unicode -DOUT=<file.inc> -P unicode_tables.cmake
if(NOT EXISTS "${UCD}/CaseFolding.txt" OR NOT EXISTS "${UCD}/UnicodeData.txt")
  message(FATAL_ERROR "Unicode data not found in ${UCD} (install Debian's unicode-data)")
endif()

file(STRINGS "${UCD}/CaseFolding.txt" folds REGEX "^[0-9A-F]+; [CS]; [0-9A-F]+;")
set(text "// Generated from ${UCD}/CaseFolding.txt and UnicodeData.txt by cmake/unicode_tables.cmake.\n")
file(STRINGS "${UCD}/CaseFolding.txt" version LIMIT_COUNT 1)
string(APPEND text "// ${version}\n")
string(APPEND text "constexpr CaseFold kCaseFold[] = {\n")
foreach(line IN LISTS folds)
  string(REGEX MATCH "^([0-9A-F]+); [CS]; ([0-9A-F]+);" _ "${line}")
  string(APPEND text "    {0x${CMAKE_MATCH_1}, 0x${CMAKE_MATCH_2}},\n")
endforeach()
string(APPEND text "};\n")

file(STRINGS "${UCD}/UnicodeData.txt" marks REGEX "^[0-9A-F]+;[^;]*;(Cc|Cf|Zs|Zl|Zp);")
string(APPEND text "constexpr char32_t kInvisible[] = {\n")
foreach(line IN LISTS marks)
  string(REGEX MATCH "^([0-9A-F]+);" _ "${line}")
  if(NOT CMAKE_MATCH_1 STREQUAL "0020")
    string(APPEND text "    0x${CMAKE_MATCH_1},\n")
  endif()
endforeach()
string(APPEND text "};\n")
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
