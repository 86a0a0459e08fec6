// What the application reads: the settings file as a profile, the device
// record, the "ROM FILE" lookup; and the progress dialog's messages.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "platform/windows.h"
#include "tests/updater/core_fixture.h"
#include "updater/core/settings/profile.h"
#include "updater/core/settings/rom_image_size.h"
#include "updater/core/settings/rom_lookup.h"
#include "updater/core/workflow/qim_record.h"

namespace vq3test {
namespace {

using vq3::ProfileFile;

// One row a rule of the desktop's profile functions (profile.h lists them):
// what a key of section "S" reads as, and how the whole section lists it.
struct ProfileRule {
  // The rule's name is passed to SCOPED_TRACE, so a failing row reports which rule it broke rather
  // than only its position in the array.
  const char* rule;
  std::string file;
  // A row with nullptr here only checks the listing; the row with an empty key uses it because no
  // key names that entry.
  const char* key;  // read with GetString("S", key, "-"); nullptr: not read
  std::string value;
  std::string listed;  // GetSection("S"), its lines joined by '|'
};

// Each row is parsed on its own from text, so no file is written. In `value`, "-" means GetString
// fell back to its default (the key was not found). In `listed`, "" means the section lists
// nothing.
TEST(Profile, ReadsAsTheDesktopReadsItsProfileFiles) {
  const ProfileRule rules[] = {
      {"blanks around the key and '=' dropped, in both readings", "[S]\n  Key  =  a b  \n", "key",
       "a b", "Key=a b"},
      {"tabs and vertical tabs are blanks too", "[S]\n\tKey\v=\t1\v\n", "Key", "1", "Key=1"},
      {"one pair of quotes dropped from a value, kept in the section", "[S]\nK = \"  x, y  \" \n",
       "K", "  x, y  ", "K=\"  x, y  \""},
      {"single quotes as well", "[S]\nK='x'\n", "K", "x", "K='x'"},
      {"quotes that do not match are kept", "[S]\nK=\"x'\n", "K", "\"x'", "K=\"x'"},
      {"a line without '=' has no key, the section lists it", "[S]\n  no equals  \n", "no equals",
       "-", "no equals"},
      {"an empty key is listed as it stands", "[S]\n = v\n", nullptr, "", "=v"},
      {"a comment is seen by neither", "[S]\n; K=1\n \t;K=2\nK=3\n", "K", "3", "K=3"},
      {"a ';' after the start is no comment", "[S]\nK=a ;b\n", "K", "a ;b", "K=a ;b"},
      {"blank lines are skipped", "[S]\n\n \t \nK=1\n\n", "K", "1", "K=1"},
      {"CR LF ends a line", "[S]\r\nK=1\r\nL=2\r\n", "L", "2", "K=1|L=2"},
      {"a lone CR ends a line", "[S]\rK=1\rL=2", "L", "2", "K=1|L=2"},
      {"blanks around and inside the brackets dropped", "  [ \t s  ]  \nK=1\n", "K", "1", "K=1"},
      {"the name ends at the first ']', the rest of the line is ignored", "[S]x] K=0\nK=1\n", "K",
       "1", "K=1"},
      {"a header without ']' ends at the line's end", "[S\nK=1\n", "K", "1", "K=1"},
      {"lines before the first section belong to none", "K=0\n[T]\n", "K", "-", ""},
      {"sections and keys found without regard to letter case", "[s]\nkEY=1\n", "Key", "1",
       "kEY=1"},
      {"a section named again is not read", "[S]\nK=1\n[T]\nL=0\n[s]\nK=2\nL=3\n", "L", "-", "K=1"},
      {"of a key named twice the first wins; the section lists both", "[S]\nK=1\nk=2\n", "K", "1",
       "K=1|k=2"},
      {"a UTF-8 byte order mark is no part of the first line", "\xEF\xBB\xBF[S]\nK=1\n", "K", "1",
       "K=1"},
      {"a value is taken up to 255 characters; the section lists it whole",
       "[S]\nK=" + std::string(300, 'r') + "\n", "K", std::string(255, 'r'),
       "K=" + std::string(300, 'r')},
  };
  // Every row checks both readings of the same text: a single key through GetString, and the whole
  // section through GetSection.
  for (const ProfileRule& r : rules) {
    SCOPED_TRACE(r.rule);
    const ProfileFile ini = ProfileFile::Parse(r.file);
    if (r.key != nullptr) {
      EXPECT_EQ(ini.GetString("S", r.key, "-"), r.value);
    }
    // The lines are joined with '|' so that one string compares the whole listing. For
    // "[S]\r\nK=1\r\nL=2\r\n" that gives "K=1|L=2". An empty or absent section joins to "".
    std::string listed;
    for (const std::string& line : ini.GetSection("S").lines)
      listed += (listed.empty() ? "" : "|") + line;
    EXPECT_EQ(listed, r.listed);
  }
  // GetInt strips the pair of quotes before converting, so "\"-12\"" reads as -12 and not as the
  // default 7.
  EXPECT_EQ(ProfileFile::Parse("[S]\nN=\"-12\"\n").GetInt("S", "N", 7), -12)
      << "quotes, then the number";
}

// A line of `length` bytes as a whole section lists it, tagged by its first letter.
std::string ListedLine(char tag, size_t length) {
  // Builds exactly `length` bytes: the tag, '=', then length-2 'v's. For example, ListedLine('u',
  // 46) is "u=" followed by 44 'v's. Every call here passes at least 2.
  return tag + std::string("=") + std::string(length - 2, 'v');
}

// The header is written "[ROM FILE]" but read as "rom file", which also exercises the case-blind
// section lookup.
TEST(Profile, SectionSeenThroughA2048ByteBufferToItsLastZero) {
  // 20 lines of 99 characters take 2000 bytes with their zeros; with the
  // list's own zero, 47 bytes are left for one more line and its zero. A
  // line that does not fit is cut so that two zeros end the buffer.
  std::string twenty = "[ROM FILE]\n";
  // The twenty filler lines are tagged 'a' to 't', so the 20th listed line starts with 't' and a
  // 21st line starts with 'u'.
  for (int i = 0; i < 20; ++i) twenty += ListedLine(static_cast<char>('a' + i), 99) + "\n";
  // Counting the 48 bytes left after the 20 lines, final zero included: a 46-byte line plus its
  // zero plus the list's zero fills them exactly. A 47-byte line would need 49, so only 46 of its
  // characters are kept, followed by two zeros. A 44-byte line uses 45 bytes and leaves 3, so the
  // next line keeps "w" plus two zeros. A 45-byte line leaves 2, so the next line keeps nothing.
  const struct {
    const char* name;
    std::string more;  // after the 20 lines
    size_t lines;
    // `cut` holds the part of a partly kept line that fitted. That line is not among `lines`, and
    // it appears whole in `unread` along with every line after it.
    std::string cut;
    std::vector<std::string> unread;
  } cases[] = {
      {"fills the buffer to its last zero", ListedLine('u', 46) + "\n", 21, "", {}},
      {"counted as listed, not as written", "u  =  " + std::string(44, 'v') + "\n", 21, "", {}},
      {"one byte more: cut by one",
       ListedLine('u', 47) + "\n",
       20,
       ListedLine('u', 47).substr(0, 46),
       {ListedLine('u', 47)}},
      {"one byte more, then a short line that would fit",
       ListedLine('u', 47) + "\nw=1\n",
       20,
       ListedLine('u', 47).substr(0, 46),
       {ListedLine('u', 47), "w=1"}},
      {"a line that leaves three bytes: the next keeps one",
       ListedLine('u', 44) + "\nw=12\n",
       21,
       "w",
       {"w=12"}},
      {"a line that leaves two bytes: the next keeps none",
       ListedLine('u', 45) + "\nw=12\n",
       21,
       "",
       {"w=12"}},
  };
  // In the "counted as listed" row, "u  =  " plus 44 'v's is 50 bytes as written but 46 bytes once
  // listed as "u=…". So it still fits.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProfileFile::SectionLines section =
        ProfileFile::Parse(twenty + c.more).GetSection("rom file");
    EXPECT_EQ(section.lines.size(), c.lines);
    // The last entry of `lines` is the 'u' line only when it fitted whole. Otherwise it is the
    // 20th filler 't', because a cut line stays out of `lines`.
    EXPECT_EQ(section.lines.back().front(), c.lines == 21 ? 'u' : 't');
    EXPECT_EQ(section.cut, c.cut);
    EXPECT_EQ(section.unread, c.unread);
  }
}

// The conversion skips leading blanks and takes an optional sign. It reads digits up to the first
// non-digit, so "19200bps" gives 19200 and "0x10" stops at 'x' with 0. Values past the int32 range
// are clamped to its ends.
TEST(Profile, NumbersConvertLikeTheBaudRate) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {{"38400", 38400},
               {"  19200", 19200},
               {"19200bps", 19200},
               {"+5", 5},
               {"-2", -2},
               {"", 0},
               {"x1", 0},
               {"0x10", 0},
               {"99999999999", 2147483647},
               {"-99999999999", -2147483647 - 1}};
  for (const auto& c : cases) EXPECT_EQ(vq3::ProfileNumber(c.text), c.value) << c.text;
}

