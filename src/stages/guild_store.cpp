/*
 * Loads and saves a guild base: a list file that names the guilds, plus a settings file and a text
 * file for each guild in a guilds folder. LoadFromFile first takes the section titles from the
 * setup file, then reads the list. For each distinct name key it makes one TGuild in
 * m_GuildBaseList and fills it from the settings file, then the text file, then the rank limits.
 * Only applicants, approvals and members for which HumList answers true are kept. SaveToFile
 * checks every name before writing, then writes the list and each guild's files under
 * FilePath/GuildBase inside one CommitBatch.
 */
#include "stages/guild_store.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "support/ansi.h"
#include "support/datetime.h"
#include "support/fields.h"
#include "support/file_system.h"
#include "support/iniprofile.h"
#include "support/messages.h"
#include "support/text_util.h"
#include "support/textfile.h"
#include "support/utf8.h"

namespace razere {

namespace {

// Folder + relative name; the folder gets a separator when it lacks one.
std::string JoinPath(std::string_view folder, std::string_view name) {
  // ("data", "x.txt") and ("data/", "x.txt") both give "data/x.txt"; an empty folder gives the
  // bare name.
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// Text that ParseDecimal rejects, including an empty field, counts as 0.
int32_t DecimalOrZero(std::string_view s) { return ParseDecimal(s).value_or(0); }

// The applications or approvals of a settings file: every key of the section
// but the empty one (see guild_ini::kApply).
std::vector<IniKeyValue> ListedKeys(const IniProfile& ini, std::string_view section) {
  std::vector<IniKeyValue> out = ini.ReadSectionValues(section);
  std::erase_if(out, [](const IniKeyValue& kv) { return kv.key.empty(); });
  return out;
}

// The bytes of a guild file; false when nothing is at the path. Anything else
// that cannot be read as a file (a folder, a file without read permission, a
// path whose folders may not be searched) ends the load with a FileError:
// taking it for missing would drop that side's guilds or settings unnoticed.
bool ReadGuildFile(const std::string& path, std::string& bytes) {
  // Unknown kinds fall through to ReadWholeFile, which reports the real reason if it fails.
  switch (Fs().KindOf(PathFromText(path))) {
    case FileKind::None: return false;
    case FileKind::Folder: throw FileError(FileOp::Read, PathFromText(path), std::strerror(EISDIR));
    default: break;  // Unknown: opening it reports why
  }
  ReadWholeFile(PathFromText(path), bytes);
  return true;
}

std::vector<std::string> GuildFileLines(const std::string& path) {
  std::string bytes;
  if (!ReadGuildFile(path, bytes)) return {};
  TextEncoding encoding = TextEncoding::Ansi;
  // The bytes are decoded as Ansi before being split into lines.
  return SplitLines(DecodeText(bytes, encoding));
}

// A name shown in a message: control characters as "?", long names cut.
std::string ShownName(std::string_view name) {
  // Names are cut at 40 UTF-16 units, and the cut mark is added only when something was dropped.
  constexpr size_t kShownUnits = 40;
  std::string_view cut = TruncateUtf16Units(name, kShownUnits);
  std::string out;
  for (char c : cut) out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  if (cut.size() < name.size()) out += MessageText(Msg::CutNameEnd);
  return out;
}

// The Guild section, then the applicants and approvals of the same file.
void ReadSettings(TGuild& g, const IniProfile& ini, const CharacterNameSet& HumList) {
  using namespace guild_ini;
  // Every guild number is read with the last ReadInt argument set to true. Defaults are 0, except
  // the member limit.
  auto number = [&ini](std::string_view key, int32_t def) { return ini.ReadInt(kGuild, key, def, true); };
  g.nBuildPoint = number(kBuildPoint, 0);
  g.nAurae = number(kAurae, 0);
  g.nStability = number(kStability, 0);
  g.nFlourishing = number(kFlourishing, 0);
  g.nChiefItemCount = number(kChiefItemCount, 0);
  g.nMemberMaxLimit = number(kMemberMaxLimit, kDefaultMemberMaxLimit);
  g.nRecruitGuildJobs = number(kRecruitJob, 0);
  g.nRecruitGuildMinLevel = number(kRecruitMinLevel, 0);
  g.sRecruitNotice = ini.ReadString(kGuild, kRecruitNotice, "");
  g.sSystemRankName = ini.ReadString(kGuild, kSystemRankName, "");

  // An empty HumList makes every name absent, so then no applicant or approval is kept.
  auto present = [&HumList](std::string_view name) { return HumList && HumList(MemberNameKey(name)); };
  for (const IniKeyValue& kv : ListedKeys(ini, kApply)) {
    if (kv.value.empty()) continue;
    std::string name, a, b, c;
    std::string rest = TakeField(kv.value, name, kApplyDividers);
    rest = TakeField(rest, a, kApplyDividers);
    rest = TakeField(rest, b, kApplyDividers);
    TakeField(rest, c, kApplyDividers);
    // An application needs four non-empty fields (the name and three numbers) and a present
    // character; otherwise it is skipped.
    if (name.empty() || a.empty() || b.empty() || c.empty() || !present(name)) continue;
    TGuildApply apply;
    apply.sKey = kv.key;
    // The name is cut to kApplicantNameMaxBytes in GBK bytes, then turned back into UTF-8.
    apply.sChrName = GbkToUtf8(TruncateAnsi(Utf8ToGbk(name), kApplicantNameMaxBytes));
    apply.btValueA = static_cast<uint8_t>(DecimalOrZero(a));
    apply.btValueB = static_cast<uint8_t>(DecimalOrZero(b));
    apply.nValueC = DecimalOrZero(c);
    g.ApplyList.push_back(std::move(apply));
  }
  for (const IniKeyValue& kv : ListedKeys(ini, kAgree)) {
    if (!kv.value.empty() && present(kv.value)) g.AgreeList.push_back(kv.value);
  }
}

// Member limits of the ranks read from the text file.
void ReadRankLimits(TGuild& g, const IniProfile& ini) {
  using namespace guild_ini;
  // Rank 1 always gets kChiefRankMaxMember; other ranks look up their own name in kRankLimits.
  // This needs RankList, which only ReadText fills.
  for (TGuildRank& rank : g.RankList) {
    rank.nMaxMemberCount =
        rank.nRankNo == 1 ? kChiefRankMaxMember : ini.ReadInt(kRankLimits, rank.sRankName, kRankDefaultMaxMember, true);
  }
}

// Updates the file in place when it exists; applicant keys become 0, 1, ...
void WriteSettings(TGuild& g, const std::string& iniPath) {
  using namespace guild_ini;
  // An existing file is loaded and changed, so keys this code does not write stay as they were.
  IniProfile ini(PathFromText(iniPath));
  auto number = [&ini](std::string_view key, int32_t value) { ini.WriteString(kGuild, key, std::to_string(value)); };
  ini.WriteString(kGuild, kGuildName, g.sGuildName);
  number(kBuildPoint, g.nBuildPoint);
  number(kAurae, g.nAurae);
  number(kStability, g.nStability);
  number(kFlourishing, g.nFlourishing);
  number(kChiefItemCount, g.nChiefItemCount);
  number(kMemberMaxLimit, g.nMemberMaxLimit);
  number(kRecruitJob, g.nRecruitGuildJobs);
  number(kRecruitMinLevel, g.nRecruitGuildMinLevel);
  ini.WriteString(kGuild, kRecruitNotice, g.sRecruitNotice);
  ini.WriteString(kGuild, kSystemRankName, g.sSystemRankName);

  // Keys a file left here by an earlier run holds go first.
  for (const IniKeyValue& kv : ListedKeys(ini, kApply)) ini.DeleteKey(kApply, kv.key);
  // After the old keys are gone, applications go under keys 0, 1, ... and each sKey is updated to
  // match. Each value is the name, A, B and C joined by tabs.
  for (size_t i = 0; i < g.ApplyList.size(); ++i) {
    TGuildApply& a = g.ApplyList[i];
    a.sKey = std::to_string(i);
    ini.WriteString(kApply, a.sKey,
                    a.sChrName + "\t" + std::to_string(a.btValueA) + "\t" + std::to_string(a.btValueB) + "\t" +
                        std::to_string(a.nValueC));
  }
  for (const IniKeyValue& kv : ListedKeys(ini, kAgree)) ini.DeleteKey(kAgree, kv.key);
  for (size_t i = 0; i < g.AgreeList.size(); ++i) ini.WriteString(kAgree, std::to_string(i), g.AgreeList[i]);
  // Nothing reaches the disk before Save.
  ini.Save();
}

}  // namespace

uint32_t MonotonicTickCount() { return NowTickCount(); }

// Guild keys use FileNameKey and member keys use NameKey, both over the GBK bytes of the UTF-8
// name. Duplicate checks in LoadFromFile and SaveToFile use the guild key.
std::string GuildNameKey(std::string_view utf8Name) { return FileNameKey(Utf8ToGbk(utf8Name)); }

std::string MemberNameKey(std::string_view utf8Name) { return NameKey(Utf8ToGbk(utf8Name)); }

bool IsSafeGuildFileName(std::string_view name) {
  if (name.empty() || name.size() > kGuildNameMaxFileBytes) return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (std::string_view("/\\<>:\"|?*").find(c) != std::string_view::npos) return false;
  }
  // Device names stay devices whatever extension or trailing blanks follow.
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  // "Con .txt" cuts to "Con ", trims to "Con" and matches CON. "COM1.x" is refused, but "COM10" is
  // not, because its base has five characters.
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (EqualsIgnoringAsciiCase(base, device)) return false;
  }
  if (base.size() == 4 && base[3] >= '0' && base[3] <= '9' &&
      (EqualsIgnoringAsciiCase(base.substr(0, 3), "COM") || EqualsIgnoringAsciiCase(base.substr(0, 3), "LPT"))) {
    return false;
  }
  return true;
}

