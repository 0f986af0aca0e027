#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <set>
#include <sstream>

#include "testpeer/recorder/RecorderConfig.h"
#include "testpeer/recorder/RecorderSettings.h"

namespace ks::peer {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::optional<int> toInt(const std::string& text, int min, int max) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || p != end || value < min || value > max) return std::nullopt;
  return value;
}

std::optional<double> toSeconds(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !(value >= 0) || value > 1e6) return std::nullopt;
  return value;
}

bool toSize(const std::string& text, int& w, int& h) {
  const std::size_t x = text.find('x');
  if (x == std::string::npos) return false;
  auto ww = toInt(text.substr(0, x), 64, 4096), hh = toInt(text.substr(x + 1), 48, 4096);
  if (!ww || !hh || *ww % 2 || *hh % 2) return false;
  w = *ww;
  h = *hh;
  return true;
}

// One item of a channel's description: a codec, "none", WxH or Nfps.
bool applyItem(ChannelSpec& spec, const std::string& item) {
  if (contains(videoCodecNames(), item)) {
    spec.video = item;
  } else if (contains(audioCodecNames(), item)) {
    spec.audio = item;
  } else if (item == "none") {
    spec.audio.clear();
  } else if (item.size() > 3 && item.compare(item.size() - 3, 3, "fps") == 0) {
    auto fps = toInt(item.substr(0, item.size() - 3), 1, 120);
    if (!fps) return false;
    spec.fps = *fps;
  } else {
    return toSize(item, spec.width, spec.height);
  }
  return true;
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, sep);) parts.push_back(part);
  return parts;
}

}  // namespace

std::string recorderUsage() {
  std::ostringstream os;
  os << "zur-recorder: a recorder on loopback for the live-view client and its tests.\n"
        "Serves the socket login on pin CxClient, the control protocol and live media per\n"
        "channel from clips encoded at start-up, until SIGINT or SIGTERM.\n\n"
        "Usage: zur-recorder [OPTION]...\n\n"
        "Where and who:\n"
        "  --address ADDR          listen address (default 127.0.0.1)\n"
        "  --port N                listen port (default 3557; 0: any free port)\n"
        "  --port-file FILE        write the port listened on to FILE\n"
        "  --user NAME             the account's user (default: setting RecorderUser)\n"
        "  --password TEXT         the account's password (default: setting RecorderPassword)\n"
        "  --max-connections N     connections served at once; more get 501 (default 32)\n\n"
        "What it streams:\n"
        "  --channels N            number of channels, named 1..N (default 4)\n"
        "  --codec C               video of every channel: "
     << [] {
          std::string s;
          for (const auto& n : videoCodecNames()) s += (s.empty() ? "" : ", ") + n;
          return s;
        }()
     << " (default h264)\n"
        "  --size WxH              picture size (default 704x576)\n"
        "  --fps N                 pictures a second (default 25)\n"
        "  --audio C               audio of the audio channels: "
     << [] {
          std::string s;
          for (const auto& n : audioCodecNames()) s += n + ", ";
          return s;
        }()
     << "none (default g711u)\n"
        "  --audio-channels LIST   channels with audio, comma-separated (default 1)\n"
        "  --channel N:ITEMS       one channel's own settings, ITEMS comma-separated:\n"
        "                          a video or audio codec, none, WxH, Nfps (e.g. 2:jpeg,aac,352x288,10fps)\n"
        "  --clip-seconds S        length of the encoded loop (default 2)\n"
        "  --gop N                 pictures from one key frame to the next (default: one a second)\n"
        "  --bitrate KBPS          video bit rate of H.264 and MPEG-4 (default 2000)\n"
        "  --event-interval S      seconds between pushed device, user-log and alarm events\n"
        "                          (default 2; 0: none)\n"
        "  --transcript FILE       write every element received to FILE, one per line\n\n"
        "Faults (times count from each connection's login, in seconds):\n"
        "  --reject-login[=REASON] answer every login with 401 and REASON\n"
        "  --drop-after S          close the connection\n"
        "  --silent-after S        send nothing more, keep-alive answers included\n"
        "  --malformed-after S     send malformed XML\n"
        "  --bad-tilde-after S     send an undefined tilde escape\n"
        "  --vanish-after S        a media connection sends half of a picture, then closes\n"
        "  --video-loss CH[@S]     channel CH sends a video-loss marker S seconds into its stream,\n"
        "                          then no more pictures\n\n"
        "Hostile answers (one at a time; a media answer on one channel, the others play on):\n"
        "  --hostile NAME[@S]      give this answer S seconds (default 1) after a stream starts,\n"
        "                          or after the user logs in for a control answer:\n"
     << [] {
          std::string s;
          for (const auto& n : hostileNames()) {
            std::string line = "      " + n;
            line.resize(26, ' ');
            s += line + hostileWhat(*hostileFromName(n)) + "\n";
          }
          return s;
        }()
     << "  --hostile-channel CH    the channel of a media answer (default: the last)\n\n"
        "  --help                  show this text\n";
  return os.str();
}

