// The debug console's commands travel as stored calls of an opening record.
#include <gtest/gtest.h>

#include <vector>

#include "controlcenter/schema/DebugConsoleRecords.gen.h"
#include "controlcenter/tests/CcTestSupport.h"

namespace ks {
namespace {

using cctest::Case;
using cctest::compose;
using cctest::expectRoundTrips;
using cctest::parseAs;
using cctest::parseFailure;

// Takes the console's opening record from XML text to a record and back, then replays its stored
// commands into another protocol object. Text cases go through the schema that opening() returns;
// the replay test builds the same record in code, so both routes must compose the same form.
// Commands are held in the record's Commands member in call order, and can be delivered as copies,
// which leave them stored, or by move, which empties the storage.
XtagSchema* opening() { return OpenDebugConsoleManagerRec_Impl::getSchema(); }

TEST(DebugConsole, CommandsWriteEveryAttributeAndKeepTheirOrder) {
  // Interleaving DiskBenchmark, Command, DiskBenchmark shows that order holds across command types
  // and that they aren't grouped. Unset attributes are written with their defaults, so Size='4'
  // alone gains ChunkSize='0', Loop='0' and AutoSuspendRec='N'. Metadata differs: its empty Name
  // is dropped. The Unknown element leaves no trace.
  const Case cases[] = {
      {&opening, "<OpenDebugConsoleManager Name='dbg'><CloneChannel/></OpenDebugConsoleManager>",
       "<OpenDebugConsoleManager Name='dbg'><CloneChannel SourceChName='' Prefix='' Base='0' Count='0' "
       "ZeroPad='0'></CloneChannel></OpenDebugConsoleManager>"},
      {&opening,
       "<OpenDebugConsoleManager Name='d'><DiskBenchmark Drive='D:' Size='4'/><Command Action='a'><Metadata "
       "Name=''/></Command><DiskBenchmark Loop='2' AutoSuspendRec='Y'><Metadata Name='m'/></DiskBenchmark>"
       "<Unknown/></OpenDebugConsoleManager>",
       "<OpenDebugConsoleManager Name='d'><DiskBenchmark Drive='D:' Size='4' ChunkSize='0' Loop='0' "
       "AutoSuspendRec='N'></DiskBenchmark><Command Action='a' Options='' Tag1='' Tag2='' Tag3='' Tag4=''>"
       "<Metadata/></Command><DiskBenchmark Drive='' Size='0' ChunkSize='0' Loop='2' AutoSuspendRec='Y'>"
       "<Metadata Name='m'/></DiskBenchmark></OpenDebugConsoleManager>"},
      {&opening,
       "<OpenDebugConsoleManager Name='d'><SystemInfo/><AllocateMem Size='1'/><StorageMonitor SimCorrupt='c'/>"
       "<OpenWebBrowser URL='http://h/'/></OpenDebugConsoleManager>",
       "<OpenDebugConsoleManager Name='d'><SystemInfo></SystemInfo><AllocateMem Size='1' Loop='0' Reset='N'>"
       "</AllocateMem><StorageMonitor Enabled='0' SimCorrupt='c' SimTimeout='0'></StorageMonitor>"
       "<OpenWebBrowser URL='http://h/'></OpenWebBrowser></OpenDebugConsoleManager>"},
      {&opening, "<OpenDebugConsoleManager Name='empty'></OpenDebugConsoleManager>"},
  };
  for (const Case& c : cases) expectRoundTrips(c);
}

TEST(DebugConsole, TheOpeningRecordNeedsAName) {
  // An empty Name and a missing one hit the same check, because it looks only at the size.
  EXPECT_EQ(parseFailure(&opening, "<OpenDebugConsoleManager Name=''><Command/></OpenDebugConsoleManager>"),
            "Name.size() > 0 && \"Unspecified @Name\"");
  EXPECT_EQ(parseFailure(&opening, "<OpenDebugConsoleManager/>"), "Name.size() > 0 && \"Unspecified @Name\"");
}

// Keeps what a replay hands it, as "tag:Action" for commands.
struct Replayed : DebugConsoleProtocol {
  std::vector<std::unique_ptr<XtagHandler>> got;
  void Command(std::unique_ptr<DbgCommandRec> r) override { got.push_back(std::move(r)); }
  void DiskBenchmark(std::unique_ptr<DbgDiskBenchmarkRec> r) override { got.push_back(std::move(r)); }
};

TEST(DebugConsole, StoredCommandsReplayByCopyOrByMove) {
  auto open = newOpenDebugConsoleManagerRec();
  open->Name = "n";
  auto cmd = newDbgCommandRec();
  // A free-standing record has its own tag; once stored through Command() it is delivered and
  // written as "Command".
  EXPECT_EQ(cmd->tag(), "DbgCommand");
  cmd->Action = "run";
  open->Commands->Command(std::move(cmd));
  open->Commands->DiskBenchmark(newDbgDiskBenchmarkRec());
  const std::string written =
      "<OpenDebugConsoleManager Name='n'><Command Action='run' Options='' Tag1='' Tag2='' Tag3='' Tag4=''>"
      "</Command><DiskBenchmark Drive='' Size='0' ChunkSize='0' Loop='0' AutoSuspendRec='N'></DiskBenchmark>"
      "</OpenDebugConsoleManager>";
  EXPECT_EQ(compose(*open), written);

  Replayed target;
  open->Commands->deliverCopiesTo(target);
  // The second round would deliver nothing if the first had moved the records out. Two commands
  // twice make four, and entries 0 and 2 are separate copies of the same stored command.
  open->Commands->deliverCopiesTo(target);
  ASSERT_EQ(target.got.size(), 4u);
  EXPECT_EQ(target.got[0]->tag(), "Command");
  EXPECT_EQ(target.got[1]->tag(), "DiskBenchmark");
  EXPECT_NE(target.got[0].get(), target.got[2].get());
  EXPECT_EQ(compose(*open), written) << "copies leave the storage as it was";

  // This delivery hands over the stored records themselves: the count goes from 4 to 6 and the
  // opening record composes with no commands left.
  open->Commands->deliverAllTo(target);
  EXPECT_EQ(target.got.size(), 6u);
  EXPECT_EQ(compose(*open), "<OpenDebugConsoleManager Name='n'></OpenDebugConsoleManager>");
  EXPECT_EQ(cctest::raised([&] { open->Commands->delegate("Command"); }), "0 && \"No delegate\"");
}

}  // namespace
}  // namespace ks
