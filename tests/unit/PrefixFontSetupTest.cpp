/*
 * Tests the search for one font substitution in the text of a Wine registry, first on bytes in
 * memory and then on a file in a folder. containsMapping answers true when the value stands
 * exactly once under the right key in valid UTF-8. persistedMapping adds the rules for the file: a
 * missing one answers false, while one of the wrong type or size is an error. The text samples are
 * built from the shared header and value, so a row differs from a good registry in one respect.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/TempDir.h"
#include "wine/PrefixFontSetup.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using test::errorText;
using test::writeFile;

// The C++ literal halves the backslashes, so the text holds two between the parts of the key, the
// escaped form of one. The number after the bracket is not part of the key: rows without it match
// as well.
const std::string header =
    "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\FontSubstitutes] 1700000000";
const std::string value = "\"Tahoma,0\"=\"Tahoma,162\"";

bool contains(const std::string& text) {
    return PrefixFontSetup::containsMapping(toBytes(text));
}

TEST(ContainsMapping, Table) {
    struct Case {
        const char* name;
        std::string text;
        bool expected;
    };
    // The rows fix how text is split and compared. Carriage return, vertical tab, form feed,
    // U+0085, U+2028 and U+2029 end a line as a line feed does, and white space around a line is
    // dropped but not inside it. In a key a pair of backslashes becomes one and an unpaired one
    // stays, so three give two and do not match. A second definition of the same value makes the
    // answer false, even with other data, and so does malformed UTF-8 after a good mapping.
    for (const Case& c : {
             Case{"plain", "WINE REGISTRY Version 2\n\n" + header + "\n" + value + "\n", true},
             Case{"no final line feed", header + "\n" + value, true},
             Case{"other values beside it", header + "\n\"Arial,0\"=\"Arial,162\"\n" + value + "\n",
                  true},
             Case{"carriage returns", header + "\r" + value + "\r", true},
             Case{"carriage return and line feed", header + "\r\n" + value + "\r\n", true},
             Case{"indented by spaces and tabs", header + "\n \t  " + value + " \t\n", true},
             Case{"no-break space and next line", header + "\u0085\u00a0" + value + "\u2028", true},
             Case{"vertical tab and form feed", header + "\v" + value + "\f", true},
             Case{"paragraph separator", header + "\u2029" + value, true},
             Case{"another key",
                  "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\Fonts]\n" + value +
                      "\n",
                  false},
             Case{"key differing in case",
                  "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\fontSubstitutes]\n" +
                      value,
                  false},
             Case{"the key below another prefix",
                  "[Wow6432Node\\\\Software\\\\Microsoft\\\\Windows "
                  "NT\\\\CurrentVersion\\\\FontSubstitutes]\n" +
                      value,
                  false},
             Case{"single backslashes stay as they are",
                  "[Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes]\n" + value,
                  true},
             Case{"four backslashes unescape to two",
                  "[Software\\\\\\\\Microsoft\\\\Windows "
                  "NT\\\\CurrentVersion\\\\FontSubstitutes]\n" +
                      value,
                  false},
             Case{
                 "three backslashes unescape to two",
                 "[Software\\\\\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes]\n" + value,
                 false},
             Case{"the value before any header", value + "\n" + header + "\n", false},
             Case{"the value after leaving the key",
                  header + "\n[Software\\\\Other]\n" + value + "\n", false},
             Case{"a header without its bracket keeps the key",
                  header + "\n[Software\\\\Other\n" + value + "\n", true},
             Case{"duplicate", header + "\n" + value + "\n" + value + "\n", false},
             Case{"duplicate across repeated headers",
                  header + "\n" + value + "\n" + header + "\n" + value + "\n", false},
             Case{"a second, different definition",
                  header + "\n" + value + "\n\"Tahoma,0\"=\"Tahoma,0\"\n", false},
             Case{"different data", header + "\n\"Tahoma,0\"=\"Tahoma,161\"\n", false},
             Case{"spaces inside", header + "\n\"Tahoma,0\" = \"Tahoma,162\"\n", false},
             Case{"a value name in other case is another value",
                  header + "\n" + value + "\n\"tahoma,0\"=\"Tahoma,0\"\n", true},
             Case{"invalid UTF-8", header + "\n" + value + "\n\xff\n", false},
             Case{"overlong UTF-8", header + "\n" + value + "\n\xc0\xaf\n", false},
             Case{"surrogate in UTF-8", header + "\n" + value + "\n\xed\xa0\x80\n", false},
             Case{"truncated UTF-8", header + "\n" + value + "\n\xe2\x82", false},
             Case{"empty", "", false},
         }) {
        EXPECT_EQ(contains(c.text), c.expected) << c.name;
    }
}

class PersistedMapping : public ::testing::Test {
  protected:
    // Declared before the path, which is built from it: members are initialised in the order of
    // their declaration.
    test::TempDir temp;
    fs::path file = temp / "system.reg";
    std::string valid = header + "\n" + value + "\n";
    const std::string unbounded =
        "The operation couldn\u2019t be completed. (Wine font registry is not a bounded regular "
        "file "
        "error 3.)";

    // Folds the three possible results into one string: true, false or the error's text. The
    // answer counts only if nothing was thrown.
    std::string outcome() {
        bool answer = false;
        std::string error = errorText(
            [&] { answer = PrefixFontSetup::persistedMapping(Folder::open(temp.path())); });
        return error == "(no error)" ? (answer ? "true" : "false") : error;
    }
    // A file of exactly `size` bytes holding the mapping, padded with comment lines.
    void writeOfSize(std::size_t size) {
        // The mapping ends in a line feed, so the padding forms one long comment line after it. A
        // size below that of the mapping would cut it off.
        std::string content = valid;
        content.resize(size, ';');
        writeFile(file, content);
    }
};

// A dangling link counts as a missing file here, whereas a link to an existing file is refused in
// a later test.
TEST_F(PersistedMapping, AMissingFileOrADanglingLinkAnswersFalse) {
    EXPECT_EQ(outcome(), "false");
    fs::create_symlink(temp / "absent", file);
    EXPECT_EQ(outcome(), "false");
}

TEST_F(PersistedMapping, ReadsAValidFile) {
    writeFile(file, valid);
    EXPECT_EQ(outcome(), "true");
    // The key without its value is still a readable registry, so the answer is false and not an
    // error.
    writeFile(file, header + "\n");
    EXPECT_EQ(outcome(), "false");
}

TEST_F(PersistedMapping, ALinkAFolderOrAFifoIsNotABoundedRegularFile) {
    // The target holds a good mapping, so the refusal can come only from the link itself.
    writeFile(temp / "real.reg", valid);
    fs::create_symlink(temp / "real.reg", file);
    EXPECT_EQ(outcome(), unbounded);
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_EQ(outcome(), unbounded);
    fs::remove(file);
    // A plain blocking open of a FIFO for reading waits for a writer, and none comes here, so the
    // type has to be found out without such a wait.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(outcome(), unbounded);
}

TEST_F(PersistedMapping, ReadsUpTo16MiBAndRefusesOneByteMore) {
    // The limit itself is allowed: 16,777,216 bytes are read and 16,777,217 are refused, with the
    // same mapping at the start of both.
    writeOfSize(PrefixFontSetup::registryLimit);
    EXPECT_EQ(outcome(), "true");
    writeOfSize(PrefixFontSetup::registryLimit + 1);
    EXPECT_EQ(outcome(), unbounded);
}

// The key as Wine itself writes it (its headers, the key, and the 32-bit view that links to it),
// and the same file with the one line that matters changed or moved.
TEST(ContainsMapping, RegistryWrittenByWine) {
    const std::string written =
        test::readFile(VELMORA_SOURCE_DIR "/tests/unit/data/wine-system.reg");
    // The line feed is included so that replacing the line with nothing removes it whole and
    // leaves no empty line.
    const std::string line = value + "\n";
    const auto at = written.find(line);
    // The replacements below need a valid position: replace throws when it lies past the end of
    // the string.
    ASSERT_NE(at, std::string::npos);
    // Works on a copy, so each variant starts from the registry as written.
    const auto replaced = [&](const std::string& with) {
        return std::string(written).replace(at, line.size(), with);
    };
    std::string movedToTheLinkView = replaced("");
    // The text #link and its line feed are 6 characters, so the value lands at the start of the
    // next line, still under the header of the linked view.
    movedToTheLinkView.insert(movedToTheLinkView.find("#link\n") + 6, line);

    EXPECT_TRUE(contains(written));
    EXPECT_FALSE(contains(replaced("")));
    EXPECT_FALSE(contains(replaced("\"Tahoma,0\"=\"Tahoma,0\"\n")));
    EXPECT_FALSE(contains(replaced(line + line)));
    // The value is present once and unchanged, but under another key, which must not count.
    EXPECT_FALSE(contains(movedToTheLinkView));
}

TEST(ContainsMappingLimit, ScansUpTo16MiBAndAnswersFalseBeyond) {
    Bytes content = toBytes(header + "\n" + value + "\n");
    content.resize(PrefixFontSetup::registryLimit + 1, ';');
    // Too much text answers false here, whereas persistedMapping reports an error for a file of
    // that size.
    EXPECT_FALSE(PrefixFontSetup::containsMapping(content));
    // Dropping one padding byte brings the content to exactly the limit. The mapping is untouched,
    // so the size alone changes the answer.
    content.pop_back();
    EXPECT_TRUE(PrefixFontSetup::containsMapping(content));
}

}  // namespace
}  // namespace velmora