ParsedOptions parseRecorderOptions(const std::vector<std::string>& args) {
  ParsedOptions out;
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

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    bool hasValue = false;
    if (const std::size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name == "--help") {
      out.help = true;
      return out;
    }
    if (name == "--reject-login") {
      c.faults.rejectLogin = hasValue ? value : std::string("Rejected by the recorder");
      continue;
    }
    static const std::set<std::string> valued = {
        "--address",      "--port",           "--port-file",    "--user",         "--password",
        "--max-connections", "--channels",    "--codec",        "--size",         "--fps",
        "--audio",        "--audio-channels", "--channel",      "--clip-seconds", "--gop",
        "--bitrate",      "--event-interval", "--transcript",   "--drop-after",   "--silent-after",
        "--malformed-after", "--bad-tilde-after", "--vanish-after", "--video-loss",
        "--hostile",      "--hostile-channel"};
    if (!valued.count(name)) return fail("unknown option: " + name);
    if (!hasValue) {
      if (i + 1 >= args.size()) return fail("missing value for " + name);
      value = args[++i];
    }
    std::optional<int> n;
    std::optional<double> s;
    if (name == "--address") {
      c.address = value;
    } else if (name == "--port") {
      if (!(n = toInt(value, 0, 65535))) return fail(name + ": bad port: " + value);
      c.port = *n;
    } else if (name == "--port-file") {
      c.portFile = value;
    } else if (name == "--user") {
      user = value;
    } else if (name == "--password") {
      password = value;
    } else if (name == "--max-connections") {
      if (!(n = toInt(value, 1, 1000))) return fail(name + ": bad connection count: " + value);
      c.maxConnections = *n;
    } else if (name == "--channels") {
      if (!(n = toInt(value, 1, 99))) return fail(name + ": bad channel count: " + value);
      channels = *n;
    } else if (name == "--codec") {
      if (!contains(videoCodecNames(), value)) return fail(name + ": unknown video codec: " + value);
      base.video = value;
    } else if (name == "--size") {
      if (!toSize(value, base.width, base.height)) return fail(name + ": bad size: " + value);
    } else if (name == "--fps") {
      if (!(n = toInt(value, 1, 120))) return fail(name + ": bad frame rate: " + value);
      base.fps = *n;
    } else if (name == "--audio") {
      if (value != "none" && !contains(audioCodecNames(), value)) return fail(name + ": unknown audio codec: " + value);
      audio = value == "none" ? "" : value;
    } else if (name == "--audio-channels") {
      audioChannels.clear();
      for (const std::string& part : split(value, ',')) {
        if (!(n = toInt(part, 1, 99))) return fail(name + ": bad audio channel: " + part);
        audioChannels.insert(*n);
      }
    } else if (name == "--channel") {
      const std::size_t colon = value.find(':');
      if (colon == std::string::npos || !(n = toInt(value.substr(0, colon), 1, 99)))
        return fail(name + ": bad channel description: " + value);
      overrides.emplace_back(*n, value.substr(colon + 1));
    } else if (name == "--clip-seconds") {
      if (!(s = toSeconds(value)) || *s < 0.04 || *s > 60) return fail(name + ": bad clip length: " + value);
      clipSeconds = *s;
    } else if (name == "--gop") {
      if (!(n = toInt(value, 1, 1000))) return fail(name + ": bad key frame interval: " + value);
      gop = *n;
    } else if (name == "--bitrate") {
      if (!(n = toInt(value, 16, 100000))) return fail(name + ": bad bit rate: " + value);
      bitrate = *n;
    } else if (name == "--event-interval") {
      if (!(s = toSeconds(value))) return fail(name + ": bad event interval: " + value);
      c.eventInterval = *s;
    } else if (name == "--transcript") {
      c.transcriptPath = value;
    } else if (name == "--drop-after" || name == "--silent-after" || name == "--malformed-after" ||
               name == "--bad-tilde-after" || name == "--vanish-after") {
      if (!(s = toSeconds(value))) return fail(name + ": bad time: " + value);
      (name == "--drop-after"        ? c.faults.dropAfter
       : name == "--silent-after"    ? c.faults.silentAfter
       : name == "--malformed-after" ? c.faults.malformedAfter
       : name == "--vanish-after"    ? c.faults.vanishAfter
                                     : c.faults.badTildeAfter) = *s;
    } else if (name == "--hostile") {
      const std::size_t at = value.find('@');
      const std::optional<HostileAnswer> answer = hostileFromName(value.substr(0, at));
      if (!answer) return fail(name + ": unknown hostile answer: " + value.substr(0, at));
      c.faults.hostile = *answer;
      if (at != std::string::npos) {
        if (!(s = toSeconds(value.substr(at + 1)))) return fail(name + ": bad hostile time: " + value);
        c.faults.hostileAfter = *s;
      }
    } else if (name == "--hostile-channel") {
      if (!(n = toInt(value, 1, 99))) return fail(name + ": bad hostile channel: " + value);
      c.faults.hostileChannel = *n;
    } else if (name == "--video-loss") {
      const std::size_t at = value.find('@');
      if (!(n = toInt(value.substr(0, at), 1, 99))) return fail(name + ": bad video-loss channel: " + value);
      c.faults.videoLossChannel = *n;
      if (at != std::string::npos) {
        if (!(s = toSeconds(value.substr(at + 1)))) return fail(name + ": bad video-loss time: " + value);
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
  for (const auto& [number, items] : overrides) {
    if (number > channels) return fail("no channel " + std::to_string(number) + " among " + std::to_string(channels));
    for (const std::string& item : split(items, ','))
      if (!applyItem(c.channels[static_cast<std::size_t>(number - 1)], item))
        return fail("bad channel item: " + item);
  }
  if (c.faults.videoLossChannel > channels) return fail("no channel for the video loss");
  if (c.faults.hostileChannel > channels) return fail("no channel for the hostile answer");
  if (c.faults.hostileChannel == 0) c.faults.hostileChannel = channels;

  c.user = user ? *user : Settings::value(settings::kRecorderUser).value_or("");
  c.password = password ? *password : Settings::value(settings::kRecorderPassword).value_or("");
  if (c.user.empty() || c.password.empty())
    return fail("no account: give --user and --password, or set RecorderUser and RecorderPassword");
  return out;
}

}  // namespace ks::peer
