// The catalogue stays whole: no text for the operator is spelled in the code
// outside messages.def. The sources of src/ and tools/gen/ are read as C++
// tokens; a string literal with a character beyond ASCII (Chinese, full-width
// punctuation, quotes, the ellipsis) must come from the table, unless it is
// one of the texts that are not messages: the form of the windows, the
// command line's help, names of files the run writes, and data that goes
// into the game's files. Those are listed below with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/messages.h"

namespace razere {
namespace {

namespace fs = std::filesystem;

struct Literal {
  int line;
  std::string text;                // as written, escapes not decoded
  std::vector<std::string> calls;  // the calls (or braced initialisations) it is an argument of, outermost first
};

bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The string literals of a C++ source: comments and character literals
// skipped, raw strings whole, encoding prefixes (L, u8, R) taken as part of
// the literal, digit separators as part of their number. A "(" or "{" opens
// the argument list of the identifier before it (an empty name when there is
// none).
std::vector<Literal> StringLiterals(std::string_view src) {
  std::vector<Literal> out;
  std::vector<std::string> open;
  std::string lastIdentifier;
  size_t lastIdentifierEnd = 0;
  int line = 1;
  size_t i = 0;
  auto skipTo = [&](size_t end) {
    line += static_cast<int>(std::count(src.begin() + static_cast<std::ptrdiff_t>(i),
                                        src.begin() + static_cast<std::ptrdiff_t>(std::min(end, src.size())), '\n'));
    i = std::min(end, src.size());
  };
  while (i < src.size()) {
    const char c = src[i];
    if (src.substr(i, 2) == "//") {
      skipTo(src.find('\n', i));
    } else if (src.substr(i, 2) == "/*") {
      const size_t end = src.find("*/", i + 2);
      skipTo(end == std::string_view::npos ? end : end + 2);
    } else if (c == '\'') {
      size_t j = i + 1;
      while (j < src.size() && src[j] != '\'' && src[j] != '\n') j += src[j] == '\\' ? 2 : 1;
      skipTo(j + 1);
      lastIdentifier.clear();
    } else if (c == '"') {
      const bool raw = lastIdentifierEnd == i && !lastIdentifier.empty() && lastIdentifier.back() == 'R';
      Literal lit{line, {}, open};
      if (raw) {
        const size_t paren = src.find('(', i);
        const std::string close = ")" + std::string(src.substr(i + 1, paren - i - 1)) + "\"";
        const size_t end = src.find(close, paren);
        lit.text = std::string(src.substr(paren + 1, end - paren - 1));
        skipTo(end + close.size());
      } else {
        size_t j = i + 1;
        while (j < src.size() && src[j] != '"') j += src[j] == '\\' ? 2 : 1;
        lit.text = std::string(src.substr(i + 1, j - i - 1));
        skipTo(j + 1);
      }
      out.push_back(std::move(lit));
      lastIdentifier.clear();
    } else if (IsIdentifierChar(c)) {
      const bool number = c >= '0' && c <= '9';
      size_t j = i;
      while (j < src.size() && (IsIdentifierChar(src[j]) ||
                                (number && src[j] == '\'' && j + 1 < src.size() && IsIdentifierChar(src[j + 1])))) {
        ++j;
      }
      lastIdentifier = std::string(src.substr(i, j - i));
      lastIdentifierEnd = j;
      i = j;
    } else {
      if (c == '(' || c == '{') {
        open.push_back(lastIdentifier);
      } else if ((c == ')' || c == '}') && !open.empty()) {
        open.pop_back();
      }
      if (c == '\n') ++line;
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') lastIdentifier.clear();
      ++i;
    }
  }
  return out;
}

bool BeyondAscii(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Files whose texts are all of the form, the help or the game's data.
struct AllowedFile {
  const char* path;
  const char* reason;
};
constexpr AllowedFile kAllowedFiles[] = {
    {"src/gui/main_window.cpp", "the Qt main window's control captions and page names"},
    {"src/winui/main_window.cpp", "the Windows main window's control captions and page names"},
    {"src/gui/file_name_dialog.cpp", "the pair dialog's group and button captions"},
    {"src/gui/preview_dialog.cpp", "the preview dialog's button captions"},
    {"src/winui/preview_window.cpp", "the preview window's button captions"},
    {"src/window/form_pages.cpp", "the page names, and the captions of the controls both windows build from it"},
    {"src/window/preview_tables.cpp", "the preview's tab captions, column headers and row labels"},
    {"src/gui/widgets.cpp", "font family names"},
    {"src/winui/win_util.cpp", "a font family name and the notice window's button caption"},
    {"src/app/settings.h", "the default server roots, the form's first values"},
    {"src/cli/chinese_help.cpp", "the help's labels and the help and version flags' descriptions"},
    {"src/cli/commands.h", "the commands' descriptions in the help"},
    {"src/stages/guild_format.h", "the section titles the guild files are written with"},
    {"tools/gen/names.cpp", "the names the generator invents"},
    {"tools/gen/guilds.cpp", "guild names and texts the generator writes"},
    {"tools/gen/shops.cpp", "shop names and signs the generator writes"},
    {"tools/gen/mails.cpp", "mail titles and bodies the generator writes"},
    {"tools/gen/text_lists.cpp", "item and map names the generator writes"},
    {"tools/gen/writer.cpp", "settings values the generator writes into !Setup.txt"},
};

// Names of files and folders the run writes, wherever they are spelled.
constexpr std::string_view kFileNames[] = {
    "合区未完成.txt", "合区历史.txt",       "合区还原.json",      "帐号更改记录.txt",
    "人物名称更改记录.txt", "行会名称更改记录.txt", "新记录.txt", "合区中间数据",
};

// The command line's option and command descriptions, and the programs'
// descriptions (CLI::App app{...}): the help, beside the code of each command.
constexpr std::string_view kHelpCalls[] = {"add_option", "add_flag", "add_subcommand", "AddSwitch", "app"};

bool Allowed(const std::string& path, const Literal& lit) {
  for (const AllowedFile& f : kAllowedFiles) {
    if (path == f.path) return true;
  }
  if (std::find(std::begin(kFileNames), std::end(kFileNames), lit.text) != std::end(kFileNames)) return true;
  const bool commandLine = path.starts_with("src/cli/") || path == "tools/gen/main.cpp";
  return commandLine && std::any_of(lit.calls.begin(), lit.calls.end(), [](const std::string& call) {
           return std::find(std::begin(kHelpCalls), std::end(kHelpCalls), call) != std::end(kHelpCalls);
         });
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every source file of the program and the generator, by its path from the
// checkout, with its text.
std::vector<std::pair<std::string, std::string>> Sources() {
  std::vector<std::pair<std::string, std::string>> files;
  const fs::path root(RAZERE_SOURCE_DIR);
  for (const char* dir : {"src", "tools/gen"}) {
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root / dir)) {
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".def")) continue;
      files.emplace_back(e.path().lexically_relative(root).generic_string(), ReadFile(e.path()));
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Catalogue, LiteralsAreFoundOutsideCommentsWithTheirCalls) {
  const std::string src = R"src(
// "not a literal" in a comment
/* "nor this"
   "or this" */
char q = '"'; char e = '\'';
Show(Say("a"), L"宽");
auto r = R"x(raw "quoted" ))x";
CLI::App app{"描述", "name"};
int n = 1'000'000 + 0x3F'FF; f("after \" digit separators");
)src";
  const std::vector<Literal> lits = StringLiterals(src);
  ASSERT_EQ(lits.size(), 6u);
  EXPECT_EQ(lits[0].text, "a");
  EXPECT_EQ(lits[0].calls, (std::vector<std::string>{"Show", "Say"}));
  EXPECT_EQ(lits[0].line, 6);
  EXPECT_EQ(lits[1].text, "宽");
  EXPECT_EQ(lits[1].calls, std::vector<std::string>{"Show"});
  EXPECT_EQ(lits[2].text, "raw \"quoted\" )");
  EXPECT_EQ(lits[3].text, "描述");
  EXPECT_EQ(lits[3].calls, std::vector<std::string>{"app"});
  EXPECT_EQ(lits[4].line, 8);
  EXPECT_EQ(lits[5].text, "after \\\" digit separators");
  EXPECT_EQ(lits[5].calls, std::vector<std::string>{"f"});
}

TEST(Catalogue, NoOperatorTextOutsideTheTable) {
#if defined(_WIN32)
  GTEST_SKIP() << "the sources are checked by the Linux build";
#endif
  std::vector<std::string> stray;
  for (const auto& [path, text] : Sources()) {
    if (path == "src/support/messages.def") continue;
    for (const Literal& lit : StringLiterals(text)) {
      if (BeyondAscii(lit.text) && !Allowed(path, lit)) {
        stray.push_back(path + ":" + std::to_string(lit.line) + ": \"" + lit.text + "\"");
      }
    }
  }
  std::string list;
  for (const std::string& s : stray) list += "\n  " + s;
  EXPECT_TRUE(stray.empty()) << "texts outside messages.def:" << list;
}

// A template no code names is a text the program no longer shows, or one
// whose site spells it again.
TEST(Catalogue, EveryTemplateIsNamedByTheCode) {
#if defined(_WIN32)
  GTEST_SKIP() << "the sources are checked by the Linux build";
#endif
  std::string code;
  for (const auto& [path, text] : Sources()) {
    if (path != "src/support/messages.def") code += text;
  }
  for (const MessageTemplate& m : AllMessages()) {
    const std::string use = "Msg::" + std::string(m.name);
    size_t at = code.find(use);
    while (at != std::string::npos && at + use.size() < code.size() && IsIdentifierChar(code[at + use.size()])) {
      at = code.find(use, at + 1);  // a longer name that starts with this one
    }
    EXPECT_NE(at, std::string::npos) << m.name;
  }
}

}  // namespace
}  // namespace razere
