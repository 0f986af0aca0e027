// System, storage, console and channel configuration; schedules and
// condition rules; player state, maps and bookmarks; push, plug-in and cloud
// folder settings.
#include <gtest/gtest.h>

#include "controlcenter/schema/ChannelConfigRecords.gen.h"
#include "controlcenter/schema/ConfigRecords.gen.h"
#include "controlcenter/schema/MapRecords.gen.h"
#include "controlcenter/schema/PushRecords.gen.h"
#include "controlcenter/schema/ScheduleRecords.gen.h"
#include "controlcenter/tests/CcTestSupport.h"

namespace ks {
namespace {

using namespace cctest;

// The tables need the address of a getter in each row, and these short functions keep the rows
// readable. Unqualified lookup inside this namespace finds this function before a global one of
// the same name, so &system in the tables means this getter and not the C library's function.
XtagSchema* system() { return SystemConfigRec_Impl::getSchema(); }
XtagSchema* console() { return LocalConsoleConfigRec_Impl::getSchema(); }
XtagSchema* openChannel() { return OpenChannelRec_Impl::getSchema(); }
XtagSchema* schedule() { return ScheduleConfigRec_Impl::getSchema(); }
XtagSchema* computing() { return ScheduleComputingRec_Impl::getSchema(); }
XtagSchema* cond() { return DS_CondRec_Impl::getSchema(); }
XtagSchema* bookmark() { return PlayerBookmarkRec_Impl::getSchema(); }
XtagSchema* state() { return Player_PlayerStateRec_Impl::getSchema(); }

// The six time children that a schedule item writes even when none was set, in writing order and
// as open and close pairs. The expected texts below are built around it, so a change to an item's
// time members has to be made here too.
const char kDefaultTimes[] =
    "<StartDate></StartDate><EndDate></EndDate><DStartTime></DStartTime><DEndTime></DEndTime><WStartTime>"
    "</WStartTime><WEndTime></WEndTime>";

// A new system configuration already owns its LocalHost and SystemBcFolder and writes them even
// when empty, which is why both appear in expected texts whose input never mentions them.
TEST(ConfigRecords, SystemStorageAndConsoleConfiguration) {
  EXPECT_EQ(compose(*newSystemConfigRec()),
            "<SystemConfig><LocalHost></LocalHost><SystemBcFolder></SystemBcFolder></SystemConfig>");
  // Children of different types are grouped in a fixed order, with the input order kept inside
  // each group: folders 1 and 2 come out together, then hosts a and b. Defaults are left out, and
  // they differ between records. An empty MaxDisplaySize vanishes from SystemConfig while 'Auto'
  // is kept for MinDisplaySize there; in LocalConsoleConfig 'Auto' is the default, so it vanishes
  // and an explicit empty MinDisplaySize has to be written to survive.
  const Case cases[] = {
      {&system,
       "<SystemConfig><HostAddress Address='a'/><BcFolder Directory='1'/><SysProductInfo NumCh='2'/><HostAddress "
       "Address='b'/><BcFolder Directory='2'/></SystemConfig>",
       "<SystemConfig><BcFolder Directory='1'></BcFolder><BcFolder Directory='2'></BcFolder><HostAddress "
       "Address='a'/><HostAddress Address='b'/><LocalHost></LocalHost><SystemBcFolder></SystemBcFolder>"
       "<SysProductInfo NumCh='2'/></SystemConfig>"},
      {&system,
       "<SystemConfig TotalFrameRating='1' MinDisplaySize='Auto' MaxDisplaySize='' SnapshotFormat='jpg' "
       "SnapshotQuality='80' DateTimeString='d' DisablePauseResume='Y' ConsoleStyle='c' SysLocale='En' "
       "HttpListenPort='80' ZURListenPort='3557' ZURExternalPort='1' ZURExternalAddress='x' FindRemoteChannel='Y' "
       "Options=':o:' MemLimit='2' AutoClearDatabase='3' TCPConnections='4'><LocalHost Name='h'/><SystemBcFolder "
       "Directory='s'/></SystemConfig>",
       "<SystemConfig TotalFrameRating='1' MinDisplaySize='Auto' SnapshotFormat='jpg' SnapshotQuality='80' "
       "DateTimeString='d' DisablePauseResume='Y' ConsoleStyle='c' SysLocale='En' HttpListenPort='80' "
       "ZURListenPort='3557' ZURExternalPort='1' ZURExternalAddress='x' FindRemoteChannel='Y' Options=':o:' "
       "MemLimit='2' AutoClearDatabase='3' TCPConnections='4'><LocalHost Name='h'></LocalHost><SystemBcFolder "
       "Directory='s'></SystemBcFolder></SystemConfig>"},
      {&StorageConfigRec_Impl::getSchema, "<StorageConfig/>", "<StorageConfig></StorageConfig>"},
      {&StorageConfigRec_Impl::getSchema,
       "<StorageConfig><ConfigureTemplateEngine Name='t'/><ChannelParamConfig DefaultSet='d'/></StorageConfig>",
       "<StorageConfig><ChannelParamConfig DefaultSet='d'></ChannelParamConfig><ConfigureTemplateEngine Name='t'>"
       "</ConfigureTemplateEngine></StorageConfig>"},
      {&console,
       "<LocalConsoleConfig MinDisplaySize='Auto' MaxDisplaySize='Auto' AspectMode='ASP_STRETCH' "
       "InterpolationMode='IPPI_INTER_NN' MapChSize='2' TourDelay='5' AlarmSound='_NOSOUND' AlarmSoundLen='5' "
       "VADThreshold='3'/>",
       "<LocalConsoleConfig></LocalConsoleConfig>"},
      {&console, "<LocalConsoleConfig MinDisplaySize='' UseIpp='Y'><CV_LocalConsoleConfig/></LocalConsoleConfig>",
       "<LocalConsoleConfig MinDisplaySize='' UseIpp='Y'><CV_LocalConsoleConfig/></LocalConsoleConfig>"},
  };
  for (const Case& c : cases) expectRoundTrips(c);
  // The table shows that the default values are not written; the checks from here on show that a
  // record made in code really holds them, so a reader of the fields sees 'Auto' and not an empty
  // text.
  auto lc = newLocalConsoleConfigRec();
  EXPECT_EQ(lc->MinDisplaySize, "Auto");
  EXPECT_EQ(lc->AspectMode, "ASP_STRETCH");
  EXPECT_EQ(lc->InterpolationMode, "IPPI_INTER_NN");
  EXPECT_EQ(lc->AlarmSound, "_NOSOUND");
  // The four numeric defaults add up to 15. Their separate values are pinned by the console row
  // above, which gives 2, 5, 5 and 3 explicitly and expects each attribute to be left out.
  EXPECT_EQ(lc->MapChSize + lc->TourDelay + lc->AlarmSoundLen + lc->VADThreshold, 2 + 5 + 5 + 3);
}

// Here children are calls, and calls are not grouped by type as the configuration children above
// are. CameraConfig, LiveStream, CameraConfig comes back in just that order, since grouping would
// move the second camera ahead of the stream. Only the attributes inside a call are put in the
// record's order, and the unknown Bogus child is dropped.
TEST(ConfigRecords, ChannelConfigurationKeepsItsCallsInOrder) {
  const Case cases[] = {
      {&openChannel, "<OpenChannel Name='c'/>", "<OpenChannel Name='c'></OpenChannel>"},
      {&openChannel,
       "<OpenChannel Name='c'><CameraConfig Channel='1' Driver='d' IPAddress='a'/><LiveStream Id='1'/><CameraConfig "
       "IPAddress='b' Channel='2' Driver='d'/>"
       "<Bogus/></OpenChannel>",
       "<OpenChannel Name='c'><CameraConfig IPAddress='a' Channel='1' Driver='d'></CameraConfig><LiveStream "
       "Id='1'></LiveStream><CameraConfig IPAddress='b' Channel='2' Driver='d'></CameraConfig></OpenChannel>"},
      {&ConfigureChannelRec_Impl::getSchema,
       "<ConfigureChannel Name='c'><SetTvRoot Name='r'><Node Name='n'></Node></SetTvRoot></ConfigureChannel>"},
  };
  for (const Case& c : cases) expectRoundTrips(c);
  // A name that is present but empty fails with the same text as one that is absent, which the
  // next check covers. The compared text is the asserted expression itself, so rewording the
  // condition in the schema breaks these checks.
  EXPECT_EQ(parseFailure(&openChannel, "<OpenChannel Name=''/>"), "Name.size() > 0 && \"Unspecified @Name\"");
  EXPECT_EQ(parseFailure(&ConfigureChannelRec_Impl::getSchema, "<ConfigureChannel/>"),
            "Name.size() > 0 && \"Unspecified @Name\"");

  // The same calls can be recorded from code: Calls offers the operations as methods and stores
  // what it is given in the open-channel record.
  auto open = newOpenChannelRec();
  open->Name = "c";
  auto root = newTvObjectRec();
  root->Name = "r";
  // The record is moved in, so root is null afterwards and the channel owns it. It is written
  // under the name of the call, SetTvRoot, not under a name of its own.
  open->Calls->SetTvRoot(std::move(root));
  EXPECT_EQ(compose(*open), "<OpenChannel Name='c'><SetTvRoot Name='r'></SetTvRoot></OpenChannel>");
}

// Schedules travel as written: days as flags, times of day and dates as time
// values (a span past midnight ends on an earlier hour than it starts),
// exceptions as their own items. The client computes nothing from them.
TEST(ConfigRecords, SchedulesAndConditionRules) {
  // The expected text of an item with nothing set: only the six empty time children. This and the
  // next two texts are named locals because the table receives them through c_str(), and such a
  // pointer is valid only while its string lives.
  const std::string bare = std::string("<ScheduleConfig><Item>") + kDefaultTimes + "</Item></ScheduleConfig>";
  // The matching input also has Interval='300', which is missing here because 300 is the default;
  // a Duration of 45 is not and stays.
  const std::string duration =
      std::string("<ScheduleConfig><Item Duration='45'>") + kDefaultTimes + "</Item></ScheduleConfig>";
  // Three items that use the time members differently. Office sets five day flags and runs from 8
  // to 18; night runs from 22:30 to 6; holiday is an exception with a date range from 24 to 26
  // December 2024 and a weekly span whose start, day 6 at 23, has a higher day number than its
  // end, day 1 at 1. No value is a default, so the whole text must come back unchanged.
  const std::string weekdays =
      "<ScheduleConfig><Item Name='office' Type='Record' Priority='1' D2='Y' D3='Y' D4='Y' D5='Y' D6='Y' "
      "Graph='g'><StartDate></StartDate><EndDate></EndDate><DStartTime Hour='8' Valid='Y'></DStartTime>"
      "<DEndTime Hour='18' Valid='Y'></DEndTime><WStartTime></WStartTime><WEndTime></WEndTime></Item>"
      "<Item Name='night' Interval='60' Duration='45'><StartDate></StartDate><EndDate></EndDate><DStartTime "
      "Hour='22' Minute='30' Valid='Y'></DStartTime><DEndTime Hour='6' Valid='Y'></DEndTime><WStartTime>"
      "</WStartTime><WEndTime></WEndTime></Item><Item Name='holiday' Description='closed' Type='Exception' "
      "D1='Y' D7='Y'><StartDate Year='2024' Month='12' Day='24' Valid='Y'></StartDate><EndDate Year='2024' "
      "Month='12' Day='26' Valid='Y'></EndDate><DStartTime></DStartTime><DEndTime></DEndTime><WStartTime "
      "DayOfWeek='6' Hour='23' Valid='Y'></WStartTime><WEndTime DayOfWeek='1' Hour='1' Valid='Y'></WEndTime>"
      "</Item></ScheduleConfig>";
  // In ScheduleComputing the calls are written before the ScheduleConfig child, although the input
  // has the configuration first; between themselves SetNow and GetNextPoint keep their order. In a
  // condition, an empty rule Value is the same as none and is not written.
  const Case cases[] = {
      {&schedule, "<ScheduleConfig><Item/></ScheduleConfig>", bare.c_str()},
      {&schedule, "<ScheduleConfig><Item Interval='300' Duration='45'/></ScheduleConfig>", duration.c_str()},
      {&schedule, weekdays.c_str()},
      {&computing,
       "<ScheduleComputing><ScheduleConfig/><SetNow Hour='23' Minute='59' Valid='Y'/><GetNextPoint Count='3'/>"
       "</ScheduleComputing>",
       "<ScheduleComputing><SetNow Hour='23' Minute='59' Valid='Y'></SetNow><GetNextPoint Count='3'/>"
       "<ScheduleConfig></ScheduleConfig></ScheduleComputing>"},
      {&cond,
       "<Cond><Rule Info='i' Op='==' Value='1' IsModel='m' LikeModel='l' Action='hide'/><Rule Op='!=' Value=''/>"
       "</Cond>",
       "<Cond><Rule Info='i' Op='==' Value='1' IsModel='m' LikeModel='l' Action='hide'/><Rule Op='!='/></Cond>"},
      {&cond, "<Cond/>", "<Cond></Cond>"},
  };
  for (const Case& c : cases) expectRoundTrips(c);

  // Round trips compare only text, so the parsed fields are looked at directly as well.
  auto item = parseAs<ScheduleConfigRec>(&schedule, weekdays);
  ASSERT_TRUE(item);
  // Index 1 is the second item of the text. The pointer is borrowed from the list, so the parsed
  // configuration must stay alive while it is used.
  ScheduleItemRec* night = item->ItemList[1];
  EXPECT_EQ(night->Interval, 60);
  // Start hour 22 is greater than end hour 6: neither parsing nor storing swaps the two or moves
  // the end to the next day. Code that works with the times has to expect this.
  EXPECT_GT(night->DStartTime->SystemTime->Hour, night->DEndTime->SystemTime->Hour);
  // Night names no days in the text, and a flag that is not given reads as false.
  EXPECT_FALSE(night->D1);

  // An item made in code keeps its own name; stored calls take theirs.
  auto config = newScheduleConfigRec();
  // Appending leaves the tag alone, unlike storing in a single member: the output says
  // ScheduleItem where parsed items say Item.
  config->ItemList.append(newScheduleItemRec());
  EXPECT_EQ(compose(*config),
            std::string("<ScheduleConfig><ScheduleItem>") + kDefaultTimes + "</ScheduleItem></ScheduleConfig>");
  auto req = newScheduleComputingRec();
  // The time record is written as SetNow, after the call it was stored through. No ScheduleConfig
  // was given and none is written, so that child is optional, while GetNextPoint leaves out its
  // unset Count.
  req->Calls->SetNow(newSystemTimeValueRec());
  req->Calls->GetNextPoint(newSC_GetNextPointRec());
  EXPECT_EQ(compose(*req), "<ScheduleComputing><SetNow></SetNow><GetNextPoint/></ScheduleComputing>");
}

TEST(ConfigRecords, PlayerStateAndBookmarks) {
  // Four children exist from the start and are written even when empty. ZoomRect, SetChannel and
  // MediaPlayer appear in the rows below only when the input has them. The spelling
  // CursorDispalyInfo is the tag in use, so expected texts must repeat it exactly.
  EXPECT_EQ(compose(*newPlayer_PlayerStateRec()),
            "<Player_PlayerState><ToolbarState/><DisplayState/><CursorDispalyInfo/><Profile/></Player_PlayerState>");
  // Children come out in a fixed order whatever the input order: ZoomRect and SetChannel go before
  // Profile, MediaPlayer after it. Several defaults are not zero or empty, so leaving them out and
  // clearing them differ: EndTime is dropped at 60000ms but written as 0ms when set to 0, and
  // ShowTime is dropped at 'Y' but written at 'N'. For Zoom in a map bookmark 0 is the default and
  // disappears, while a marker's Lat='0' is kept.
  const Case cases[] = {
      {&state,
       "<Player_PlayerState><Profile MaxToolbarLevel='5'/><ZoomRect Right='9'/><ToolbarState Level='2'/>"
       "</Player_PlayerState>",
       "<Player_PlayerState><ToolbarState Level='2'/><DisplayState/><CursorDispalyInfo/><ZoomRect Right='9'/>"
       "<Profile MaxToolbarLevel='5'/></Player_PlayerState>"},
      {&state,
       "<Player_PlayerState><DisplayState ShowTime='N'/><ToolbarState EndTime='60000ms'/><CursorDispalyInfo "
       "HumanTime='12:00'/><Profile DefaultStream='1' ShowStatusBar='Y'/><SetChannel Name='Ch1'/><MediaPlayer "
       "IsLive='Y'/></Player_PlayerState>",
       "<Player_PlayerState><ToolbarState/><DisplayState ShowTime='N'/><CursorDispalyInfo HumanTime='12:00'/>"
       "<SetChannel Name='Ch1'/><Profile ShowStatusBar='Y'/><MediaPlayer IsLive='Y'></MediaPlayer>"
       "</Player_PlayerState>"},
      {&state,
       "<Player_PlayerState><ToolbarState EndTime='0'/><DisplayState ShowTime='Y' Preset='1'/>"
       "</Player_PlayerState>",
       "<Player_PlayerState><ToolbarState EndTime='0ms'/><DisplayState/><CursorDispalyInfo/><Profile/>"
       "</Player_PlayerState>"},
      // the state's attributes first, then the bookmark's, then the children
      {&bookmark, "<PlayerBookmark Description='d' IsSuspended='Y' Time='1000ms' PlayerName='p'/>",
       "<PlayerBookmark IsSuspended='Y' Description='d' Time='1000ms' PlayerName='p'><ToolbarState/>"
       "<DisplayState/><CursorDispalyInfo/><Profile/></PlayerBookmark>"},
      {&Com_MapRec_Impl::getSchema,
       "<Map Name='m' ContainerBriefcase='c' Description='d'><Region Name='r1'/><Region Name='r2'/><Region "
       "Name='r3'/></Map>",
       "<Map Name='m' ContainerBriefcase='c' Description='d'><Region Name='r1'></Region><Region Name='r2'>"
       "</Region><Region Name='r3'></Region></Map>"},
      {&Com_ExtMapRec_Impl::getSchema, "<XMap Name='x'/>", "<XMap Name='x'></XMap>"},
      {&Com_ExtMapRec_Impl::getSchema,
       "<XMap Name='x' Lat='1.5' Lng='-2' Zoom='3'><Marker Type='cam' Key='k' BcEntryRef='e'/><Marker Lat='0'/>"
       "</XMap>"},
      {&Com_MapBookmarkRec_Impl::getSchema,
       "<Com_MapBookmark RefMapKey='k'><ZoomRect Left='1' Bottom='2'/></Com_MapBookmark>"},
      {&Com_ExtMapBookmarkRec_Impl::getSchema, "<Com_ExtMapBookmark Zoom='0' MapType='sat'/>",
       "<Com_ExtMapBookmark MapType='sat'/>"},
  };
  for (const Case& c : cases) expectRoundTrips(c);
  // These records cannot do without a name. In the first row the unnamed record is a SetChannel
  // inside the player state, so a failing child fails the parse of its parent; in the second, a
  // properly named Region does not make up for the Map having no name.
  const std::pair<Case, const char*> failures[] = {
      {{&state, "<Player_PlayerState><SetChannel Name=''/></Player_PlayerState>"},
       "Name.size() > 0 && \"Unspecified @Name\""},
      {{&Com_MapRec_Impl::getSchema, "<Map><Region Name='r'/></Map>"}, "Name.size() > 0 && \"Unspecified @Name\""},
      {{&Com_ExtMapRec_Impl::getSchema, "<XMap Name=''/>"}, "Name.size() > 0 && \"Unspecified @Name\""},
  };
  // All three rows expect the same text, so the input is printed to tell which one failed.
  for (const auto& [c, text] : failures) EXPECT_EQ(parseFailure(c.schema, c.text), text) << c.text;
}

// Interleaved devices and channels are split into one group each, devices first, and the user goes
// last, with the input order kept inside a group. The same regrouping happens two levels down,
// where DriverMapList moves ahead of ChannelParamConfig inside a plug-in's CameraPreset. A Dropbox
// Interval of 0 is the default and is not written.
TEST(ConfigRecords, PushPluginAndFolderSettings) {
  const Case cases[] = {
      {&Com_MobilePushRec_Impl::getSchema, "<MobilePush NotifyMotion='Y'/>",
       "<MobilePush NotifyMotion='Y'></MobilePush>"},
      {&Com_MobilePushRec_Impl::getSchema,
       "<MobilePush IsNew='Y' AccessToken='t'><User email='e' name='n'/><Channel ChName='c1'/><Device iden='d1' "
       "Selected='Y'/><Channel ChName='c2'/><Device nickname='d2' Updated='Y'/></MobilePush>",
       "<MobilePush IsNew='Y' AccessToken='t'><Device iden='d1' Selected='Y'/><Device nickname='d2' Updated='Y'/>"
       "<Channel ChName='c1'/><Channel ChName='c2'/><User email='e' name='n'/></MobilePush>"},
      {&Com_PluginListRec_Impl::getSchema,
       "<PluginList InfoTag1='a' InfoTag4='d'><Plugin Key='k' Type='t'/><Plugin Description='x'><CameraPreset "
       "Description='p'><ChannelParamConfig/><DriverMapList/></CameraPreset></Plugin></PluginList>",
       "<PluginList InfoTag1='a' InfoTag4='d'><Plugin Key='k' Type='t'></Plugin><Plugin Description='x'>"
       "<CameraPreset Description='p'><DriverMapList></DriverMapList><ChannelParamConfig></ChannelParamConfig>"
       "</CameraPreset></Plugin></PluginList>"},
      {&Com_DropboxRec_Impl::getSchema,
       "<Dropbox Token='t' UID='u' Interval='0' Folder='/f'><User iden='i'/>"
       "</Dropbox>",
       "<Dropbox Token='t' UID='u' Folder='/f'><User iden='i'/></Dropbox>"},
      {&MobilePushContentRec_Impl::getSchema, "<MobilePushContent Uuid='u' PushId='p'/>"},
  };
  for (const Case& c : cases) expectRoundTrips(c);
  // Account records also use the tag User, but with another class. Reading email_normalized
  // through the typed member shows that the parent's schema, not the tag alone, chose the class.
  auto push = parseAs<Com_MobilePushRec>(&Com_MobilePushRec_Impl::getSchema,
                                         "<MobilePush><User email_normalized='e'/></MobilePush>");
  // Checks the record before its User, and stops the test if either is null, since the next line
  // goes through both.
  ASSERT_TRUE(push && push->User);
  EXPECT_EQ(push->User->email_normalized, "e") << "User here is the push service's user";
  // Made on its own, the record writes Com_PushUser; it becomes User only as a member of a parent
  // such as MobilePush.
  EXPECT_EQ(compose(*newCom_PushUserRec()), "<Com_PushUser/>");
}

}  // namespace
}  // namespace ks
