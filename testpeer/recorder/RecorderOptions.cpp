/*
 * Turns an argument list into a recorder configuration, a request for help or a complaint. One
 * description of the options serves both the usage text and the parser, which first stores the
 * values as plain text and only then checks them. Values common to the channels gather in a base
 * spec and a few locals; the channel list is built from them once the options are read, and the
 * per-channel settings go on top. Checks against the number of channels come after that, and the
 * account last.
 */
#include <algorithm>
#include <map>
#include <charconv>
#include <cstdlib>
#include <set>
#include <sstream>

#include "nvrshared/CommandLine.h"
#include "testpeer/recorder/RecorderConfig.h"
#include "testpeer/recorder/RecorderSettings.h"

namespace ks::peer {
namespace {

// Channels are named 1..N; a wall of 128 cells is the most a benchmark asks
// for. A picture shows the last two digits of its channel's number.
constexpr int kMostChannels = 128;

bool optionListHas(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The whole text has to be one decimal number: from_chars stops at the x of "12x", short of the
// end, and takes neither a leading blank nor a plus sign. An empty text or a number too large for
// int comes back as an error. Both limits are themselves allowed.
std::optional<int> optionInt(const std::string& text, int min, int max) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || p != end || value < min || value > max) return std::nullopt;
  return value;
}

std::optional<double> optionSeconds(const std::string& text) {
  // With an empty text strtod would leave end at the start, which is also the end of the text, and
  // it would pass as 0.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // NaN compares false with everything, so the negated test refuses "nan", which strtod accepts,
  // along with negative numbers; "inf" fails the upper limit.
  if (end != text.c_str() + text.size() || !(value >= 0) || value > 1e6) return std::nullopt;
  return value;
}

// Both sides must be even, and w and h are written only when both pass, so a refused size leaves
// the caller's values alone. "352x288" gives 352 and 288; "352x288x2" is cut at the first x and
// fails on "288x2".
bool optionSize(const std::string& text, int& w, int& h) {
  const std::size_t x = text.find('x');
  if (x == std::string::npos) return false;
  auto ww = optionInt(text.substr(0, x), 64, 4096), hh = optionInt(text.substr(x + 1), 48, 4096);
  if (!ww || !hh || *ww % 2 || *hh % 2) return false;
  w = *ww;
  h = *hh;
  return true;
}

// One item of a channel's description: a codec, "none", WxH or Nfps.
bool applyItem(ChannelSpec& spec, const std::string& item) {
  if (optionListHas(videoCodecNames(), item)) {
    spec.video = item;
  } else if (optionListHas(audioCodecNames(), item)) {
    spec.audio = item;
  } else if (item == "none") {
    spec.audio.clear();
  } else if (item.size() > 3 && item.compare(item.size() - 3, 3, "fps") == 0) {
    auto fps = optionInt(item.substr(0, item.size() - 3), 1, 120);
    if (!fps) return false;
    spec.fps = *fps;
  } else {
    return optionSize(item, spec.width, spec.height);
  }
  return true;
}

// An empty text gives no parts and a separator at the very end adds none, but one in the middle
// does: "1,,2" gives "1", "" and "2". The callers refuse such an empty part, as it is neither a
// number nor a channel item.
std::vector<std::string> optionSplit(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, sep);) parts.push_back(part);
  return parts;
}

// The command line as given, checked and turned into the configuration
// afterwards so that every complaint names its option and the value.
struct RecorderArgs {
  // Every option described through the text helper gets an entry, given or not, and the parser
  // writes into it by reference. That works because the elements of a std::map stay where they are
  // while others are added.
  std::map<std::string, std::string> text;  // by option name
  std::vector<std::string> channelItems;    // every --channel, in order
  std::string rejectReason;
};

std::string joinedNames(const std::vector<std::string>& names, const char* tail) {
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "" : ", ") + n;
  return s + tail;
}

