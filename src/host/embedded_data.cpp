// Links the packed page tree into the executable. TAVU_UI_PACK is the archive's path, set by the build.
#include "host/embedded.h"

#include <cstdlib>

#include "platform/fatal.h"

// Two steps, so that TAVU_UI_PACK is expanded to its path before # makes a string of it.
#define TAVU_STR2(x) #x
#define TAVU_STR(x) TAVU_STR2(x)

#if defined(_WIN32)
#define TAVU_RODATA ".section .rdata,\"dr\"\n"
#else
#define TAVU_RODATA ".section .rodata\n"
#endif

// The closing zero byte lies after the end label, so it does not count in the archive's length.
// The final .text returns the assembler to the code section.
__asm__(TAVU_RODATA
        ".balign 16\n"
        ".global tavu_ui_pack_begin\n"
        "tavu_ui_pack_begin:\n"
        ".incbin \"" TAVU_STR(TAVU_UI_PACK) "\"\n"
        ".global tavu_ui_pack_end\n"
        "tavu_ui_pack_end:\n"
        ".byte 0\n"
        ".text\n");

extern "C" const char tavu_ui_pack_begin[];
extern "C" const char tavu_ui_pack_end[];

namespace tavu {

// Parsed once, at the first call; the views stay valid because the archive is part of the
// program's image.
const EmbeddedTree& uiTree() {
  static const EmbeddedTree tree = [] {
    auto t = EmbeddedTree::fromPack(std::string_view(tavu_ui_pack_begin, size_t(tavu_ui_pack_end - tavu_ui_pack_begin)));
    if (!t) platform::fatal("the page tree built into the launcher is damaged");
    return std::move(*t);
  }();
  return tree;
}

}  // namespace tavu
