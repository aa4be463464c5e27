/*
 * Edits and reads an INI profile as a list of decoded lines, each kept with its own line ending,
 * so that lines left alone are written back unchanged. Lines are parsed on demand: every lookup
 * rescans FLines, trims names, and compares section and key names without regard to ASCII case.
 * The first matching key in file order wins, in any header with the section's name. WriteString
 * and DeleteKey change lines in place and set FModified. Save encodes the lines again with the
 * encoding Parse found, and refuses to write if loading failed. The Ini* free functions load, act
 * and save the file anew on each call.
 */
#include "support/iniprofile.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "support/file_system.h"
#include "support/messages.h"
#include "support/text_util.h"
#include "support/utf8.h"

namespace razere {

namespace fs = std::filesystem;

namespace {

// Line breaks are absent here because Parse has already split them off.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

enum class LineKind { Other, Section, Key };

struct Parsed {
  LineKind kind = LineKind::Other;
  std::string_view name;   // section name or key, trimmed
  std::string_view value;  // trimmed value of a key line
  size_t valueStart = 0;   // offset of the value in the line (after "=" and blanks)
};

// A ';' comments a line only as its first non-blank character. A '[' with no ']' falls through to
// the key test, so "[a=b" is a key "[a". The first '=' splits the line, so "a=b=c" gives the value
// "b=c", and "=x" is a key with an empty name.
Parsed ParseLine(std::string_view text) {
  Parsed p;
  const std::string_view t = Trim(text);
  if (t.empty() || t.front() == ';') return p;
  if (t.front() == '[') {
    const size_t close = t.find(']');
    if (close != std::string_view::npos) {
      p.kind = LineKind::Section;
      // Anything after the first ']' is ignored: "[Main] ;x" names the section "Main".
      p.name = Trim(t.substr(1, close - 1));
      return p;
    }
  }
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) return p;
  p.kind = LineKind::Key;
  p.name = Trim(text.substr(0, eq));
  size_t vs = eq + 1;
  while (vs < text.size() && IsBlank(text[vs])) ++vs;
  p.valueStart = vs;
  p.value = Trim(text.substr(vs));
  return p;
}

bool IsBlankLine(std::string_view text) { return Trim(text).empty(); }

// A value read back: without one matching pair of double or single quotes
// around it, as the platform's profile functions read it (operators write
// Windows paths in quotes), and at most the length those functions return.
std::string_view ReadValue(std::string_view value) {
  // Example: "C:\Game" in double quotes reads as C:\Game. A lone quote, or mismatched quotes such
  // as "a', stays as written.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return TruncateUtf16Units(value, kIniMaxValueUnits);
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// what: the template of the refused name or value, {1} the name, {2} the file.
[[noreturn]] void ThrowBadName(Msg what, std::string_view name, const fs::path& file) {
  throw std::runtime_error(Say(what, name, TextOfPath(file)));
}

}  // namespace

// The sign comes before any hex prefix. "0x", a lone "+" or an inner blank gives nullopt. Example:
// "-0x80000000" reaches magnitude 2^31, which equals the negative limit, and returns -2147483648,
// while "2147483648" is refused. With allowDollar set, "$FF" gives 255.
std::optional<int32_t> ParseIniInt(std::string_view text, bool allowDollar) {
  std::string_view s = Trim(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  unsigned base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  } else if (allowDollar && !s.empty() && s.front() == '$') {
    base = 16;
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // The magnitude may reach 2^31 only for a negative number.
  const uint64_t limit = negative ? uint64_t{1} << 31 : uint64_t{std::numeric_limits<int32_t>::max()};
  uint64_t magnitude = 0;
  for (char c : s) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    magnitude = magnitude * base + digit;
    // Checking after every digit keeps magnitude below 16 * 2^31 + 16, so it cannot overflow.
    if (magnitude > limit) return std::nullopt;
  }
  const int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return static_cast<int32_t>(value);
}

IniProfile::IniProfile(fs::path file) : FFileName(std::move(file)) {
  std::string bytes;
  try {
    // A missing file gives an empty profile with no load error. A read that throws is stored in
    // FLoadError instead of escaping, so reads still return their defaults and only Save rethrows
    // it.
    if (!ReadWholeFile(FFileName, bytes)) {
      // Nothing there reads as empty; a folder in its place cannot be read.
      if (Fs().KindOf(FFileName) == FileKind::Folder) FLoadError = FileError(FileOp::Read, FFileName, std::strerror(EISDIR));
      return;
    }
  } catch (const FileError& e) {
    FLoadError = e;
    return;
  }
  Parse(bytes);
}

// Parses the given bytes and never reads the disk, so FLoadError stays empty.
IniProfile::IniProfile(fs::path file, std::string_view bytes) : FFileName(std::move(file)) { Parse(bytes); }

// CR, LF and CRLF each end a line. Example: "a\r\r\nb" gives "a" with "\r", "" with "\r\n", and
// "b" with an empty ending.
void IniProfile::Parse(std::string_view bytes) {
  const std::string text = DecodeText(bytes, FEncoding);
  // Lines keep their own endings so that untouched lines are written back as
  // they were; the decode is lossless, so re-encoding gives the same bytes.
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      const size_t len = (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      FLines.push_back({text.substr(start, i - start), text.substr(i, len)});
      i += len;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) FLines.push_back({text.substr(start), std::string()});
}

// Returns only the first header with that name; WriteString appends new keys there.
std::optional<size_t> IniProfile::FindSectionHeader(std::string_view section) const {
  const std::string_view want = Trim(section);
  for (size_t i = 0; i < FLines.size(); ++i) {
    const Parsed p = ParseLine(FLines[i].text);
    if (p.kind == LineKind::Section && EqualsIgnoringAsciiCase(p.name, want)) return i;
  }
  return std::nullopt;
}

std::optional<size_t> IniProfile::FindKey(std::string_view section, std::string_view key) const {
  const std::string_view wantSection = Trim(section);
  const std::string_view wantKey = Trim(key);
  bool inSection = false;
  for (size_t i = 0; i < FLines.size(); ++i) {
    const Parsed p = ParseLine(FLines[i].text);
    if (p.kind == LineKind::Section) {
      // A later header with the same name reopens the section, so keys under a repeated header are
      // found as well.
      inSection = EqualsIgnoringAsciiCase(p.name, wantSection);
    } else if (inSection && p.kind == LineKind::Key && EqualsIgnoringAsciiCase(p.name, wantKey)) {
      return i;
    }
  }
  return std::nullopt;
}

std::string IniProfile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  const std::optional<size_t> idx = FindKey(section, key);
  if (!idx) {
    // The platform's functions strip a default's trailing spaces (they end
    // the copy with a null there); a default of spaces only reads as empty.
    while (!def.empty() && def.back() == ' ') def.remove_suffix(1);
    return std::string(def);
  }
  // A present key with an empty value ("k=") reads as empty, not as the default.
  return std::string(ReadValue(ParseLine(FLines[*idx].text).value));
}