// Load is expected to fail on three kinds of path: a folder, a path that does not exist (its error
// names the path), and a named pipe.
TEST(Profile, RefusesWhatIsNotASettingsFile) {
  // TempDir's own path is a directory. That gives the "not a regular file" case without creating
  // anything.
  TempDir dir;
  const auto folder = ProfileFile::Load(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().find("not a regular file"), std::string::npos) << folder.error();
  const auto missing = ProfileFile::Load(dir / "missing.ini");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find(dir / "missing.ini"), std::string::npos) << missing.error();
  const std::string fifo = dir / "fifo.ini";
  // mkfifo returns 0 when it has created the pipe. The check below only requires Load to come back
  // with a failure, rather than waiting for a writer that never comes.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ProfileFile::Load(fifo)) << "a FIFO must not hang start-up";
}

// One device block and the three lines the parser should report for it. "" means the block has no
// such line.
struct RecordCase {
  std::string block;
  const char* model;
  const char* system1;
  const char* system2;
};

// Empty lines made of CR, LF or mixed pairs are skipped. In the last case the string is built with
// an explicit length of 19 so it keeps its zero byte: the zero ends "SY", and nothing after it is
// read, so the second system line is "".
TEST(DeviceRecord, FirstThreeNonEmptyLinesWithinTheBlock) {
  const RecordCase cases[] = {
      {"TR-150\r\nSYS A\r\nSYS B\r\nFOURTH", "TR-150", "SYS A", "SYS B"},
      {"\n\rTR-150\n\r\n\rSYS A\n\r\n\rSYS B\n\r", "TR-150", "SYS A", "SYS B"},
      {"TR-150", "TR-150", "", ""},
      {"", "", "", ""},
      {"\r\n\r\n", "", "", ""},
      {std::string("TR-150\nSY\0S A\nSYS B", 19), "TR-150", "SY", ""},
  };
  for (const RecordCase& c : cases) {
    // The block is exactly as long as its text: no zero byte after it.
    std::vector<char> block(c.block.begin(), c.block.end());
    // The parser is given a pointer and a length. Because the vector has no terminator, every read
    // must stay within `block.size()`.
    vq3::ParseQimAll record(block.data(), static_cast<uint32_t>(block.size()));
    EXPECT_STREQ(record.GetModelName(), c.model);
    EXPECT_STREQ(record.GetSystemLine1(), c.system1);
    EXPECT_STREQ(record.GetSystemLine2(), c.system2);
  }
}

