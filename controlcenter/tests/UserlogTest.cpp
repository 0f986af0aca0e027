// User-log lines and messages.
#include <gtest/gtest.h>

#include "controlcenter/schema/UserlogRecords.gen.h"
#include "controlcenter/tests/CcTestSupport.h"

namespace ks {
namespace {

using cctest::Case;
using cctest::compose;
using cctest::expectRoundTrips;
using cctest::parseAs;

XtagSchema* userlog() { return UserlogRec_Impl::getSchema(); }

// A line owns an event record from creation, so an empty Com_Event is written even when the input
// had none.
TEST(Userlog, EveryLineHoldsItsEventSentence) {
  EXPECT_EQ(compose(*newUserlogRec()), "<Userlog><Com_Event/></Userlog>");
  // Comments are a list while the event is a single slot. The event is therefore written after the
  // comments wherever it was read, and repeated comments such as 'b' are both kept. AlarmState='0'
  // disappears on writing, whereas '2' stays.
  const Case cases[] = {
      {&userlog, "<Userlog/>", "<Userlog><Com_Event/></Userlog>"},
      {&userlog,
       "<Userlog Time='1000ms' HumanTime='h' EndTime='12345' EndHumanTime='e' Description='d' Type='Alarm' "
       "Acked='Y' AlarmState='2' AlarmTypes=':motion:' Channel='Ch1'><Comment Comment='c1' User='u' "
       "Time='5' Type='t'/><Comment Comment='c2'/><Com_Event SubjectType='Camera' Subject='Ch1' Verb='detected' "
       "Object='motion' Adverb='twice'/><Com_EventDescription MessageRid='msg.1'><Com_ReplaceStr Name='ch' "
       "Value='1'/><Com_ReplaceStr Name='t' Value='x'/></Com_EventDescription></Userlog>"},
      // the second event replaces the first; comments keep their order
      {&userlog,
       "<Userlog Type='Alarm' AlarmState='0'><Com_Event Verb='first'/><Comment Comment='b'/><Com_Event "
       "Verb='second'/><Comment Comment='a'/><Comment Comment='b'/></Userlog>",
       "<Userlog Type='Alarm'><Comment Comment='b'/><Comment Comment='a'/><Comment Comment='b'/><Com_Event "
       "Verb='second'/></Userlog>"},
      {&Com_MessageRec_Impl::getSchema, "<Com_Message Time='1500ms' HumanTime='h' Title='t' Text='x'/>"},
  };
  for (const Case& c : cases) expectRoundTrips(c);
}

// Checks the parsed fields directly, because the written text cannot tell a state of 0 from a
// state that was left out.
TEST(Userlog, TheAlarmStateIsAFieldEvenWhenNotWritten) {
  auto line = parseAs<UserlogRec>(&userlog, "<Userlog Type='Alarm' AlarmState='0'/>");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->Type, "Alarm");
  EXPECT_EQ(line->AlarmState, 0);
  // Com_Event is a pointer, so its presence is checked as well as its written form.
  ASSERT_TRUE(line->Com_Event);
  EXPECT_EQ(compose(*line), "<Userlog Type='Alarm'><Com_Event/></Userlog>");
}

}  // namespace
}  // namespace ks