UnsafeGuildName::UnsafeGuildName(std::string_view name, const std::string& message)
    : std::runtime_error(message), name_(name) {}

// The list is built with kGuildListBuckets buckets.
TGuildBase::TGuildBase() : m_GuildBaseList(kGuildListBuckets) {}

// Destroying the base empties the list, as UnLoadList does.
TGuildBase::~TGuildBase() { UnLoadList(); }

void TGuildBase::UnLoadList() { m_GuildBaseList.Clear(); }

// ShowStatus and PumpEvents do nothing without a progress object.
void TGuildBase::ShowStatus(int32_t value, const std::string& text) {
  if (m_Progress) m_Progress->ShowStatusText(value, text);
}

void TGuildBase::PumpEvents() {
  if (m_Progress) m_Progress->ProcessEvents();
}

void TGuildBase::LoadFromFile(const std::string& FilePath, const CharacterNameSet& HumList) {
  UnLoadList();

  // Titles must be read before any text file, because ReadText finds sections by comparing whole
  // lines to them. Without a setup file the current titles stay, and a setup file that failed to
  // load throws its error.
  if (!m_sSetupFileName.empty()) {
    const IniProfile setup(PathFromText(m_sSetupFileName));
    // Its titles name the sections of every guild text file.
    if (setup.LoadError()) throw *setup.LoadError();
    using namespace guild_txt;
    m_sGuildNotice = setup.ReadString(kSetupSection, kSetupNoticeKey, m_sGuildNotice);
    m_sGuildWar = setup.ReadString(kSetupSection, kSetupWarKey, m_sGuildWar);
    m_sGuildAll = setup.ReadString(kSetupSection, kSetupAllyKey, m_sGuildAll);
    m_sGuildMember = setup.ReadString(kSetupSection, kSetupMemberKey, m_sGuildMember);
    m_sGuildMemberRank = setup.ReadString(kSetupSection, kSetupMemberRankKey, m_sGuildMemberRank);
    m_sGuildChief = setup.ReadString(kSetupSection, kSetupChiefKey, m_sGuildChief);
  }

  const std::string listPath = JoinPath(FilePath, guild_folder::kListFileName);
  const std::vector<std::string> lines = GuildFileLines(listPath);

  ShowStatus(0, std::string(MessageText(m_boMasterServer ? Msg::StatusLoadingMasterGuildBase
                                                         : Msg::StatusLoadingSlaveGuildBase)));
  // The bar's maximum is the line count, clipped to INT32_MAX.
  if (m_Progress) {
    m_Progress->SetMax(static_cast<int32_t>(std::min<size_t>(lines.size(), INT32_MAX)));
    m_Progress->SetPosition(0);
  }

  const std::string guildsDir = JoinPath(FilePath, guild_folder::kGuildsFolder) + "/";
  for (size_t i = 0; i < lines.size(); ++i) {
    // Every line, blank ones too, updates the status text before a blank line is skipped.
    const std::string name(TrimControls(lines[i]));
    ShowStatus(1, Say(Msg::StatusReadingGuild, name));
    if (name.empty()) continue;
    if (!IsSafeGuildFileName(name)) {
      // i + 1 is the one-based line number of the refused name in the list file.
      throw UnsafeGuildName(name, Say(Msg::UnsafeGuildNameInList, ShownName(name), listPath, i + 1));
    }
    std::string key = GuildNameKey(name);
    if (m_GuildBaseList.Exists(key)) continue;  // same files as the earlier line

    auto guild = std::make_unique<TGuild>();
    guild->sGuildDir = FilePath;
    guild->sGuildName = name;
    guild->sGuildNotice = m_sGuildNotice;
    guild->sGuildWar = m_sGuildWar;
    guild->sGuildAll = m_sGuildAll;
    guild->sGuildMember = m_sGuildMember;
    guild->sGuildMemberRank = m_sGuildMemberRank;
    guild->sGuildChief = m_sGuildChief;
    // Add returns the new node, so g refers to the guild the list now owns.
    TGuild& g = *m_GuildBaseList.Add(key, std::move(guild))->Item;

    const std::string iniPath = guildsDir + name + std::string(guild_folder::kSettingsSuffix);
    std::optional<IniProfile> ini;
    // A guild without a settings file keeps TGuild's defaults for those values and gets no rank
    // limits.
    if (std::string bytes; ReadGuildFile(iniPath, bytes)) {
      ini.emplace(PathFromText(iniPath), bytes);
      ReadSettings(g, *ini, HumList);
    }
    // The text file is read before the rank limits because it creates the ranks that
    // ReadRankLimits fills.
    ReadText(g, guildsDir + name + std::string(guild_folder::kTextSuffix), HumList);
    if (ini) ReadRankLimits(g, *ini);
    // Events are pumped at list indices that are multiples of 100, unless that line was blank or a
    // duplicate.
    if (i % 100 == 0) PumpEvents();
  }
}

