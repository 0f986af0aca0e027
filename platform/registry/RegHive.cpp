/*
 * Turns ".reg" text into a tree of RegHiveNode and back. Reading goes line by line: a section
 * header picks the current node, and the values after it are stored there until the next header.
 * Writing walks the tree depth first, a key's own values before its children. In memory a REG_SZ
 * or REG_EXPAND_SZ value is UTF-8 without a terminator, while its hex text form is UTF-16LE, so
 * both directions convert and must agree on which types they do it for.
 */
#include "platform/registry/RegHive.h"

#include <cstdio>

#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"

namespace ks::win {
namespace {

// Independent of the locale; bytes of 0x80 and above pass unchanged, so UTF-8 names that differ in
// a non-ASCII letter's case are different names.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && regNameEquals(s.substr(0, prefix.size()), prefix);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `maxDigits` must not exceed 8, or the shifts would push the leading digits out of 32 bits. "1f"
// gives 1, then (1 << 4) | 15 = 31. `*out` is left alone on failure.
bool parseHexNumber(std::string_view s, std::size_t maxDigits, std::uint32_t* out) {
  if (s.empty() || s.size() > maxDigits) return false;
  std::uint32_t v = 0;
  for (char c : s) {
    const int d = hexDigit(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  *out = v;
  return true;
}

// A quoted string at the start of `s` with the escapes \\ and \"; other
// backslashes stand for themselves, as hand-written files may have them.
// `s` is advanced past the closing quote.
bool parseQuoted(std::string_view& s, std::string* out) {
  if (s.empty() || s.front() != '"') return false;
  out->clear();
  std::size_t i = 1;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    // In "C:\new" the backslash stays, as n is not an escape. A text ending in a backslash must
    // double it: a single one before the closing quote reads as an inner quote, and the string
    // then has no end.
    if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
      out->push_back(s[i + 1]);
      i += 2;
      continue;
    }
    out->push_back(c);
    ++i;
  }
  return false;
}

// Escapes just the two characters parseQuoted unescapes. Line breaks are not escaped and would
// split the value over two lines, so callers must not pass text that holds them.
std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

bool parseHexBytes(std::string_view s, std::vector<std::uint8_t>* out) {
  out->clear();
  s = trim(s);
  // A value with no bytes is valid; it is what "hex:" with nothing after it stands for.
  if (s.empty()) return true;
  while (true) {
    const std::size_t comma = s.find(',');
    const std::string_view tok = trim(s.substr(0, comma));
    std::uint32_t v = 0;
    // "01,02," passes: after the second comma the rest is empty, no comma is left and two bytes
    // are stored. "01,,02" and "," fail, since the empty item still has a comma after it.
    if (!parseHexNumber(tok, 2, &v)) {
      // One trailing comma is tolerated; an empty item elsewhere is not.
      return tok.empty() && comma == std::string_view::npos && !out->empty();
    }
    out->push_back(static_cast<std::uint8_t>(v));
    if (comma == std::string_view::npos) return true;
    s.remove_prefix(comma + 1);
  }
}

// Registry text values in hex form are UTF-16LE, ending in a zero unit.
std::string utf16leToUtf8(const std::vector<std::uint8_t>& bytes) {
  std::u16string units;
  // Low byte first: 41 00 gives 0x0041, "A". An odd byte at the end is dropped.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  while (!units.empty() && units.back() == 0) units.pop_back();
  // The converter stops at a zero unit, so embedded zeros are carried over piece by piece.
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t zero = units.find(char16_t(0), start);
    // With no zero left, npos - start is still at least the length that remains, so substr takes
    // everything to the end.
    out += utf16ToUtf8(std::u16string_view(units).substr(start, zero - start));
    if (zero == std::u16string::npos) break;
    out.push_back('\0');
    start = zero + 1;
  }
  return out;
}

std::vector<std::uint8_t> utf8ToUtf16le(std::string_view text) {
  std::u16string units;
  std::size_t start = 0;
  while (true) {
    const std::size_t zero = text.find('\0', start);
    units += utf8ToUtf16(text.substr(start, zero - start));
    if (zero == std::string_view::npos) break;
    units.push_back(0);
    start = zero + 1;
  }
  // The terminator is added even to empty text, which becomes 00 00; utf16leToUtf8 strips it again
  // on reading.
  units.push_back(0);
  std::vector<std::uint8_t> out;
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

// The lines are views into `text`, which must outlive them. A break at the very end adds no empty
// line.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      // CR LF counts as one break. Taken as two, it would put an empty line after each line of
      // wrapped hex data, and the value would end there, cut short.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The node a section header names, or null when the header is not one of
// this hive's keys.
RegHiveNode* sectionNode(RegHiveNode& root, std::string_view line, std::string_view rootName) {
  if (line.size() < 2 || line.back() != ']') return nullptr;
  std::string_view inner = line.substr(1, line.size() - 2);
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t sep = inner.find('\\', start);
    parts.emplace_back(inner.substr(start, sep - start));
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  if (!regNameEquals(parts.front(), rootName)) return nullptr;
  // Checked for the whole path before a node is created, so a malformed header leaves no half-made
  // keys behind.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (parts[i].empty()) return nullptr;
  }
  RegHiveNode* node = &root;
  for (std::size_t i = 1; i < parts.size(); ++i) node = &node->ensureChild(parts[i]);
  return node;
}

void setValue(RegHiveNode& node, std::string name, DWORD type, std::vector<std::uint8_t> data) {
  // A name set twice keeps its first position and spelling, with the later type and data.
  if (RegHiveValue* v = node.findValue(name)) {
    v->type = type;
    v->data = std::move(data);
    return;
  }
  node.values.push_back(RegHiveValue{std::move(name), type, std::move(data)});
}

void appendHexData(std::string& out, std::size_t lineStart, const std::vector<std::uint8_t>& data) {
  char buf[4];
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", data[i]);
    out += buf;
    if (i + 1 < data.size()) {
      out.push_back(',');
      // Long data wraps at 80 columns the way exported files do.
      if (out.size() - lineStart > 75) {
        // The break always follows a comma, so the joined pieces parse as one list. The new line
        // already holds two spaces, which `lineStart` counts: it takes 25 bytes (2 + 25 * 3 = 77
        // characters) before the next break.
        out += "\\\n  ";
        lineStart = out.size() - 2;
      }
    }
  }
}