// Each test writes the four files the entries name, each holding "x". An entry that names them
// therefore points at files that exist, and any other name is missing.
class Lookup : public ::testing::Test {
 protected:
  Lookup() {
    for (const char* name : {"a.rom", "a.map", "b.rom", "b.map"}) dir_.Write(name, "x");
  }
  // Rewrites VQ3UPD.ini with just the given "ROM FILE" section, runs the lookup, and keeps its
  // files and box text for the test. A kMissingFile result is also checked for its fixed sentence
  // and for the settings path in its facts.
  vq3::LookupResult Find(const std::string& section, const char* model, const char* s1,
                         const char* s2) {
    dir_.Write("VQ3UPD.ini", "[ROM FILE]\n" + section);
    const vq3::RomLookup lookup = vq3::FindRomFiles(dir_ / "VQ3UPD.ini", model, s1, s2);
    files_ = lookup.files;
    problem_ = lookup.problem;
    if (lookup.result == vq3::LookupResult::kMissingFile) {
      EXPECT_EQ(lookup.detail.sentence,
                "The settings file must be corrected before the organizer can be updated.");
      EXPECT_EQ(lookup.detail.facts, "settings file: " + dir_ / "VQ3UPD.ini");
    }
    return lookup.result;
  }
  TempDir dir_;
  std::string problem_;  // the text of the box, when there is one
  vq3::RomFiles files_;
};

