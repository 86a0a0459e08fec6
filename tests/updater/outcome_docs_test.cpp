// The outcome table is the one source of what an update can end with: the
// help text, README.md and the manual say each of its outcomes, exit statuses
// and the station's order of them, so that a new row cannot be left out of
// what users read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "updater/cli/cli_options.h"
#include "updater/core/outcomes.h"

namespace vq3test {
namespace {

std::string Read(const std::string& relative) {
  std::ifstream in(std::string(VQ3_SOURCE_DIR) + "/" + relative);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The exit statuses from worst to best, as a station ranks them: each
// outcome's, and the program's own failure (1) at its place.
std::string WorstToBest() {
  std::vector<std::pair<int, int>> ranked = {{vq3::kInternalFailureSeverity, 1}};
  for (const vq3::OutcomeRow& row : vq3::kOutcomes) {
    const bool known = std::any_of(ranked.begin(), ranked.end(),
                                   [&](const auto& r) { return r.second == row.exit_code; });
    if (!known) ranked.emplace_back(row.severity, row.exit_code);
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string text;
  for (const auto& [severity, code] : ranked) {
    text.append(text.empty() ? "" : ", ").append(std::to_string(code));
  }
  return text;
}

TEST(OutcomeDocs, EveryOutcomeAndExitStatusIsDocumented) {
  const std::string readme = Read("README.md");
  const std::string manual = Read("packaging/vq3upd-cli.1");
  const std::string help = vq3cli::UsageText();
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(manual.empty());
  for (const vq3::OutcomeRow& row : vq3::kOutcomes) {
    SCOPED_TRACE(row.name);
    const std::string code = std::to_string(row.exit_code);
    EXPECT_NE(readme.find(std::string("`") + row.name + "`"), std::string::npos)
        << "README.md's list of outcome names";
    EXPECT_NE(readme.find("| " + code + " |"), std::string::npos) << "README.md's exit statuses";
    EXPECT_NE(manual.find(".B " + code + "\n"), std::string::npos) << "the manual's exit statuses";
    EXPECT_NE(help.find(" " + code + "  "), std::string::npos) << "--help's exit statuses";
  }
}

TEST(OutcomeDocs, TheStationsOrderIsTheTables) {
  const std::string order = WorstToBest();
  EXPECT_EQ(order, "8, 1, 7, 6, 5, 130, 4, 3, 0") << "a change of order is a change for users";
  EXPECT_NE(std::string(vq3cli::UsageText()).find("(" + order + " from worst to best)"),
            std::string::npos);
  std::string manual = Read("packaging/vq3upd-cli.1");
  EXPECT_NE(manual.find("from worst to best\n" + order + "."), std::string::npos);
}

// `name` in `text` as a whole word: not the head of a longer option (-h of
// --help, with roff's \\- for each dash).
bool NamesOption(const std::string& text, const std::string& name) {
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    const char next = at + name.size() < text.size() ? text[at + name.size()] : ' ';
    if (!std::isalnum(static_cast<unsigned char>(next)) && next != '\\' && next != '-') return true;
  }
  return false;
}

// The option table is the one source of the options: the manual and the
// shell's completion name each one a user is told of, as the option list of
// the manual, under .TP, shows it.
TEST(OptionDocs, TheManualAndTheCompletionNameEveryOption) {
  const std::string manual = Read("packaging/vq3upd-cli.1");
  // The words the completion offers for an option: its list that begins with --port.
  const std::string script = Read("packaging/vq3upd-cli.bash-completion");
  const size_t offered = script.find("compgen -W '--port");
  ASSERT_NE(offered, std::string::npos);
  const std::string completion =
      script.substr(offered, script.find('\'', offered + 12) - offered) + " ";
  const std::string help = vq3cli::UsageText();
  ASSERT_FALSE(manual.empty());
  ASSERT_FALSE(completion.empty());
  const std::vector<std::string> names = vq3cli::ShownOptionNames();
  ASSERT_GE(names.size(), 9u);
  for (const std::string& name : names) {
    std::string escaped;  // as roff writes it: \-\-port
    for (char c : name) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_TRUE(NamesOption(manual, escaped)) << name << " in the manual";
    EXPECT_TRUE(NamesOption(help, name)) << name << " in --help";
    if (name.size() > 2) {  // the completion offers the long names
      EXPECT_TRUE(NamesOption(completion, name)) << name << " in the completion";
    }
  }
}

}  // namespace
}  // namespace vq3test