void TGuildBase::ReadText(TGuild& g, const std::string& txtPath, const CharacterNameSet& HumList) {
  using namespace guild_txt;
  enum class Section { None, Notice, Enemy, Ally, Member };
  Section section = Section::None;
  TGuildRank* rank = nullptr;  // always RankList's last element when set
  // A missing text file gives no lines, which leaves the guild's lists empty.
  for (const std::string& line : GuildFileLines(txtPath)) {
    if (line.empty() || line.front() == kCommentMark) continue;
    if (line.front() == kItemMark) {
      const std::string_view rest = std::string_view(line).substr(1);
      switch (section) {
        case Section::Notice:
          g.NoticeList.emplace_back(rest);
          break;
        case Section::Enemy: {
          // Enemy items come in pairs, a guild name then a war time. A trailing name with no time
          // gets 0, and every war starts at the current tick.
          const std::vector<std::string_view> f = SplitFields(rest, kListDividers);
          for (size_t k = 0; k < f.size(); k += 2) {
            const int32_t warTime = k + 1 < f.size() ? DecimalOrZero(TrimControls(f[k + 1])) : 0;
            g.GuildWarList.push_back({std::string(f[k]), m_GetTickCount(), warTime});
          }
          break;
        }
        case Section::Ally: {
          const std::vector<std::string_view> f = SplitFields(rest, kListDividers);
          // Ally items are read in pairs too, keeping only the first field of each pair.
          for (size_t k = 0; k < f.size(); k += 2) g.GuildAllList.emplace_back(f[k]);
          break;
        }
        case Section::Member:
          // Member lines before any valid rank line, or after a rejected one, are dropped.
          if (rank == nullptr) break;
          for (std::string_view name : SplitFields(rest, kListDividers)) {
            if (HumList && HumList(MemberNameKey(name))) rank->MemberList.emplace_back(name);
          }
          break;
        case Section::None:
          break;
      }
      continue;
    }
    // A line equal to one of the titles switches the section; a rank line leaves the section as it
    // is.
    if (line == g.sGuildNotice) section = Section::Notice;
    if (line == g.sGuildWar) section = Section::Enemy;
    if (line == g.sGuildAll) section = Section::Ally;
    if (line == g.sGuildMember) section = Section::Member;
    if (line.front() == kRankMark) {
      std::string field;
      // The field after kRankMark is the number and the rest is the name, so a mark, 3, a divider
      // and Elder make rank 3 named Elder. A number of 0 or less, or an empty name, leaves rank
      // unset.
      const std::string remainder = TakeField(std::string_view(line).substr(1), field, kListDividers);
      const int32_t number = DecimalOrZero(field);
      const std::string_view rankName = TrimControls(remainder);
      rank = nullptr;
      if (number > 0 && !rankName.empty()) {
        TGuildRank r;
        r.nRankNo = number;
        // Rank names are cut to kRankNameMaxUnits UTF-16 units.
        r.sRankName = std::string(TruncateUtf16Units(rankName, kRankNameMaxUnits));
        g.RankList.push_back(std::move(r));
        rank = &g.RankList.back();
      }
    }
  }
}