TEST_F(Lookup, ExactMatchYieldsTheEntrysFilesFromTheSettingsFolder) {
  // The first entry, X, is for TR-100 and is passed over. Entry A matches, and its bare file names
  // come back joined to the settings folder.
  EXPECT_EQ(Find("X=TR-100,S1,S2,b.rom,b.map\nA=TR-150,S1,S2,a.rom,a.map\n", "TR-150", "S1", "S2"),
            vq3::LookupResult::kFound);
  EXPECT_EQ(files_.rom, dir_ / "a.rom");
  EXPECT_EQ(files_.map, dir_ / "a.map");
  EXPECT_EQ(Find("A=tr-150,S1,S2,a.rom,a.map\n", "TR-150", "S1", "S2"), vq3::LookupResult::kNone)
      << "letter case counts";
  // Empty fields between the doubled commas are skipped, so S1 and S2 still land in the system
  // slots. The sixth value, "extra", plays no part.
  EXPECT_EQ(Find("A=TR-150,,S1,,,S2,,a.rom,a.map,extra\n", "TR-150", "S1", "S2"),
            vq3::LookupResult::kFound)
      << "a run of commas is one separator";
  EXPECT_EQ(Find("", "TR-150", "S1", "S2"), vq3::LookupResult::kNone);
  EXPECT_EQ(Find("A = TR-150,S1,S2,a.rom,a.map  \r\n", "TR-150", "S1", "S2"),
            vq3::LookupResult::kFound)
      << "an entry edited by hand, with blanks around its '='";
  // problem_ holds the box text from the last Find only; that call matched, so it is empty.
  EXPECT_EQ(problem_, "");
}

TEST_F(Lookup, StarSystemLinesMatchOnlyInTheFirstEntry) {
  // '*' in both system slots of the first entry matches any system lines, here "NEW" and "ER".
  EXPECT_EQ(Find("A=TR-150,*,*,a.rom,a.map\n", "TR-150", "NEW", "ER"), vq3::LookupResult::kFound);
  // A is now the second entry, so its stars no longer match anything and the result is kNone.
  EXPECT_EQ(Find("B=TR-100,S1,S2,b.rom,b.map\nA=TR-150,*,*,a.rom,a.map\n", "TR-150", "NEW", "ER"),
            vq3::LookupResult::kNone);
  EXPECT_EQ(Find("A=TR-150,*,S2,a.rom,a.map\n", "TR-150", "NEW", "S2"), vq3::LookupResult::kNone)
      << "both must be *";
}

// Entry B is for another model, yet its missing map stops the lookup even though entry A matches.
// The files of every entry are checked, not only those of a matching entry.
TEST_F(Lookup, AnyEntryNamingAMissingFileStopsTheLookupWithItsMessage) {
  EXPECT_EQ(
      Find("A=TR-150,S1,S2,a.rom,a.map\nB=TR-100,S1,S2,b.rom,gone.map\n", "TR-150", "S1", "S2"),
      vq3::LookupResult::kMissingFile);
  // The message names both files, although only gone.map is missing.
  EXPECT_EQ(problem_, "File \"b.rom\" or \"gone.map\" not exists\nCheck .INI file!");
  EXPECT_EQ(Find("no equals sign\n", "TR-150", "S1", "S2"), vq3::LookupResult::kMissingFile)
      << "a line without '=' names no files";
}

// An entry of `length` bytes as the section lists it, for `model`, naming
// files that exist; its key (tag and padding) takes up the length.
std::string EntryOf(char tag, size_t length, const std::string& model) {
  // For "TR-150" the values "TR-150,S1,S2,a.rom,a.map" take 24 bytes. The key is the tag plus
  // length-26 'k's, so the entry listed without its newline is exactly `length` bytes. For
  // example, EntryOf('u', 47, …) has the key "u" followed by 21 'k's.
  const std::string values = model + ",S1,S2,a.rom,a.map";
  return tag + std::string(length - 2 - values.size(), 'k') + "=" + values + "\n";
}