// The file is read line by line, so data with a line break cannot be written in quotes; that and
// data with a zero byte go out in hex form.
bool plainString(const std::vector<std::uint8_t>& data) {
  for (std::uint8_t b : data) {
    if (b == 0 || b == '\n' || b == '\r') return false;
  }
  return true;
}

void formatValue(std::string& out, const RegHiveValue& v) {
  const std::size_t lineStart = out.size();
  out += v.name.empty() ? std::string("@") : quote(v.name);
  out.push_back('=');
  const std::string_view text(reinterpret_cast<const char*>(v.data.data()), v.data.size());
  if (v.type == REG_SZ && plainString(v.data)) {
    out += quote(text);
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    char buf[16];
    const std::uint32_t d = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) |
                            (static_cast<std::uint32_t>(v.data[3]) << 24);
    std::snprintf(buf, sizeof buf, "dword:%08x", d);
    out += buf;
  } else if (v.type == REG_BINARY) {
    out += "hex:";
    appendHexData(out, lineStart, v.data);
  } else {
    // Also takes a REG_DWORD that is not 4 bytes long, whose bytes are kept as they are, and
    // REG_EXPAND_SZ even when plain, because a quoted string is read back as REG_SZ.
    char buf[24];
    std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
    out += buf;
    const bool wide = v.type == REG_SZ || v.type == REG_EXPAND_SZ;
    appendHexData(out, lineStart, wide ? utf8ToUtf16le(text) : v.data);
  }
  out.push_back('\n');
}

void formatNode(std::string& out, const RegHiveNode& node, const std::string& path, bool isRoot) {
  // A key without values still gets its header, or it would be gone after the next read.
  if (!isRoot || !node.values.empty()) {
    out += '\n';
    out += '[' + path + "]\n";
    for (const RegHiveValue& v : node.values) formatValue(out, v);
  }
  for (const auto& [name, child] : node.children) formatNode(out, *child, path + '\\' + name, false);
}

}  // namespace