// The app keeps references to the members of a, so a must stay alive until parsing is over.
void describeRecorderOptions(CLI::App& app, RecorderArgs& a) {
  auto text = [&](const std::string& name, const std::string& what) {
    static const std::map<std::string, std::string> kinds = {
        {"--address", "ADDR"},   {"--port", "N"},         {"--port-file", "FILE"},     {"--user", "NAME"},
        {"--password", "TEXT"},  {"--max-connections", "N"}, {"--channels", "N"},      {"--codec", "C"},
        {"--size", "WxH"},       {"--fps", "N"},          {"--audio", "C"},            {"--audio-channels", "LIST"},
        {"--clip-seconds", "S"}, {"--gop", "N"},          {"--bitrate", "KBPS"},       {"--event-interval", "S"},
        {"--stored-events", "N"}, {"--transcript", "FILE"}, {"--video-loss", "CH[@S]"}, {"--hostile", "NAME[@S]"},
        {"--hostile-channel", "CH"}};
    // The options left out of the table are the five fault times, hence S for seconds.
    const auto kind = kinds.find(name);
    return app.add_option(name, a.text[name], what)->type_name(kind != kinds.end() ? kind->second : "S");
  };
  std::string group = "Where and who";
  // Reads group at each call, so assigning a new heading to it puts the options that follow under
  // that heading.
  auto inGroup = [&](CLI::Option* o) { o->group(group); };
  inGroup(text("--address", "listen address (default 127.0.0.1)"));
  inGroup(text("--port", "listen port (default 3557; 0: any free port)"));
  inGroup(text("--port-file", "write the port listened on to FILE"));
  inGroup(text("--user", "the account's user (default: setting RecorderUser)"));
  inGroup(text("--password", "the account's password (default: setting RecorderPassword)"));
  inGroup(text("--max-connections", "connections served at once; more get 501 (default 32)"));
  group = "What it streams";
  inGroup(text("--channels", "number of channels, named 1..N, at most 128 (default 4)"));
  const std::string codecs = "video of every channel: " + joinedNames(videoCodecNames(), " (default h264)");
  inGroup(text("--codec", codecs));
  inGroup(text("--size", "picture size WxH (default 704x576)"));
  inGroup(text("--fps", "pictures a second (default 25)"));
  const std::string audio = "audio of the audio channels: " + joinedNames(audioCodecNames(), ", none (default g711u)");
  inGroup(text("--audio", audio));
  inGroup(text("--audio-channels", "channels with audio, comma-separated (default 1)"));
  // Each --channel takes exactly one value, and TakeAll keeps the values of all its occurrences in
  // the order given.
  inGroup(app.add_option("--channel", a.channelItems,
                         "one channel's own settings N:ITEMS, ITEMS comma-separated: a video or audio codec, none, "
                         "WxH, Nfps (e.g. 2:jpeg,aac,352x288,10fps); may be given for several channels")
              ->type_name("N:ITEMS")
              ->expected(1)
              ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll));
  inGroup(text("--clip-seconds", "length of the encoded loop (default 2)"));
  inGroup(text("--gop", "pictures from one key frame to the next (default: one a second)"));
  inGroup(text("--bitrate", "video bit rate of H.264 and MPEG-4 in kbit/s (default 2000)"));
  inGroup(text("--event-interval", "seconds between pushed device, user-log and alarm events (default 2; 0: none)"));
  inGroup(text("--stored-events", "events already in the history at the start, one event interval apart (1 s "
                                   "without one), as if it had run a while; they stay while the newest " +
                                   std::to_string(kKeptEvents) + " pushed are kept; at most " +
                                   std::to_string(kKeptEvents) + " (default 0)"));
  inGroup(text("--transcript", "write every element received to FILE, one per line"));
  group = "Faults (times count from each connection's login, in seconds)";
  // The reason may be left out, so an empty rejectReason does not tell whether the option was
  // given; the parser asks the count for that.
  inGroup(app.add_option("--reject-login", a.rejectReason, "answer every login with 401 and REASON")
              ->type_name("[REASON]")
              ->expected(0, 1));
  inGroup(text("--drop-after", "close the connection"));
  inGroup(text("--silent-after", "send nothing more, keep-alive answers included"));
  inGroup(text("--malformed-after", "send malformed XML"));
  inGroup(text("--bad-tilde-after", "send an undefined tilde escape"));
  inGroup(text("--vanish-after", "a media connection sends half of a picture, then closes"));
  inGroup(text("--video-loss", "channel CH sends a video-loss marker S seconds into its stream, then no "
                               "more pictures"));
  group = "Hostile answers (one at a time; a media answer on one channel, the others play on)";
  inGroup(text("--hostile", "give this answer S seconds (default 1) after a stream starts, or after the "
                            "user logs in for a control answer (the names are below)"));
  inGroup(text("--hostile-channel", "the channel of a media answer (default: the last)"));
  std::string names = "Hostile answers:\n";
  for (const std::string& n : hostileNames()) {
    std::string line = "      " + n;
    // Six blanks and the padding to 26 leave 20 characters for a name; a longer one would be cut.
    line.resize(26, ' ');
    names += line + hostileWhat(*hostileFromName(n)) + "\n";
  }
  app.footer(names);
}