// Builds the box text for an over-long section. `entry` counts entries from 1 in listing order,
// and `key` is shown in quotes.
std::string NotReadText(int entry, const std::string& key) {
  return "Section \"ROM FILE\" is longer than the 2048 bytes this program reads:\nit was not read "
         "from entry " +
         std::to_string(entry) + " (\"" + key + "\") on.\nCheck .INI file!";
}

// Past 20 entries of 99 bytes for another model, 46 bytes of the buffer hold
// the next entry (two zeros end it); the rest of that entry and all after it
// are not read.
TEST_F(Lookup, SectionLongerThanItsBufferCutsOneEntryAndSaysSoOnlyWhenItMatters) {
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += EntryOf(static_cast<char>('a' + i), 99, "TR-100");
  // A key of 3001 characters cannot fit the buffer at all. The box shows it cut to 40 characters,
  // 'K' plus 39 'k's, followed by "...".
  const std::string long_key = "K" + std::string(3000, 'k') + "=TR-150,S1,S2,a.rom,a.map\n";
  // With 48 bytes left after the twenty 99-byte entries, a 47-byte entry keeps 46 characters, so
  // "a.map" is cut to "a.ma". The entry written with "a.mapX" is also 47 bytes; cut to 46 it reads
  // "a.map", a file that exists, and it is still refused. When the cut falls only in a sixth
  // value, the five values that matter survive whole and the entry is used.
  const struct {
    const char* name;
    std::string section;
    vq3::LookupResult result;
    const char* rom;  // kFound
    std::string problem;
  } cases[] = {
      {"the served entry fills the buffer to its last zero", twenty + EntryOf('u', 46, "TR-150"),
       vq3::LookupResult::kFound, "a.rom", ""},
      {"cut in its map name: not used, and said", twenty + EntryOf('u', 47, "TR-150"),
       vq3::LookupResult::kMissingFile, "", NotReadText(21, "u" + std::string(21, 'k'))},
      {"cut where the map name left would name another file that exists: not used",
       twenty + "u" + std::string(20, 'k') + "=TR-150,S1,S2,a.rom,a.mapX\n",
       vq3::LookupResult::kMissingFile, "", NotReadText(21, "u" + std::string(20, 'k'))},
      {"cut only in a sixth value, which is ignored: used",
       twenty + "u=TR-150,S1,S2,a.rom,a.map," + std::string(40, 'x') + "\n",
       vq3::LookupResult::kFound, "a.rom", ""},
      {"the cut entry, used, names a missing file: its message",
       twenty + "u=TR-100,S1,S2,gone.rom,a.map," + std::string(40, 'x') + "\n",
       vq3::LookupResult::kMissingFile, "",
       "File \"gone.rom\" or \"a.map\" not exists\nCheck .INI file!"},
      {"no entry beyond names the organizer's model: the newest system",
       twenty + EntryOf('u', 47, "TR-100") + EntryOf('w', 40, "TR-100"), vq3::LookupResult::kNone,
       "", ""},
      {"a later entry beyond names it: said, from the first entry not read",
       twenty + EntryOf('u', 47, "TR-100") + EntryOf('w', 40, "TR-150"),
       vq3::LookupResult::kMissingFile, "", NotReadText(21, "u" + std::string(21, 'k'))},
      {"a match among the entries read is used",
       "B=TR-150,S1,S2,b.rom,b.map\n" + twenty + EntryOf('u', 47, "TR-150"),
       vq3::LookupResult::kFound, "b.rom", ""},
      {"a key longer than the buffer is cut for the box", long_key, vq3::LookupResult::kMissingFile,
       "", NotReadText(1, "K" + std::string(39, 'k') + "...")},
  };
  // Every case looks up TR-150 with S1 and S2, so the fillers for TR-100 never match.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Find(c.section, "TR-150", "S1", "S2"), c.result);
    // files_.rom is expected empty unless the lookup found an entry.
    EXPECT_EQ(files_.rom, c.result == vq3::LookupResult::kFound ? (dir_ / c.rom) : "");
    EXPECT_EQ(problem_, c.problem);
  }
}