std::vector<IniKeyValue> IniProfile::ReadSectionValues(std::string_view section) const {
  const std::string_view want = Trim(section);
  std::vector<IniKeyValue> out;
  std::unordered_set<std::string> seen;  // AsciiLower of the keys listed
  bool inSection = false;
  for (const Line& line : FLines) {
    const Parsed p = ParseLine(line.text);
    if (p.kind == LineKind::Section) {
      inSection = EqualsIgnoringAsciiCase(p.name, want);
    } else if (inSection && p.kind == LineKind::Key && seen.insert(AsciiLower(p.name)).second) {
      out.push_back({std::string(p.name), std::string(ReadValue(p.value))});
    }
  }
  return out;
}

int32_t IniProfile::ReadInt(std::string_view section, std::string_view key, int32_t def, bool allowDollar) const {
  const std::optional<size_t> idx = FindKey(section, key);
  if (!idx) return def;
  const std::string_view value = ReadValue(ParseLine(FLines[*idx].text).value);
  // An empty or unparsable value yields def, just as a missing key does.
  return ParseIniInt(value, allowDollar).value_or(def);
}

void IniProfile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  const std::string_view sec = Trim(section);
  const std::string_view k = Trim(key);
  // A ']' would end the header early. A '=' in a key, or a key starting with '[' or ';', would be
  // parsed back as a different key, a section or a comment. A line break would split the line.
  if (HasLineBreak(sec) || sec.find(']') != std::string_view::npos) {
    ThrowBadName(Msg::IniBadSectionName, section, FFileName);
  }
  if (HasLineBreak(k) || k.find('=') != std::string_view::npos || (!k.empty() && (k[0] == '[' || k[0] == ';'))) {
    ThrowBadName(Msg::IniBadKeyName, key, FFileName);
  }
  if (HasLineBreak(value)) ThrowBadName(Msg::IniValueWithLineBreak, key, FFileName);

  if (const std::optional<size_t> idx = FindKey(sec, k)) {
    Line& line = FLines[*idx];
    const Parsed p = ParseLine(line.text);
    // The comparison uses the stored value with its quotes, so rewriting the same text leaves
    // FModified untouched.
    if (p.value == value) return;
    // The key and the blanks after '=' keep their spelling, and only the value part is replaced:
    // "Name = old  " becomes "Name = new".
    line.text = line.text.substr(0, p.valueStart) + std::string(value);
    FModified = true;
    return;
  }

  // New lines end in CRLF, whatever endings the file already uses.
  Line keyLine{std::string(k) + "=" + std::string(value), "\r\n"};
  if (const std::optional<size_t> header = FindSectionHeader(sec)) {
    // The new key goes after the section's last non-blank line. Example: "[A]", "x=1", "", "[B]"
    // puts it at index 2, so the blank line stays before "[B]".
    size_t last = *header;
    for (size_t i = *header + 1; i < FLines.size(); ++i) {
      if (ParseLine(FLines[i].text).kind == LineKind::Section) break;
      if (!IsBlankLine(FLines[i].text)) last = i;
    }
    // A last line with no ending gets one, so the new line does not join it.
    if (FLines[last].eol.empty()) FLines[last].eol = "\r\n";
    FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(last + 1), std::move(keyLine));
  } else {
    if (!FLines.empty() && FLines.back().eol.empty()) FLines.back().eol = "\r\n";
    FLines.push_back({"[" + std::string(sec) + "]", "\r\n"});
    FLines.push_back(std::move(keyLine));
  }
  FModified = true;
}