CLI::App recorderApp() {
  return CLI::App{"A recorder on loopback for the live-view client and its tests.\n"
                  "Serves the socket login on pin CxClient, the control protocol and live media per\n"
                  "channel from clips encoded at start-up, until SIGINT or SIGTERM.",
                  "zur-recorder"};
}

}  // namespace

std::string recorderUsage() {
  CLI::App app = recorderApp();
  RecorderArgs a;
  describeRecorderOptions(app, a);
  return app.help();
}

ParsedOptions parseRecorderOptions(const std::vector<std::string>& args) {
  ParsedOptions out;
  // c is part of out, so a failed parse still returns the settings taken over until then; error
  // tells that they are incomplete.
  RecorderConfig& c = out.config;
  ChannelSpec base;
  int channels = 4;
  std::string audio = "g711u";
  std::set<int> audioChannels = {1};
  std::vector<std::pair<int, std::string>> overrides;
  std::optional<std::string> user, password;
  double clipSeconds = 2;
  int gop = 0, bitrate = 2000;

  auto fail = [&](const std::string& why) {
    out.error = why;
    return out;
  };

  CLI::App app = recorderApp();
  RecorderArgs a;
  describeRecorderOptions(app, a);
  const CommandLineOutcome outcome = readCommandLine(app, args);
  if (outcome.help) {
    out.help = true;
    return out;
  }
  if (!outcome.error.empty()) return fail(outcome.error);
  if (app.count("--reject-login"))
    c.faults.rejectLogin = a.rejectReason.empty() ? std::string("Rejected by the recorder") : a.rejectReason;
  // Only the channel number is checked here, since the number of channels is not settled yet.
  // "2:jpeg,10fps" is kept as 2 and "jpeg,10fps" and applied once the channel list exists.
  for (const std::string& value : a.channelItems) {
    const std::size_t colon = value.find(':');
    std::optional<int> n;
    if (colon == std::string::npos || !(n = optionInt(value.substr(0, colon), 1, kMostChannels)))
      return fail("--channel: bad channel description: " + value);
    overrides.emplace_back(*n, value.substr(colon + 1));
  }

  // The map runs in the order of the names, not of the command line: with several bad values the
  // first by name is reported. No branch may depend on another option's value; --audio-channels,
  // for one, comes before --channels.
  for (const auto& [name, value] : a.text) {
    if (!app.count(name)) continue;
    std::optional<int> n;
    std::optional<double> s;
    if (name == "--address") {
      c.address = value;
    } else if (name == "--port") {
      if (!(n = optionInt(value, 0, 65535))) return fail(name + ": bad port: " + value);
      c.port = *n;
    } else if (name == "--port-file") {
      c.portFile = value;
    } else if (name == "--user") {
      user = value;
    } else if (name == "--password") {
      password = value;
    } else if (name == "--max-connections") {
      if (!(n = optionInt(value, 1, 1000))) return fail(name + ": bad connection count: " + value);
      c.maxConnections = *n;
    } else if (name == "--channels") {
      if (!(n = optionInt(value, 1, kMostChannels))) return fail(name + ": bad channel count: " + value);
      channels = *n;
    } else if (name == "--codec") {
      if (!optionListHas(videoCodecNames(), value)) return fail(name + ": unknown video codec: " + value);
      base.video = value;
    } else if (name == "--size") {
      if (!optionSize(value, base.width, base.height)) return fail(name + ": bad size: " + value);
    } else if (name == "--fps") {
      if (!(n = optionInt(value, 1, 120))) return fail(name + ": bad frame rate: " + value);
      base.fps = *n;
    } else if (name == "--audio") {
      if (value != "none" && !optionListHas(audioCodecNames(), value)) return fail(name + ": unknown audio codec: " + value);
      audio = value == "none" ? "" : value;
    } else if (name == "--audio-channels") {
      // A given list replaces the default of channel 1 rather than adding to it. Repeats fall
      // together in the set, and a number above the channel count has no effect: "1,3,9" with 4
      // channels gives audio to 1 and 3.
      audioChannels.clear();
      for (const std::string& part : optionSplit(value, ',')) {
        if (!(n = optionInt(part, 1, kMostChannels))) return fail(name + ": bad audio channel: " + part);
        audioChannels.insert(*n);
      }
    } else if (name == "--clip-seconds") {
      if (!(s = optionSeconds(value)) || *s < 0.04 || *s > 60) return fail(name + ": bad clip length: " + value);
      clipSeconds = *s;
    } else if (name == "--gop") {
      // 0 is refused here, so a gop of 0 further on means that the option was not given.
      if (!(n = optionInt(value, 1, 1000))) return fail(name + ": bad key frame interval: " + value);
      gop = *n;
    } else if (name == "--bitrate") {
      if (!(n = optionInt(value, 16, 100000))) return fail(name + ": bad bit rate: " + value);
      bitrate = *n;
    } else if (name == "--event-interval") {
      if (!(s = optionSeconds(value))) return fail(name + ": bad event interval: " + value);
      c.eventInterval = *s;
    } else if (name == "--stored-events") {
      if (!(n = optionInt(value, 0, kKeptEvents))) return fail(name + ": bad event count: " + value);
      c.storedEvents = *n;
    } else if (name == "--transcript") {
      c.transcriptPath = value;
    } else if (name == "--drop-after" || name == "--silent-after" || name == "--malformed-after" ||
               name == "--bad-tilde-after" || name == "--vanish-after") {
      // The five fault times share one check; the chain of conditions then picks the member to
      // assign. Its last branch takes whatever name is left, now --bad-tilde-after, so a name
      // added to the condition above needs a branch of its own.
      if (!(s = optionSeconds(value))) return fail(name + ": bad time: " + value);
      (name == "--drop-after"        ? c.faults.dropAfter
       : name == "--silent-after"    ? c.faults.silentAfter
       : name == "--malformed-after" ? c.faults.malformedAfter
       : name == "--vanish-after"    ? c.faults.vanishAfter
                                     : c.faults.badTildeAfter) = *s;
    } else if (name == "--hostile") {
      // Without an @ the position is npos, substr gives the whole value, and the time keeps its
      // default.
      const std::size_t at = value.find('@');
      const std::optional<HostileAnswer> answer = hostileFromName(value.substr(0, at));
      if (!answer) return fail(name + ": unknown hostile answer: " + value.substr(0, at));
      c.faults.hostile = *answer;
      if (at != std::string::npos) {
        if (!(s = optionSeconds(value.substr(at + 1)))) return fail(name + ": bad hostile time: " + value);
        c.faults.hostileAfter = *s;
      }
    } else if (name == "--hostile-channel") {
      if (!(n = optionInt(value, 1, kMostChannels))) return fail(name + ": bad hostile channel: " + value);
      c.faults.hostileChannel = *n;
    } else if (name == "--video-loss") {
      const std::size_t at = value.find('@');
      if (!(n = optionInt(value.substr(0, at), 1, kMostChannels))) return fail(name + ": bad video-loss channel: " + value);
      c.faults.videoLossChannel = *n;
      if (at != std::string::npos) {
        if (!(s = optionSeconds(value.substr(at + 1)))) return fail(name + ": bad video-loss time: " + value);
        c.faults.videoLossAfter = *s;
      }
    }
  }

  for (int i = 1; i <= channels; ++i) {
    ChannelSpec spec = base;
    spec.number = i;
    spec.audio = audioChannels.count(i) ? audio : std::string();
    spec.clipSeconds = clipSeconds;
    spec.gopFrames = gop;
    spec.bitrateKbps = bitrate;
    c.channels.push_back(spec);
  }
  // Applied in command-line order, so for the same channel a later item replaces an earlier one of
  // its sort. "2:jpeg,10fps" changes the video and the rate at index 1 and leaves the rest as
  // built; a number with nothing after the colon changes nothing.
  for (const auto& [number, items] : overrides) {
    if (number > channels) return fail("no channel " + std::to_string(number) + " among " + std::to_string(channels));
    for (const std::string& item : optionSplit(items, ','))
      if (!applyItem(c.channels[static_cast<std::size_t>(number - 1)], item))
        return fail("bad channel item: " + item);
  }
  if (c.faults.videoLossChannel > channels) return fail("no channel for the video loss");
  if (c.faults.hostileChannel > channels) return fail("no channel for the hostile answer");
  // 0 cannot be given, so it stands for no choice and becomes the last channel. From here on the
  // number names a channel that exists.
  if (c.faults.hostileChannel == 0) c.faults.hostileChannel = channels;

  // An option given outranks its setting even when empty, and an empty user or password from
  // either source is refused below.
  c.user = user ? *user : Settings::value(settings::kRecorderUser).value_or("");
  c.password = password ? *password : Settings::value(settings::kRecorderPassword).value_or("");
  if (c.user.empty() || c.password.empty())
    return fail("no account: set RecorderUser and RecorderPassword (settings.ini, ZUR_*)");
  return out;
}

}  // namespace ks::peer
