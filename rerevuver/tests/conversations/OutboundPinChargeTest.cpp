// What a conversation's recorder connection holds of a record being read is
// charged, as it grows and falls, to the account of the client whose call
// made the conversation: past that account the connection's judge refuses
// with the setting's name, and the charge goes with the connection.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "platform/com/CallingPeer.h"
#include "platform/com/Ledger.h"
#include "rerevuver/conversations/Nm_OutboundPin.h"

namespace ks {
namespace {

TEST(OutboundPinCharge, WhatARecordHoldsIsChargedToTheAccountOfTheCallThatMadeTheConversation) {
  constexpr std::int64_t kAccount = 1024 * 1024;
  ::setenv("ZUR_COM_ACCOUNT_BYTES", std::to_string(kAccount).c_str(), 1);
  std::shared_ptr<com::Account> account = com::Account::forClient("client 1 (page)");
  ::unsetenv("ZUR_COM_ACCOUNT_BYTES");
  std::optional<Nm_OutboundPin> pin;
  {
    const com::ServingPeer serving(account->client(), &account);
    pin.emplace();
  }
  // Judged on the pin's thread long after the call, as records arrive.
  ConversationReader::HoldCheck check = pin->newHoldCheck();
  ASSERT_TRUE(check);
  EXPECT_EQ(check(kAccount / 2), "");
  EXPECT_EQ(account->held().bytes, kAccount / 2);
  const std::string why = check(2 * kAccount);
  EXPECT_NE(why.find("(ComAccountBytes)"), std::string::npos) << why;
  EXPECT_EQ(account->held().bytes, kAccount / 2) << "a refused record was charged";
  EXPECT_EQ(check(0), "");
  EXPECT_EQ(account->held().bytes, 0);
  EXPECT_EQ(check(1000), "");
  check = nullptr;
  EXPECT_EQ(account->held().bytes, 0) << "the charge outlived its connection";
}

}  // namespace
}  // namespace ks