void IniProfile::DeleteKey(std::string_view section, std::string_view key) {
  // Each pass searches from the start again, so every copy of the key in repeated sections is
  // removed; FModified is set only if one is.
  while (const std::optional<size_t> idx = FindKey(section, key)) {
    FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(*idx));
    FModified = true;
  }
}

void IniProfile::Save() {
  // An unchanged profile writes nothing, so even a failed load does not throw here.
  if (!FModified) return;
  // A file that could not be read is never overwritten: the failure to read
  // it is the reason it stays as it is.
  if (FLoadError) throw *FLoadError;
  std::string bytes = EncodeText("", FEncoding, true);  // the byte-order mark alone
  for (const Line& line : FLines) bytes += EncodeText(line.text + line.eol, FEncoding, false);
  WriteFileAtomic(FFileName, bytes);
  // This is cleared only after the write returns; a throwing write leaves the profile marked
  // modified.
  FModified = false;
}

std::string IniReadString(const fs::path& file, std::string_view section, std::string_view key,
                          std::string_view def) {
  return IniProfile(file).ReadString(section, key, def);
}

int32_t IniReadInt(const fs::path& file, std::string_view section, std::string_view key, int32_t def,
                   bool allowDollar) {
  return IniProfile(file).ReadInt(section, key, def, allowDollar);
}

// When the file could not be read, this throws from Save only if the write changed a line.
void IniWriteString(const fs::path& file, std::string_view section, std::string_view key, std::string_view value) {
  IniProfile ini(file);
  ini.WriteString(section, key, value);
  ini.Save();
}

void IniDeleteKey(const fs::path& file, std::string_view section, std::string_view key) {
  IniProfile ini(file);
  ini.DeleteKey(section, key);
  ini.Save();
}

}  // namespace razere
