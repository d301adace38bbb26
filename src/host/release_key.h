// The owner's release key built into the product (TAVU_RELEASE_PUBLIC_KEY at configure time): a PEM
// public key, or the empty text when the build requires no signature.
#pragma once

namespace tavu {

const char* builtInReleaseKey();

}  // namespace tavu
