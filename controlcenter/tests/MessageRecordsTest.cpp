// Login and access, control notifications, data entries and queries,
// briefcase folders: the records of the messages a client meets first.
#include <gtest/gtest.h>

#include "controlcenter/schema/BriefcaseRecords.gen.h"
#include "controlcenter/schema/DataEntryRecords.gen.h"
#include "controlcenter/schema/LoginRecords.gen.h"
#include "controlcenter/schema/NotifyRecords.gen.h"
#include "controlcenter/schema/PushRecords.gen.h"
#include "controlcenter/tests/CcTestSupport.h"

namespace ks {
namespace {

using namespace cctest;

// Parses message records from XML, composes them again and compares the text, covering logins,
// notifications, data entries and briefcases. The small getters name the schemas that the case
// tables use most; a case gives the input and, where the composed form differs, the expected
// output. Further checks build records in code, to pin down what parsing alone can't show: which
// defaults are left out, which tag a nested record is written under, and that secrets are masked
// in the log form but not on the wire.
XtagSchema* init() { return InitControlConnectionRec_Impl::getSchema(); }
XtagSchema* access() { return Com_UserAccessRec_Impl::getSchema(); }
XtagSchema* notification() { return ControlChangeNotificationRec_Impl::getSchema(); }
XtagSchema* entry() { return Com_DataEntryRec_Impl::getSchema(); }
XtagSchema* folderContent() { return BcFolderContentRec_Impl::getSchema(); }
XtagSchema* update() { return UpdateBriefcaseRec_Impl::getSchema(); }

TEST(MessageRecords, LoginAndAccess) {
  // Child elements are written in a fixed order, not in input order: Com_CloudConn comes in first
  // but goes out after Com_LoginRequest. AccessDenied='N' is the default and disappears, while
  // 'yes' is read as true and written as 'Y'. In the body case the blocks "ab" and "c~2d" are
  // joined into the single block "abc~2d".
  const Case cases[] = {
      {&init,
       "<InitControlConnection Cookie='c'><Com_CloudConn ConnectionId='x'/><Com_LoginRequest UserName='u' "
       "Password='p' IP='1.2.3.4' ClientVersion='3' SsoKey='s' ClientProfile='cp' Subs='4'/></InitControlConnection>",
       "<InitControlConnection Cookie='c'><Com_LoginRequest UserName='u' Password='p' IP='1.2.3.4' "
       "ClientVersion='3' SsoKey='s' ClientProfile='cp' Subs='4'/><Com_CloudConn ConnectionId='x'/>"
       "</InitControlConnection>"},
      {&access, "<UserAccess AccessDenied='Y'/>", "<UserAccess AccessDenied='Y'></UserAccess>"},
      {&access, "<UserAccess AccessDenied='N' InproperHandshake='Y'></UserAccess>",
       "<UserAccess InproperHandshake='Y'></UserAccess>"},
      // a User is the system's user here; Perm keeps order and duplicates
      {&access,
       "<UserAccess AuthorizeKey='k'><SysProductInfo NumCh='4'/><User Name='ann'><Group Name='g'/></User><Perm "
       "Name='b'/><Perm Name='a'/><Perm Name='b'/><Unknown/></UserAccess>",
       "<UserAccess AuthorizeKey='k'><Perm Name='b'/><Perm Name='a'/><Perm Name='b'/><User Name='ann'><Group "
       "Name='g'/></User><SysProductInfo NumCh='4'/></UserAccess>"},
      {&Com_ConnectionDeniedRec_Impl::getSchema, "<ConnectionDenied Reason='3'/>"},
      {&Com_LoginResponseRec_Impl::getSchema, "<Com_LoginResponse UserName='u' LoginStatus='s' ServerVersion='7'/>"},
      {&InitControlCenterRec_Impl::getSchema, "<InitControlCenter UseDB='yes'/>", "<InitControlCenter UseDB='Y'/>"},
      {&ContentReadyRec_Impl::getSchema, "<ContentReady Uuid='u'/>", "<ContentReady Uuid='u'></ContentReady>"},
      // two blocks are one body, written after the child
      {&ContentReadyRec_Impl::getSchema,
       "<ContentReady Format='f'>~Bab~X~Bc~2d~X<MobilePushContent PushId='p'/></ContentReady>",
       "<ContentReady Format='f'><MobilePushContent PushId='p'/>~Babc~2d~X</ContentReady>"},
  };
  for (const Case& c : cases) expectRoundTrips(c);

  // Reset empties a body like every other field: a reused record must not
  // carry an earlier message's content.
  auto ready =
      parseAs<ContentReadyRec>(&ContentReadyRec_Impl::getSchema, "<ContentReady Uuid='u'>~Bbytes~X</ContentReady>");
  // The pointer is dereferenced next, so a failed parse has to stop the test here.
  ASSERT_TRUE(ready);
  ready->reset();
  EXPECT_EQ(compose(*ready), "<ContentReady></ContentReady>");

  auto denied = parseAs<Com_UserAccessRec>(&access, "<UserAccess AccessDenied='Y'/>");
  ASSERT_TRUE(denied);
  EXPECT_TRUE(denied->AccessDenied);
  // Absent subtags leave an empty list and a null User, so code reading a denied reply must test
  // User before using it.
  EXPECT_TRUE(denied->PermList.empty());
  EXPECT_FALSE(denied->User);
  auto user = newCom_UserRec();
  user->Name = "ann";
  auto granted = newCom_UserAccessRec();
  EXPECT_FALSE(granted->AccessDenied) << "no attribute means granted";
  // The optional child takes ownership of the record. AccessDenied stays false and is therefore
  // missing from the text below.
  granted->User.reset(std::move(user));
  EXPECT_EQ(compose(*granted), "<UserAccess><User Name='ann'></User></UserAccess>");
}

// Unlike the debug console's commands, this record leaves out empty and zero fields: IP, SsoKey
// and ClientProfile were never set, so they don't appear. A new attribute that is written even
// when unset would break this exact text.
TEST(MessageRecords, ALoginRequestWritesOnlyWhatIsSet) {
  auto req = newCom_LoginRequestRec();
  req->UserName = "admin";
  req->Password = "W6fj7Bn6Zy0XqzBWpTtzM59bl3z=";
  req->ClientVersion = 3;
  req->Subs = 4;
  EXPECT_EQ(compose(*req),
            "<Com_LoginRequest UserName='admin' Password='W6fj7Bn6Zy0XqzBWpTtzM59bl3z=' ClientVersion='3' "
            "Subs='4'/>");
}

TEST(MessageRecords, SecretsAreMaskedInTheLogFormAndWrittenOnTheWire) {
  auto req = newCom_LoginRequestRec();
  req->Password = "W6fj7Bn6Zy0XqzBWpTtzM59bl3z=";
  req->SsoKey = "sso-secret";
  auto init = newInitControlConnectionRec();
  init->Cookie = "c";
  // Nesting the request puts its secrets one level down, so the check on init also proves that
  // masking reaches child records. The same holds for the user inside the access record.
  init->Com_LoginRequest.reset(std::move(req));
  auto access = newCom_UserAccessRec();
  access->AuthorizeKey = "stream-key";
  auto user = newCom_UserRec();
  user->Password = "user-secret";
  access->User.reset(std::move(user));
  auto alive = newCloudCheckAliveRec();
  alive->CheckKey = "check-key";
  auto result = newCloudCheckAliveResultRec();
  result->CheckKeyResult = "check-result";
  auto push = newCom_MobilePushRec();
  push->AccessToken = "push-token";
  auto dropbox = newCom_DropboxRec();
  dropbox->Token = "folder-token";
  // The table borrows raw pointers; the unique_ptrs above keep the records alive until the loop is
  // done. A new secret field needs an entry here with a distinctive value, since the check is a
  // plain substring search.
  const std::pair<XtagHandler*, std::vector<std::string>> cases[] = {
      {init.get(), {"W6fj7Bn6Zy0XqzBWpTtzM59bl3z=", "sso-secret"}},
      {access.get(), {"stream-key", "user-secret"}},
      {alive.get(), {"check-key"}},
      {result.get(), {"check-result"}},
      {push.get(), {"push-token"}},
      {dropbox.get(), {"folder-token"}},
  };
  for (const auto& [rec, secrets] : cases) {
    const std::string log = logForm(*rec);
    const std::string wire = compose(*rec);
    for (const std::string& s : secrets) {
      EXPECT_EQ(log.find(s), std::string::npos) << log;
      // The wire form must carry the real value, or the other end could not use it. This also
      // shows that the value was in the record, so its absence from the log form means something.
      EXPECT_NE(wire.find(s), std::string::npos) << wire;
    }
    // Without this, a log form that was empty or dropped the attribute altogether would pass as
    // well.
    EXPECT_NE(log.find("'***'"), std::string::npos) << log;
  }
}

TEST(MessageRecords, RequiredAttributesAndSubtagsFailWithTheirTexts) {
  // The OpenConfigManager cases fix the order of the checks: Name, then SystemFolder, then
  // DefaultSystemConfig. With only Name given, both subtags are missing, but the failure names
  // SystemFolder. Each of the other cases leaves out one thing, so its text can come from that
  // check alone. An empty Cookie counts as unspecified, just like a missing one.
  const std::pair<Case, const char*> cases[] = {
      {{&init, "<InitControlConnection/>"}, "Cookie.size() > 0 && \"Unspecified @Cookie\""},
      {{&init, "<InitControlConnection Cookie=''><Com_LoginRequest/></InitControlConnection>"},
       "Cookie.size() > 0 && \"Unspecified @Cookie\""},
      {{&OpenConfigManagerRec_Impl::getSchema,
        "<OpenConfigManager><SystemFolder/><DefaultSystemConfig/></OpenConfigManager>"},
       "Name.size() > 0 && \"Unspecified @Name\""},
      {{&OpenConfigManagerRec_Impl::getSchema,
        "<OpenConfigManager Name='n'><DefaultSystemConfig/></OpenConfigManager>"},
       "SystemFolder.get() && \"Subtag <SystemFolder> is required but not specified\""},
      {{&OpenConfigManagerRec_Impl::getSchema, "<OpenConfigManager Name='n'/>"},
       "SystemFolder.get() && \"Subtag <SystemFolder> is required but not specified\""},
      {{&OpenConfigManagerRec_Impl::getSchema, "<OpenConfigManager Name='n'><SystemFolder/></OpenConfigManager>"},
       "DefaultSystemConfig.get() && \"Subtag <DefaultSystemConfig> is required but not specified\""},
      // an item that fails its own checks fails the whole message
      {{&notification, "<ControlChangeNotification><ChannelRemoved/><OpenChannel/></ControlChangeNotification>"},
       "Name.size() > 0 && \"Unspecified @Name\""},
  };
  for (const auto& [c, text] : cases) EXPECT_EQ(parseFailure(c.schema, c.text), text) << c.text;
  // The checks belong to parsing: compose writes what the record holds.
  EXPECT_EQ(compose(*newInitControlConnectionRec()), "<InitControlConnection></InitControlConnection>");
  // The required subtags are null in a record made in code, and composing leaves them out without
  // failing. Such text would not parse again.
  EXPECT_EQ(compose(*newOpenConfigManagerRec()), "<OpenConfigManager></OpenConfigManager>");
}

TEST(MessageRecords, NotificationsKeepTheirItemsInArrivalOrder) {
  // The two DeviceInfo items stay on either side of ChannelRemoved, so items of one type are not
  // gathered together. Com_LoginResponse is second in the input but is written after all the
  // items, so its place among them is lost. An empty SystemConfig comes back with LocalHost and
  // SystemBcFolder, which are written even when the input had neither.
  const Case cases[] = {
      {&notification, "<ControlChangeNotification/>", "<ControlChangeNotification></ControlChangeNotification>"},
      {&notification,
       "<ControlChangeNotification Cookie='c'><DeviceInfo Name='a'/><Com_LoginResponse UserName='u'/>"
       "<ChannelRemoved Name='x'/><DeviceInfo Name='b'/><EntryHeader Key='k'/><SystemConfig/><UserAccess "
       "AccessDenied='Y'/><BcFolderContent Diff='Y'/><DataEntry Key='e'/><ConfigureChannel Name='c'/>"
       "<ChannelIndication/></ControlChangeNotification>",
       "<ControlChangeNotification Cookie='c'><DeviceInfo Name='a'></DeviceInfo><ChannelRemoved Name='x'/>"
       "<DeviceInfo Name='b'></DeviceInfo><EntryHeader Key='k'></EntryHeader><SystemConfig><LocalHost></LocalHost>"
       "<SystemBcFolder></SystemBcFolder></SystemConfig><UserAccess AccessDenied='Y'></UserAccess><BcFolderContent "
       "Diff='Y'></BcFolderContent><DataEntry Key='e'></DataEntry><ConfigureChannel Name='c'></ConfigureChannel>"
       "<ChannelIndication></ChannelIndication><Com_LoginResponse UserName='u'/></ControlChangeNotification>"},
  };
  for (const Case& c : cases) expectRoundTrips(c);

  // An item stored in code takes the operation's tag.
  auto note = newControlChangeNotificationRec();
  auto config = newSystemConfigRec();
  config->setTag("Elsewhere");
  // Storing the record replaces the tag set just above, so "Elsewhere" doesn't reach the text. A
  // reader finds an item by its operation's name, whatever tag the record had before.
  note->Items->SystemConfig(std::move(config));
  EXPECT_EQ(compose(*note),
            "<ControlChangeNotification><SystemConfig><LocalHost></LocalHost><SystemBcFolder></SystemBcFolder>"
            "</SystemConfig></ControlChangeNotification>");
}

TEST(MessageRecords, DataEntriesHoldAHeaderAndOneRecordPerSlot) {
  // Times count 100-ns units, 10000 to the millisecond. TimeCreated 10000000 is exactly 1000 ms
  // and is written as '1000ms', while 12345 is no whole number of milliseconds and stays a bare
  // number. The long case lists the slots in reverse, so output in input order would fail it. An
  // empty Userlog or PlayerBookmark still writes its fixed children, such as Com_Event. For
  // QEntry, an empty Key is dropped, yet the entry itself is kept with its Options.
  const Case cases[] = {
      {&entry, "<DataEntry/>", "<DataEntry></DataEntry>"},
      {&entry,
       "<DataEntry Type='VN_Userlog' Key='k' Key2='k2' SortKey='s' Description='d' TimeCreated='10000000' "
       "TimeUpdated='12345' IsDeleted='Y' Hide='Y' Private='Y' ChgUuid='u'></DataEntry>",
       "<DataEntry Type='VN_Userlog' Key='k' Key2='k2' SortKey='s' Description='d' TimeCreated='1000ms' "
       "TimeUpdated='12345' IsDeleted='Y' Hide='Y' Private='Y' ChgUuid='u'></DataEntry>"},
      // slots in schema order whatever the input order; File lands in the
      // header and comes last; the second Userlog wins; own tags are skipped
      {&entry,
       "<DataEntry><File ContentType='t'>~Bxy~X</File><Message Title='m'/><Userlog Description='1'/><Userlog "
       "Description='2'/><Com_Message Title='skipped'/><XMap Name='skipped'/><Com_User Name='skipped'/></DataEntry>",
       "<DataEntry><Userlog Description='2'><Com_Event/></Userlog><Message Title='m'/><File ContentType='t'>~Bxy~X"
       "</File></DataEntry>"},
      {&entry,
       "<DataEntry><Dropbox/><MobilePush/><PluginList/><TvRoot/><Tree/><ExtMap Name='x'/><Map Name='m'/>"
       "<UserGroup/><User/><Node/><OpenChannel Name='c'/><ExtMapBookmark/><MapBookmark/><PlayerBookmark/>"
       "<SystemConfig/><StorageConfig/></DataEntry>",
       "<DataEntry><StorageConfig></StorageConfig><SystemConfig><LocalHost></LocalHost><SystemBcFolder>"
       "</SystemBcFolder></SystemConfig><PlayerBookmark><ToolbarState/><DisplayState/><CursorDispalyInfo/>"
       "<Profile/></PlayerBookmark><MapBookmark></MapBookmark><ExtMapBookmark/><OpenChannel Name='c'></OpenChannel>"
       "<Node></Node><User></User><UserGroup></UserGroup><Map Name='m'></Map><ExtMap Name='x'></ExtMap><Tree></Tree>"
       "<TvRoot></TvRoot><PluginList></PluginList><MobilePush></MobilePush><Dropbox></Dropbox></DataEntry>"},
      {&Com_EntryHeaderRec_Impl::getSchema, "<EntryHeader/>", "<EntryHeader></EntryHeader>"},
      {&Com_FileRec_Impl::getSchema,
       "<File ContentType='image/jpeg'><CFSignature Size='3' Checksum='c'/>~Ba~2b~X</File>"},
      {&Com_FileRec_Impl::getSchema, "<File/>", "<File></File>"},
      {&QueryDataEntryRec_Impl::getSchema, "<QueryDataEntry/>", "<QueryDataEntry></QueryDataEntry>"},
      {&QueryDataEntryRec_Impl::getSchema,
       "<QueryDataEntry><QEntry Key='' Options=':all_hdr:'/><QEntry Key='a'/></QueryDataEntry>",
       "<QueryDataEntry><QEntry Options=':all_hdr:'/><QEntry Key='a'/></QueryDataEntry>"},
      {&Com_DeleteEntryRec_Impl::getSchema, "<DeleteEntry Key='k' Type='t'/>"},
  };
  for (const Case& c : cases) expectRoundTrips(c);

  // Content made in code is written under its slot's name.
  auto de = newCom_DataEntryRec();
  // A new entry already has its Header, whereas the content slots start out empty and are filled
  // with reset(). The header's Type is written as an attribute of DataEntry itself, not as a child
  // element.
  de->Header->Type = "VN_Userlog";
  de->Message.reset(newCom_MessageRec());
  de->ExtMap.reset(newCom_ExtMapRec());
  EXPECT_EQ(compose(*de), "<DataEntry Type='VN_Userlog'><Message/><ExtMap></ExtMap></DataEntry>");
  // On its own the record is written under its own tag, XMap; in the slot above it became ExtMap.
  // That is why an XMap element inside a DataEntry is skipped on input.
  EXPECT_EQ(compose(*newCom_ExtMapRec()), "<XMap></XMap>");
}

TEST(MessageRecords, BriefcasesKeepTheirChangesInOrder) {
  // The DataEntry, DeleteEntry, DataEntry run must not be sorted by kind, because a deletion has
  // to keep its place among the entries around it. Filter stands first in the input but is written
  // last, as it is not one of the stored changes. Options, Time and Diff likewise move behind the
  // folder's own attributes. Time='1000ms' is read in the same form in which it is written.
  const Case cases[] = {
      {&folderContent, "<BcFolderContent Diff='Y'/>", "<BcFolderContent Diff='Y'></BcFolderContent>"},
      // folder attributes first; Filter after the stored calls
      {&folderContent,
       "<BcFolderContent Options=':o:' Time='1000ms' Diff='Y' Description='d' Directory='dir' FileName='f' "
       "StyleSheet='s' AutoArchive='1' ContainerType='c'><Filter HideNode='Y'/><DataEntry Key='1'/><DeleteEntry "
       "Key='2'/><DataEntry Key='3'><Userlog/></DataEntry></BcFolderContent>",
       "<BcFolderContent Description='d' Directory='dir' FileName='f' StyleSheet='s' AutoArchive='1' "
       "ContainerType='c' Options=':o:' Time='1000ms' Diff='Y'><DataEntry Key='1'></DataEntry><DeleteEntry "
       "Key='2'/><DataEntry Key='3'><Userlog><Com_Event/></Userlog></DataEntry><Filter HideNode='Y'/>"
       "</BcFolderContent>"},
      {&update,
       "<UpdateBriefcase Directory='d'><DataEntry Key='a'><Userlog Type='t'/></DataEntry><DeleteEntry Key='b'/>"
       "</UpdateBriefcase>",
       "<UpdateBriefcase Directory='d'><DataEntry Key='a'><Userlog Type='t'><Com_Event/></Userlog></DataEntry>"
       "<DeleteEntry Key='b'/></UpdateBriefcase>"},
      {&QueryBriefcaseRec_Impl::getSchema, "<QueryBriefcase Cookie='c' Directory='d'/>"},
      {&CFSetDefaultDirRec_Impl::getSchema, "<CFSetDefaultDir Endpoint='e' Path='p'/>"},
      {&CFPerformCheckUpdateRec_Impl::getSchema, "<CFPerformCheckUpdate Endpoint='e' Dir='d' Key='k' Sid='s'/>"},
  };
  for (const Case& c : cases) expectRoundTrips(c);
}

}  // namespace
}  // namespace ks
