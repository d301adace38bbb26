// Tests: a throw-away owner's release key pair, and signatures made with it as the owner's launcher sends
// them (base64 in X-Release-Signature).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/der.h"
#include "common/ecdsa.h"

namespace tavu::svc::test {

struct Keys {
  std::string privatePem, publicPem;
  Keys() {
    std::string error;
    EXPECT_TRUE(ecdsa::generate(privatePem, publicPem, error)) << error;
  }
  std::string sign(std::string_view text) const {
    std::string sig, error;
    EXPECT_TRUE(ecdsa::sign(privatePem, text, sig, error)) << error;
    return der::base64Encode(sig);
  }
};

}  // namespace tavu::svc::test
