// The handshake text is a setting, and both places that hold it agree.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <string>

#include "controlcenter/Handshake.h"
#include "qcfloader/resources/ResManager.h"

namespace ks {
namespace {

// Checks that publishing the handshake text gives the login and the resource text the same value,
// whether it comes from the installed default or the environment. guidForm accepts 36 characters,
// lower-case hex in groups of 8-4-4-4-12. The environment must be arranged before
// publishHandshakeText() is called, and a later setHandshakePassword() replaces what the login
// reads.
bool guidForm(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = s[i];
    if (dash ? c != '-' : !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

class Handshake : public ::testing::Test {
 protected:
  // Environment variables belong to the whole process, so an override left set would reach later
  // tests.
  void TearDown() override { ::unsetenv(settings::kHandshakeKey.environment); }
};

TEST_F(Handshake, TheInstalledDefaultIsPublishedToTheLoginAndTheResourceText) {
  ::unsetenv(settings::kHandshakeKey.environment);
  publishHandshakeText();
  const std::string text = handshakePassword();
  EXPECT_TRUE(guidForm(text)) << text;
  EXPECT_EQ(resManager().textByRid("vn.handshake.key"), text);
}

TEST_F(Handshake, TheEnvironmentOverridesTheDefaultAndSetReplacesIt) {
  const std::string mine = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
  ::setenv(settings::kHandshakeKey.environment, mine.c_str(), 1);
  publishHandshakeText();
  EXPECT_EQ(handshakePassword(), mine);
  EXPECT_EQ(resManager().textByRid("vn.handshake.key"), mine);
  setHandshakePassword("ffffffff-0000-1111-2222-333333333333");
  EXPECT_EQ(handshakePassword(), "ffffffff-0000-1111-2222-333333333333");
}

}  // namespace
}  // namespace ks
