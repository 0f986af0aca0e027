/*
 * Checks how command-line words become a recorder configuration, without starting a recorder. Each
 * test passes a list of words through parse and looks at the resulting config, error text or help
 * flag. The cases cover the defaults, options that override one another, the hostile answers with
 * their time and channel, and the exact words of each refusal.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "testpeer/recorder/RecorderConfig.h"

namespace ks::peer {
namespace {

// The list starts with the first option: no program name goes in front.
ParsedOptions parse(std::vector<std::string> args) { return parseRecorderOptions(args); }

TEST(RecorderOptions, DefaultsServeTheDemo) {
  const ParsedOptions o = parse({});
  ASSERT_EQ(o.error, "");
  const RecorderConfig& c = o.config;
  EXPECT_EQ(c.port, 3557);
  ASSERT_EQ(c.channels.size(), 4u);
  for (const ChannelSpec& ch : c.channels) {
    EXPECT_EQ(ch.video, "h264");
    // Folds both sides into one number, 704 * 1000 + 576 = 704576, so a single comparison checks
    // width and height.
    EXPECT_EQ(ch.width * 1000 + ch.height, 704576);
    EXPECT_EQ(ch.fps, 25);
    EXPECT_EQ(ch.audio, ch.number == 1 ? "g711u" : "");
  }
  // The account comes from the settings file beside the program.
  EXPECT_EQ(c.user, "admin");
  EXPECT_FALSE(c.password.empty());
  EXPECT_FALSE(c.faults.rejectLogin);
}

TEST(RecorderOptions, ChannelsFaultsAndAccountFromTheCommandLine) {
  // Mixes the two spellings, "--fps 10" and "--codec=jpeg", and gives channel 3 its own settings
  // on top of those for all channels.
  const ParsedOptions o =
      parse({"--channels", "3", "--codec=jpeg", "--size", "352x288", "--fps", "10", "--audio", "aac",
             "--audio-channels", "2,3", "--channel", "3:mpeg4,none,176x144,5fps", "--user", "u", "--password=p",
             "--port", "0", "--reject-login", "--drop-after", "1.5", "--video-loss", "2@0.25", "--silent-after=3",
             "--vanish-after", "4", "--stored-events", "12"});
  ASSERT_EQ(o.error, "");
  const RecorderConfig& c = o.config;
  ASSERT_EQ(c.channels.size(), 3u);
  // Channel 1 isn't named in --audio-channels, so its audio stays empty and nothing follows the
  // slash.
  EXPECT_EQ(c.channels[0].video + "/" + c.channels[0].audio, "jpeg/");
  EXPECT_EQ(c.channels[1].video + "/" + c.channels[1].audio, "jpeg/aac");
  EXPECT_EQ(c.channels[1].width, 352);
  // Channel 3 is named in --audio-channels, yet the "none" in its own --channel item wins, as do
  // its codec, size and rate.
  EXPECT_EQ(c.channels[2].video + "/" + c.channels[2].audio, "mpeg4/");
  EXPECT_EQ(c.channels[2].width * 1000 + c.channels[2].height, 176144);
  EXPECT_EQ(c.channels[2].fps, 5);
  EXPECT_EQ(c.user + "/" + c.password, "u/p");
  EXPECT_EQ(c.port, 0);
  // Without a value the option falls back to a standard text. The "-" given to value_or makes an
  // unset fault fail the comparison instead of throwing.
  EXPECT_EQ(c.faults.rejectLogin.value_or("-"), "Rejected by the recorder");
  EXPECT_EQ(c.faults.dropAfter.value_or(-1), 1.5);
  EXPECT_EQ(c.faults.silentAfter.value_or(-1), 3);
  EXPECT_EQ(c.faults.videoLossChannel, 2);
  EXPECT_EQ(c.faults.videoLossAfter, 0.25);
  EXPECT_FALSE(c.faults.malformedAfter);
  EXPECT_EQ(c.faults.vanishAfter.value_or(-1), 4);
  EXPECT_EQ(c.storedEvents, 12);
  EXPECT_EQ(parse({"--reject-login=go away"}).config.faults.rejectLogin.value_or(""), "go away");
  EXPECT_EQ(c.faults.hostile, HostileAnswer::kNone);
}

TEST(RecorderOptions, AHostileAnswerTakesItsTimeAndChannel) {
  // With neither a time nor a channel given, the answer falls on the last of the four default
  // channels, at time 1.
  const FaultPlan last = parse({"--hostile", "stall"}).config.faults;
  EXPECT_EQ(last.hostile, HostileAnswer::kStall);
  EXPECT_EQ(last.hostileChannel, 4);
  EXPECT_EQ(last.hostileAfter, 1);
  const FaultPlan given = parse({"--hostile=huge-body@2.5", "--hostile-channel", "2"}).config.faults;
  EXPECT_EQ(given.hostile, HostileAnswer::kHugeBody);
  EXPECT_EQ(given.hostileChannel, 2);
  EXPECT_EQ(given.hostileAfter, 2.5);
  // Every name reads back as its answer, and the help lists it.
  for (const std::string& name : hostileNames()) {
    const std::optional<HostileAnswer> a = hostileFromName(name);
    ASSERT_TRUE(a) << name;
    EXPECT_EQ(hostileName(*a), name);
    // The blanks on both sides make the whole name match, so a name that merely begins another
    // one's entry doesn't pass.
    EXPECT_NE(recorderUsage().find("      " + name + " "), std::string::npos) << name;
  }
}

TEST(RecorderOptions, RejectsWhatItCannotServe) {
  // Options a case doesn't give keep their defaults, which is why channel 5 is refused "among 4".
  // The texts are compared whole, so a change of wording in the parser has to be made here too.
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"--port", "70000"}, "--port: bad port: 70000"},
      {{"--codec", "vp8"}, "--codec: unknown video codec: vp8"},
      {{"--size", "703x576"}, "--size: bad size: 703x576"},
      {{"--channel", "5:jpeg"}, "no channel 5 among 4"},
      {{"--channels", "129"}, "--channels: bad channel count: 129"},
      {{"--channel", "2:jpeg,flac"}, "bad channel item: flac"},
      {{"--drop-after", "-1"}, "--drop-after: bad time: -1"},
      {{"--stored-events", "201"}, "--stored-events: bad event count: 201"},
      {{"--video-loss", "9"}, "no channel for the video loss"},
      {{"--hostile", "rude"}, "--hostile: unknown hostile answer: rude"},
      {{"--hostile", "stall@x"}, "--hostile: bad hostile time: stall@x"},
      {{"--hostile-channel", "5"}, "no channel for the hostile answer"},
      {{"--password", ""}, "no account: set RecorderUser and RecorderPassword (settings.ini, ZUR_*)"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.args).error, c.error) << c.args[0];
  // The parser's own words for a value left out still name the option.
  EXPECT_NE(parse({"--port"}).error.find("--port"), std::string::npos) << parse({"--port"}).error;
  // The unknown option after --help doesn't keep the help flag from being set.
  EXPECT_TRUE(parse({"--port", "1", "--help", "--frobnicate"}).help);
  EXPECT_NE(recorderUsage().find("--video-loss"), std::string::npos);
}

}  // namespace
}  // namespace ks::peer