void TGuildBase::SaveToFile(const std::string& FilePath) {
  const std::string baseDir = JoinPath(FilePath, "GuildBase");
  const std::string guildsDir = JoinPath(baseDir, guild_folder::kGuildsFolder) + "/";
  // Two guilds whose names fold together would write one pair of files on
  // the servers: the second would silently replace the first.
  std::unordered_map<std::string, const std::string*> byKey;
  // Every name is checked before any folder or file is made, so an unsafe name or two names with
  // one key stop the save with nothing written.
  for (const auto& node : m_GuildBaseList) {
    const std::string& name = node.Item->sGuildName;
    if (!IsSafeGuildFileName(name)) {
      throw UnsafeGuildName(name, Say(Msg::UnsafeGuildNameToSave, ShownName(name), guildsDir));
    }
    const auto [at, fresh] = byKey.try_emplace(GuildNameKey(name), &name);
    if (!fresh) {
      throw std::runtime_error(Say(Msg::GuildNamesDifferInCaseOnly, ShownName(*at->second), ShownName(name), guildsDir));
    }
  }

  // Files go under FilePath/GuildBase, not under FilePath itself.
  Fs().MakeFolders(PathFromText(JoinPath(baseDir, guild_folder::kGuildsFolder)));
  // Thousands of small files go into one folder: their data is flushed
  // together and the folder once, at the end.
  CommitBatch batch;

  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(m_GuildBaseList.Count()));
  for (const auto& node : m_GuildBaseList) names.push_back(node.Item->sGuildName);
  // The list file names the guilds in the list's iteration order, the same order in which their
  // files are written below.
  WriteTextFile(PathFromText(JoinPath(baseDir, guild_folder::kListFileName)), names);

  if (m_Progress) {
    m_Progress->SetMax(m_GuildBaseList.Count());
    m_Progress->SetPosition(0);
  }
  int32_t number = 0;
  for (auto& node : m_GuildBaseList) {
    TGuild& g = *node.Item;
    ++number;
    WriteSettings(g, guildsDir + g.sGuildName + std::string(guild_folder::kSettingsSuffix));
    WriteText(g, guildsDir + g.sGuildName + std::string(guild_folder::kTextSuffix));
    ShowStatus(1, Say(Msg::StatusSavingGuild, g.sGuildName));
    if (number % 100 == 0) PumpEvents();
  }
  // Finish is reached only after every guild was written; a throw earlier skips it.
  batch.Finish();
}

