// Users, groups and permissions; recorder nodes and trees; product and host
// records; briefcase folders.
#include <gtest/gtest.h>

#include "controlcenter/schema/FolderRecords.gen.h"
#include "controlcenter/schema/ProductRecords.gen.h"
#include "controlcenter/schema/TreeRecords.gen.h"
#include "controlcenter/schema/UserRecords.gen.h"
#include "controlcenter/tests/CcTestSupport.h"

namespace ks {
namespace {

using cctest::Case;
using cctest::compose;
using cctest::expectRoundTrips;
using cctest::parseAs;

// Each row is a schema getter, an input text and the text expected back; a row with no third
// member expects its input unchanged. The differences show the writing rules: attributes come out
// in the record's own order (NumCh, Version becomes Version, NumCh), flags read from 'yes' or
// 'true' are written 'Y', a flag at its 'N' default is left out, and unknown children such as
// Other are dropped. Repeated list entries stay: ops, x, ops gives three groups. A second Filter
// replaces the first, so HideAlarm is gone from the last row.
TEST(AccountRecords, ReadAndWriteAsTheirSchemasSay) {
  const Case cases[] = {
      // users, groups and permissions
      {&Com_UserRec_Impl::getSchema,
       "<Com_User Name='ann' DisplayName='Ann' Password='h' Disabled='Y'><Group Name='ops'/><Group Name='x' "
       "Deny='Y'/><Group Name='ops'/></Com_User>"},
      {&Com_UserRec_Impl::getSchema, "<User Name='ann' Disabled='N'/>", "<User Name='ann'></User>"},
      {&Com_UserRec_Impl::getSchema, "<Com_User><Group Deny='yes'/><Other/></Com_User>",
       "<Com_User><Group Deny='Y'/></Com_User>"},
      {&Com_UserGroupRec_Impl::getSchema, "<Com_UserGroup Name='g'></Com_UserGroup>"},
      {&Com_UserGroupRec_Impl::getSchema, "<UserGroup><Perm Name='b'/><Perm Name='a'/><Perm Name='b'/></UserGroup>"},
      {&Com_PermRec_Impl::getSchema, "<Perm Name='live'/>"},
      {&Com_GroupNameRec_Impl::getSchema, "<Group Name='g' Deny='true'/>", "<Group Name='g' Deny='Y'/>"},
      // nodes and trees, to any depth, siblings in order
      {&Com_TreeRec_Impl::getSchema,
       "<Tree Name='t'><Node Name='a' Container='Y'><Node Name='b'><Node Name='c' BcEntryRef='r' Value='v' "
       "ContextMenu='m'/></Node><Node Name='b2'/></Node><Node Name='d' Description='x'/></Tree>",
       "<Tree Name='t'><Node Name='a' Container='Y'><Node Name='b'><Node Name='c' BcEntryRef='r' Value='v' "
       "ContextMenu='m'></Node></Node><Node Name='b2'></Node></Node><Node Name='d' Description='x'></Node></Tree>"},
      {&Com_TreeNodeRec_Impl::getSchema, "<Node Container='Y'/>", "<Node Container='Y'></Node>"},
      {&Com_NodeRec_Impl::getSchema,
       "<Com_Node Name='n' IP='10.0.0.1' LocalTime='1500ms'><Topic Name='t1'/><Peer IP='a' LastSync='15'/>"
       "<Topic Name='t2'/><Peer Endpoint='e' Status='s'/></Com_Node>",
       "<Com_Node Name='n' IP='10.0.0.1' LocalTime='1500ms'><Peer IP='a' LastSync='15'/><Peer Endpoint='e' "
       "Status='s'/><Topic Name='t1'/><Topic Name='t2'/></Com_Node>"},
      {&Com_NodeRec_Impl::getSchema, "<LocalHost LocalTime='15000000'/>", "<LocalHost LocalTime='1500ms'></LocalHost>"},
      // product and host
      {&SysProductInfoRec_Impl::getSchema, "<SysProductInfo/>"},
      {&SysProductInfoRec_Impl::getSchema, "<SysProductInfo NumCh='16' Version='3.1'/>",
       "<SysProductInfo Version='3.1' NumCh='16'/>"},
      {&SysProductInfoRec_Impl::getSchema,
       "<SysProductInfo ProductType='p' Customer='c' CustomerFriendly='f' Version='v' Options=':o:' NumCh='1' "
       "NumIpCh='2' NumGenericCh='3' NumCapCh='4' NumIpr='5' NumPano='6' CvLevel='7' NumVtA='8' NumVtB='-9'/>"},
      {&HostAddressRec_Impl::getSchema, "<HostAddress Address='192.168.1.5'/>"},
      // briefcase folders and their filter
      {&BC_BriefcaseFolderRec_Impl::getSchema,
       "<BcFolder Description='d' Directory='dir' FileName='f.xml' StyleSheet='s' AutoArchive='2' "
       "ContainerType='c'></BcFolder>"},
      {&BC_BriefcaseFolderRec_Impl::getSchema, "<BcFolder Directory='x'><Filter HideAlarm='N'/></BcFolder>",
       "<BcFolder Directory='x'><Filter/></BcFolder>"},
      {&BC_BriefcaseFolderRec_Impl::getSchema,
       "<BcFolder><Filter HideAlarm='Y'/><Filter HideWarn='Y' HideInfo='Y' HidePlayerBookmark='Y' HideNode='Y' "
       "HideUser='Y' HideOpenChannel='Y' HideOpenPatternPage='Y' HideConfig='Y' HideHistory='Y' "
       "HideMessage='Y'/></BcFolder>",
       "<BcFolder><Filter HideWarn='Y' HideInfo='Y' HidePlayerBookmark='Y' HideNode='Y' HideUser='Y' "
       "HideOpenChannel='Y' HideOpenPatternPage='Y' HideConfig='Y' HideHistory='Y' HideMessage='Y'/></BcFolder>"},
  };
  // The root keeps the tag it was read under: the same user schema gives back User for one row and
  // Com_User for another, so the expected text must repeat the input's root tag.
  for (const Case& c : cases) expectRoundTrips(c);
}

// A record knows its own tag until it is stored in a parent's member, which then decides the tag.
// The default is not always the class name: the folder record writes BcFolder, while the filter
// record writes BC_Filter.
TEST(AccountRecords, RecordsMadeInCodeCarryTheirTypeNamesUntilAParentNamesThem) {
  EXPECT_EQ(compose(*newCom_UserRec()), "<Com_User></Com_User>");
  EXPECT_EQ(compose(*newCom_UserGroupRec()), "<Com_UserGroup></Com_UserGroup>");
  EXPECT_EQ(compose(*newCom_NodeRec()), "<Com_Node></Com_Node>");
  EXPECT_EQ(compose(*newBC_FilterRec()), "<BC_Filter/>");
  auto folder = newBC_BriefcaseFolderRec();
  EXPECT_EQ(compose(*folder), "<BcFolder></BcFolder>");
  // The folder takes ownership here, and the same kind of record that wrote BC_Filter alone now
  // writes Filter, the tag a parser of BcFolder looks for.
  folder->Filter.reset(newBC_FilterRec());
  EXPECT_EQ(compose(*folder), "<BcFolder><Filter/></BcFolder>");
}

// One millisecond is 10,000 counts, so 1500ms reads as 1500 * 10,000 = 15,000,000. The field holds
// the count; the unit exists only in the text.
TEST(AccountRecords, TimesAreHundredNanosecondCounts) {
  auto n = parseAs<Com_NodeRec>(&Com_NodeRec_Impl::getSchema, "<Com_Node LocalTime='1500ms'/>");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->LocalTime, 15000000);
  // One count more is no longer a whole number of milliseconds, so the writer falls back to the
  // bare count instead of rounding to 1500ms and losing it.
  n->LocalTime = 15000001;
  EXPECT_EQ(compose(*n), "<Com_Node LocalTime='15000001'></Com_Node>");
}

// The same record is written twice: compose gives the text a peer must be able to read, so it
// carries the password as stored, while logForm puts three asterisks in its place.
TEST(AccountRecords, AUsersPasswordIsMaskedInTheLogFormOnly) {
  auto u = newCom_UserRec();
  u->Name = "ann";
  u->Password = "c2VjcmV0";
  EXPECT_EQ(compose(*u), "<Com_User Name='ann' Password='c2VjcmV0'></Com_User>");
  // Kept in a variable so that both checks look at one text and can print it when they fail.
  const std::string log = cctest::logForm(*u);
  EXPECT_EQ(log.find("c2VjcmV0"), std::string::npos) << log;
  // The first check would also pass if the attribute were simply missing; this one requires it to
  // be present with the mask as its value.
  EXPECT_NE(log.find("Password='***'"), std::string::npos) << log;
}

}  // namespace
}  // namespace ks
