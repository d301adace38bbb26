// The launcher's Authenticode check as a small program, for the Wine test (e2e/wine-authenticode.sh) and
// for an owner who wants to see what a launcher would decide:
//   tavu-authenticode-check RUNNING CANDIDATE...  for each candidate, one line: "same signer", or
//                                                 "refused: <reason>"; exit 0 when all are taken, else 1
//   tavu-authenticode-check FILE                "signed (<n> byte certificate)" (exit 0), or
//                                               "not signed: <reason>" (exit 1)
// Usage errors exit with 2. Never shipped.
#include <cstdio>
#include <string>

#include "platform/authenticode.h"

int wmain(int argc, wchar_t** argv) {
  using namespace tavu::platform;
  std::string reason;
  if (argc == 2) {
    const auto signer = authenticodeSigner(argv[1], reason);
    if (signer) std::printf("signed (%zu byte certificate)\n", signer->size());
    else std::printf("not signed: %s\n", reason.c_str());
    return signer ? 0 : 1;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: tavu-authenticode-check RUNNING CANDIDATE... | FILE\n");
    return 2;
  }
  int refused = 0;
  for (int i = 2; i < argc; i++) {
    if (sameSigner(authenticodeSigner, argv[1], argv[i], reason)) {
      std::printf("same signer\n");
    } else {
      std::printf("refused: %s\n", reason.c_str());
      refused++;
    }
  }
  return refused == 0 ? 0 : 1;
}