// The size the user is shown is the one the command library will send: whole
// kilobytes, the two-byte leftover being the scrambling trailer.
TEST(RomImageSize, FileLengthDecidesImageAndScrambling) {
  TempDir dir;
  // The pipe gives the "not a regular file" row without opening it.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The size is split into whole kilobytes plus a remainder. For example, 73730 bytes is 72 KB
  // with 2 left over, which counts as the scrambling trailer. A remainder of 1, or of 1023 with 0
  // KB, is reported as ignored bytes.
  const std::pair<std::string, std::string> rows[] = {
      {std::string(72 * 1024, 'x'), "ROM image: 72 KB (73728 bytes), not scrambled"},
      {std::string(72 * 1024 + 2, 'x'), "ROM image: 72 KB (73728 bytes), scrambled"},
      {std::string(72 * 1024 + 1, 'x'),
       "ROM image: 72 KB (73728 bytes), not scrambled, 1 trailing byte ignored"},
      {std::string(1023, 'x'),
       "ROM image: 0 KB (0 bytes), not scrambled, 1023 trailing bytes ignored"},
  };
  // The same file name is rewritten for each row, so each description sees only that row's length.
  for (const auto& [bytes, text] : rows) {
    dir.Write("image.rom", bytes);
    EXPECT_EQ(vq3::DescribeRomImage(dir / "image.rom"), text) << bytes.size();
  }
  EXPECT_EQ(vq3::DescribeRomImage(dir / "fifo"), "ROM image: unknown (not a regular file)");
  // The text in parentheses for a missing file is the system's error message for a file that does
  // not exist.
  EXPECT_EQ(vq3::DescribeRomImage(dir / "gone.rom"),
            "ROM image: unknown (No such file or directory)");
}

TEST(ProgressDialog, HandlesItsMessagesAsTheDialogDoes) {
  vq3::TPatProgress dialog;
  int repaints = 0;
  dialog.changed = [&repaints] { ++repaints; };
  // Registering the same name yields the id that the dialog compares incoming messages against.
  const uint32_t id = platform::RegisterMessage("WM_USER_TepixProgress");
  ASSERT_EQ(dialog.ProgressMsgId(), id);
  EXPECT_EQ(dialog.maximum(), 100);
  // A wParam of 2 sets the maximum from lParam, here 512.
  EXPECT_TRUE(platform::PostMessage(dialog.Handle(), id, 2, 512));
  // A wParam of 1 sets the position to lParam. The last of the 512 messages sets 511.
  for (int kb = 0; kb < 512; ++kb) {
    ASSERT_TRUE(platform::PostMessage(dialog.Handle(), id, 1, kb)) << kb;
  }
  // A wParam of 3 is not a kind the dialog acts on, yet it still triggers a repaint.
  EXPECT_TRUE(platform::PostMessage(dialog.Handle(), id, 3, 7));
  // Messages are only posted until Pump delivers them, so all three checks below have to come
  // after it.
  platform::Pump();
  EXPECT_EQ(dialog.maximum(), 512);
  EXPECT_EQ(dialog.position(), 511) << "one step short of full";
  // The count is 1 maximum message, plus 512 position messages, plus 1 unknown message, for 514 in
  // total.
  EXPECT_EQ(repaints, 514) << "every kind repaints, the unknown one included";
  EXPECT_FALSE(dialog.cancel_enabled());
  // WndProc is called directly here, bypassing the message queue.
  EXPECT_FALSE(dialog.WndProc(0, 1, 5)) << "message 0 is never progress";
}

// The CAUTION box comes first; only an answer of yes reaches the library.
TEST(ProgressDialog, CancelAsksFirstAndOnlyYesStopsTheTransfer) {
  std::vector<std::string> log;
  FakeUi ui(log);
  FakeLibrary library(log);
  vq3::TPatProgress dialog;
  // When the answer is No, the dialog stays uncancelled and the library hears nothing.
  ui.answer = vq3::kIdNo;
  dialog.BtnCancelClick(ui, library);
  EXPECT_FALSE(dialog.GetCancelled());
  ui.answer = vq3::kIdYes;
  dialog.BtnCancelClick(ui, library);
  EXPECT_TRUE(dialog.GetCancelled());
  // Both boxes are logged with style 14 in hex, but only the second click, answered yes, is
  // followed by TPXUserCancel(1).
  EXPECT_EQ(log, (std::vector<std::string>{"box[CAUTION!|14] Really quit?",
                                           "box[CAUTION!|14] Really quit?", "TPXUserCancel(1)"}));
}

}  // namespace
}  // namespace vq3test