bool RegNameLess::operator()(std::string_view a, std::string_view b) const {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char x = asciiLower(a[i]);
    const char y = asciiLower(b[i]);
    // Compared as unsigned, so the order is the same whether or not char is signed. Names equal
    // under regNameEquals are never less than each other, which the children map relies on to find
    // them.
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

bool regNameEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

// The pointer is into `values` and is good only until that vector grows or loses an element.
RegHiveValue* RegHiveNode::findValue(std::string_view valueName) {
  for (RegHiveValue& v : values) {
    if (regNameEquals(v.name, valueName)) return &v;
  }
  return nullptr;
}

RegHiveNode* RegHiveNode::findChild(std::string_view childName) {
  const auto it = children.find(childName);
  return it == children.end() ? nullptr : it->second.get();
}

RegHiveNode& RegHiveNode::ensureChild(const std::string& childName, bool* created) {
  auto it = children.find(childName);
  if (created) *created = it == children.end();
  if (it == children.end()) {
    auto node = std::make_unique<RegHiveNode>();
    node->name = childName;
    it = children.emplace(childName, std::move(node)).first;
  }
  return *it->second;
}

// An empty path gives this node itself, which is how a predefined key reaches the hive's root.
RegHiveNode* RegHiveNode::find(const std::vector<std::string>& path) {
  RegHiveNode* node = this;
  for (const std::string& part : path) {
    node = node->findChild(part);
    if (!node) return nullptr;
  }
  return node;
}

std::unique_ptr<RegHiveNode> parseRegHive(std::string_view text, std::string_view rootName) {
  auto root = std::make_unique<RegHiveNode>();
  root->name = std::string(rootName);
  // Left in place, the byte order mark would hide a section header on the first line, and that
  // section's values would be skipped.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const std::vector<std::string_view> lines = splitLines(text);
  RegHiveNode* current = nullptr;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = trim(lines[i]);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      current = sectionNode(*root, line, rootName);
      continue;
    }
    if (!current) continue;  // the version line, or values of a section we skip

    std::string name;
    if (line.front() == '@') {
      line.remove_prefix(1);
    } else if (!parseQuoted(line, &name)) {
      continue;
    }
    line = trim(line);
    if (line.empty() || line.front() != '=') continue;
    line = trim(line.substr(1));
    if (line.empty()) continue;

    if (line.front() == '"') {
      std::string value;
      if (!parseQuoted(line, &value) || !trim(line).empty()) continue;
      setValue(*current, std::move(name), REG_SZ, std::vector<std::uint8_t>(value.begin(), value.end()));
    } else if (startsWithNoCase(line, "dword:")) {
      std::uint32_t d = 0;
      // Fewer than 8 digits are accepted: "dword:1f" is stored as 1f 00 00 00, low byte first.
      if (!parseHexNumber(trim(line.substr(6)), 8, &d)) continue;
      setValue(*current, std::move(name), REG_DWORD,
               {static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(d >> 8),
                static_cast<std::uint8_t>(d >> 16), static_cast<std::uint8_t>(d >> 24)});
    } else if (startsWithNoCase(line, "hex")) {
      std::string_view rest = line.substr(3);
      DWORD type = REG_BINARY;
      if (!rest.empty() && rest.front() == '(') {
        const std::size_t close = rest.find(')');
        if (close == std::string_view::npos || !parseHexNumber(trim(rest.substr(1, close - 1)), 8, &type)) {
          continue;
        }
        rest.remove_prefix(close + 1);
      }
      rest = trim(rest);
      if (rest.empty() || rest.front() != ':') continue;
      std::string joined(rest.substr(1));
      bool complete = true;
      // Advancing `i` here consumes the continuation lines, so the outer loop does not see them.
      // "hex:01,\" followed by "  02" joins to "01,02". Text that ends after a backslash drops the
      // whole value rather than storing part of it.
      while (!joined.empty() && joined.back() == '\\') {
        joined.pop_back();
        if (i + 1 >= lines.size()) {
          complete = false;
          break;
        }
        joined += trim(lines[++i]);
      }
      std::vector<std::uint8_t> bytes;
      if (!complete || !parseHexBytes(joined, &bytes)) continue;
      // Must name the same types as `wide` in formatValue, or text would change at each read and
      // write.
      if (type == REG_SZ || type == REG_EXPAND_SZ) {
        const std::string s = utf16leToUtf8(bytes);
        bytes.assign(s.begin(), s.end());
      }
      setValue(*current, std::move(name), type, std::move(bytes));
    }
    // Anything else ("-" deletions included) is not a value of a stored hive.
  }
  return root;
}

std::string formatRegHive(const RegHiveNode& root, std::string_view rootName) {
  std::string out = "Windows Registry Editor Version 5.00\n";
  formatNode(out, root, std::string(rootName), true);
  return out;
}

}  // namespace ks::win