void TGuildBase::WriteText(const TGuild& g, const std::string& txtPath) {
  using namespace guild_txt;
  // The text is written in the order ReadText reads it: notices, wars, allies, then ranks with
  // their members. Each section follows its title, and kSectionGap lines separate them.
  const std::string item(1, kItemMark);
  std::vector<std::string> lines;
  lines.push_back(g.sGuildNotice);
  for (const std::string& notice : g.NoticeList) lines.push_back(item + notice);
  lines.emplace_back(kSectionGap);
  lines.push_back(g.sGuildWar);
  const uint32_t now = m_GetTickCount();
  for (const TGuildWar& war : g.GuildWarList) {
    // Elapsed time modulo 2^32 survives a wrap of the tick counter; the sum is
    // taken in 64 bits so a negative war time can never wrap into a long war.
    const uint32_t elapsed = now - war.dwWarTick;
    // With now = 5 and dwWarTick = 4294967291, elapsed is 10, so a war time of 60000 writes 59990.
    // A war whose time has run out is left out.
    const int64_t remaining = int64_t{war.nWarTime} - int64_t{elapsed};
    if (remaining > 0) {
      lines.push_back(item + war.sGuildName + std::string(kWrittenDivider) + std::to_string(remaining));
    }
  }
  lines.emplace_back(kSectionGap);
  lines.push_back(g.sGuildAll);
  for (const std::string& ally : g.GuildAllList) lines.push_back(item + ally);
  lines.emplace_back(kSectionGap);
  lines.push_back(g.sGuildMember);
  // Each rank line holds the rank mark, the number, kWrittenDivider and the name, followed by one
  // item line per member.
  for (const TGuildRank& rank : g.RankList) {
    lines.push_back(kRankMark + std::to_string(rank.nRankNo) + std::string(kWrittenDivider) + rank.sRankName);
    for (const std::string& member : rank.MemberList) lines.push_back(item + member);
  }
  WriteTextFile(PathFromText(txtPath), lines);
}

}  // namespace razere
