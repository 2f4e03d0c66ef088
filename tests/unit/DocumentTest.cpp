/*
 * Tests the rules an update document must pass, from its JSON text to its acceptance over an
 * earlier one. parseDocument turns the bytes into a Listing and refuses bad fields, numbers and
 * paths; safe judges one path, number judges one JSON value, and admissible compares a Listing
 * with the one accepted before. The tables hold the exact refusal texts, so they also fix which
 * rule is reported when a document breaks more than one. Bad member values are put in by
 * replacing(), which edits the text of a valid document and leaves the rest of it intact.
 */
#include <gtest/gtest.h>

#include "tests/support/SignedFixtures.h"
#include "tests/support/TempDir.h"

namespace velmora::test {
namespace {

using Updater = ProductionGameUpdater;
using Row = Updater::Row;

// Parsing has no file to compare a digest with, so any 64 lower-case hex digits will do.
const std::string digestA(64, 'a');
const std::string digestB(64, 'b');

std::string parseMessage(const std::string& document) {
    return errorText([&] { Updater::parseDocument(toBytes(document), {}); });
}

// A valid document with one member's JSON text replaced.
std::string replacing(const std::string& member, const std::string& json) {
    // Editing text rather than a JSON object lets a test keep a spelling such as 7e0, which the
    // library would write back as 7.0.
    std::string text = updateDocument(2, {{"data/a.bin", 3, digestA}}, {"map/old.dat"}).dump();
    const std::string key = "\"" + member + "\":";
    // dump() without arguments writes no spaces, so the value follows the colon directly. The
    // search takes the first match, so the member must exist and its name must not appear earlier
    // as a key inside another member.
    const auto start = text.find(key) + key.size();
    std::size_t end = start;
    int depth = 0;
    bool inString = false;
    // Walks over one JSON value to find its end. For files, the value [{...}] takes depth up to 2
    // and back to 0, and the commas inside are passed over because depth is not 0 there.
    for (; end < text.size(); ++end) {
        const char c = text[end];
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (c == '\\')
                ++end;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            // Brackets and commas inside a string are not structure, so they must not reach the
            // branches below.
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            // The comparison uses depth before it drops. A closing bracket met at depth 0 belongs
            // to the enclosing document, which is how the value of the last member ends.
            if (depth-- == 0) break;
        } else if (c == ',' && depth == 0) {
            // This comma separates the member from the next one and stays in the text.
            break;
        }
    }
    return text.substr(0, start) + json + text.substr(end);
}

std::string fileEntry(const std::string& body) {
    return "[" + body + "]";
}

TEST(DocumentTest, RefusesDocumentsByFieldTypeAndRange) {
    const std::string channel = "Update channel or version refused.";
    const std::string fields = "Unexpected update document fields.";
    const std::string entry = "Invalid update file entry.";
    const std::string sha = R"("sha256":")" + digestA + R"(")";
    // There is one text for a wrong set of top-level members, one for their values and the types
    // of list elements, one for the fields of a file entry, and one for the form of a digest. A
    // number as digest is therefore an invalid entry, while a short text is a malformed hex value.
    // In the last row the second entry lacks its digest and also has an unsafe path, and the
    // invalid entry is what gets reported.
    const struct {
        std::string name;
        std::string document;
        std::string message;
    } cases[] = {
        {"an extra member", R"({"extra":1,)" + updateDocument(2).dump().substr(1), fields},
        {"a missing member", R"({"schema":"velmora.production-update.v1"})", fields},
        {"an array", "[]", fields},
        {"version as text", replacing("version", R"("2")"), channel},
        {"version as a boolean", replacing("version", "true"), channel},
        {"version 0", replacing("version", "0"), channel},
        {"version 2147483648", replacing("version", "2147483648"), channel},
        {"version 2.5", replacing("version", "2.5"), channel},
        {"version null", replacing("version", "null"), channel},
        {"platform Mac", replacing("platform", R"("Mac")"), channel},
        {"another channel", replacing("channel", R"("beta")"), channel},
        {"another schema", replacing("schema", R"("velmora.production-update.v2")"), channel},
        {"another baseline", replacing("baseline", R"("iron-tide-v40")"), channel},
        {"files as an object", replacing("files", "{}"), channel},
        {"a string among the files",
         replacing("files", R"([{"path":"data/a","bytes":1,)" + sha + R"(},"x"])"), channel},
        {"a number among the removals", replacing("remove", "[5]"), channel},
        {"version 1 with a file", replacing("version", "1"), channel},
        {"an entry with a mode",
         replacing("files", fileEntry(R"({"path":"data/a","bytes":1,"mode":420,)" + sha + "}")),
         entry},
        {"an entry without bytes",
         replacing("files", fileEntry(R"({"path":"data/a",)" + sha + "}")), entry},
        {"bytes over 64 MiB",
         replacing("files", fileEntry(R"({"path":"data/a","bytes":67108865,)" + sha + "}")), entry},
        {"negative bytes",
         replacing("files", fileEntry(R"({"path":"data/a","bytes":-1,)" + sha + "}")), entry},
        {"bytes as text",
         replacing("files", fileEntry(R"({"path":"data/a","bytes":"1",)" + sha + "}")), entry},
        {"a numeric path", replacing("files", fileEntry(R"({"path":7,"bytes":1,)" + sha + "}")),
         entry},
        {"a numeric digest",
         replacing("files", fileEntry(R"({"path":"data/a","bytes":1,"sha256":7})")), entry},
        {"an upper-case digest",
         replacing("files", fileEntry(R"({"path":"data/a","bytes":1,"sha256":")" +
                                      std::string(64, 'A') + R"("})")),
         "Malformed signed hex value."},
        {"a short digest",
         replacing("files", fileEntry(R"({"path":"data/a","bytes":1,"sha256":"abc"})")),
         "Malformed signed hex value."},
        {"a bad entry before an unsafe path",
         replacing("files",
                   R"([{"path":"data/a","bytes":1,)" + sha + R"(},{"path":"/etc/x","bytes":1}])"),
         entry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseMessage(c.document), c.message);
    }
}

TEST(DocumentTest, JudgesNumbersByValue) {
    // The JSON library reads 7 as an integer and the other three as floating point, so a check of
    // the JSON type alone would refuse those.
    for (const std::string version : {"7", "7.0", "7e0", "0.7e1"}) {
        SCOPED_TRACE(version);
        EXPECT_EQ(Updater::parseDocument(toBytes(replacing("version", version)), {}).version, 7);
    }
    // The largest version accepted, 2^31 - 1; the table above refuses the next number.
    EXPECT_EQ(Updater::parseDocument(toBytes(replacing("version", "2147483647")), {}).version,
              2147483647);
    const auto empty =
        replacing("files", R"([{"path":"data/e","bytes":0,"sha256":")" + digestA + R"("}])");
    // Zero is the lower end of the size range, so an empty file can be listed; -1 is refused
    // above.
    EXPECT_EQ(Updater::parseDocument(toBytes(empty), {}).files.front().bytes, 0);

    // 7.5 lies in the range but is not whole, -1 and 11 are one step outside it, and 1e300 fits no
    // 64-bit integer. The boolean and the text are not converted to numbers.
    const nlohmann::json values[] = {nullptr, true, "5", 7.5, -1, 11, 1e300};
    for (const auto& value : values) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(Updater::number(&value, 0, 10), std::nullopt);
    }
    // Here the pointer itself is null, whereas the first value above is a JSON null; both give no
    // number.
    EXPECT_EQ(Updater::number(nullptr, 0, 10), std::nullopt);
    // Both bounds belong to the range, however the number is written.
    const nlohmann::json bounds[] = {0, 10, 0.0, 10.0, 1e1};
    for (const auto& value : bounds) {
        SCOPED_TRACE(value.dump());
        // Reading the value as a double gives the expected number for integers and floating point
        // alike, so 10, 10.0 and 1e1 all expect 10.
        EXPECT_EQ(Updater::number(&value, 0, 10), static_cast<std::int64_t>(value.get<double>()));
    }
    // Negative zero compares equal to 0, so it meets the lower bound and comes back as plain 0.
    const nlohmann::json negativeZero = -0.0;
    EXPECT_EQ(Updater::number(&negativeZero, 0, 10), 0);
}

TEST(DocumentTest, AcceptsVersionOneOnlyWhenEmpty) {
    // The second argument is the envelope, which the listing keeps as given beside the parsed
    // payload.
    const auto listing = Updater::parseDocument(toBytes(updateDocument(1).dump()), toBytes("env"));
    EXPECT_EQ(listing.version, 1);
    EXPECT_TRUE(listing.files.empty());
    EXPECT_TRUE(listing.remove.empty());
    EXPECT_EQ(listing.envelope, toBytes("env"));
}

TEST(DocumentTest, KeepsEntriesInDocumentOrder) {
    // data/b stands before data/a, so any sorting on the way would show.
    const std::string document =
        updateDocument(5, {{"data/b", 2, digestB}, {"data/a", 1, digestA}}, {"map/c"}).dump();
    const auto listing = Updater::parseDocument(toBytes(document), {});
    EXPECT_EQ(listing.files, (std::vector<Row>{{"data/b", 2, digestB}, {"data/a", 1, digestA}}));
    // paths() gives the files first and then the removals.
    EXPECT_EQ(listing.paths(), (std::vector<std::string>{"data/b", "data/a", "map/c"}));
    // The payload is the document's exact text, not a fresh dump of the parsed JSON; admissible
    // tells two listings of the same version apart by it.
    EXPECT_EQ(asText(listing.payload), document);
}

TEST(DocumentTest, RefusesUnsafeAndConflictingPaths) {
    const std::string unsafe = "Unsafe or conflicting update paths.";
    const std::string parent = "Conflicting parent update path.";
    // An empty message means that the paths are accepted. The parent check ignores both case and
    // listing order, as data/X/y before data/x shows. It compares whole folder names, so data/x is
    // no parent of data/xy/z although its text is a prefix. engine.exe may be delivered but not
    // removed.
    const struct {
        std::string name;
        std::vector<std::string> files;
        std::vector<std::string> remove;
        std::string message;
    } cases[] = {
        {"an unsafe file path", {"other/x"}, {}, unsafe},
        {"an unsafe removal", {}, {"data/../x"}, unsafe},
        {"two paths equal ignoring case", {"data/A.txt", "data/a.txt"}, {}, unsafe},
        {"a path as file and removal", {"data/a"}, {"data/a"}, unsafe},
        {"removal of engine.exe", {}, {"engine.exe"}, unsafe},
        {"a file below a file", {"data/x", "data/x/y"}, {}, parent},
        {"a file below a removal", {"map/a/b"}, {"map/a"}, parent},
        {"a parent differing in case", {"data/X/y", "data/x"}, {}, parent},
        {"a new engine.exe", {"engine.exe"}, {}, ""},
        {"siblings sharing a prefix", {"data/x", "data/xy/z"}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Row> rows;
        for (const auto& path : c.files) rows.push_back({path, 1, digestA});
        const std::string document = updateDocument(2, rows, c.remove).dump();
        // errorText answers "(no error)" when nothing is thrown.
        EXPECT_EQ(parseMessage(document), c.message.empty() ? "(no error)" : c.message);
    }
}

TEST(SafePathTest, AllowsOnlyPlainPathsInTheGameTrees) {
    // 5 + 235 = 240 characters, the longest path accepted; the row with one more is refused.
    const std::string longest = "data/" + std::string(235, 'x');
    // The tree names and engine.exe must match in exact case, and a tree name alone is no file
    // path. A space is allowed inside a name but not at either end, and a name may not start with
    // a dot or a dash or end with a dot.
    const struct {
        std::string path;
        bool safe;
    } cases[] = {
        {"data/a b.bin", true},
        {"map/x/y.dat", true},
        {"engine.exe", true},
        {"data/Config/config.pk", true},
        {"data/a_b-c.d", true},
        {longest, true},
        {longest + "x", false},
        {"Data/x", false},
        {"DATA/x", false},
        {"data", false},
        {"map", false},
        {"other/x", false},
        {"/data/x", false},
        {"data//x", false},
        {"data/x/", false},
        {"data/./x", false},
        {"data/../x", false},
        {"data/.x", false},
        {"data/-x", false},
        {"data/x.", false},
        {"data/ x", false},
        {"data/x ", false},
        {"ENGINE.EXE", false},
        {"./engine.exe", false},
        {"engine.exe/x", false},
        {"data/caf\xc3\xa9", false},
        {"data/a\\b", false},
        {"data/a:b", false},
        {"", false},
        {"data/x\ty", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Updater::safe(c.path), c.safe);
    }
}

TEST(AdmissionTest, RefusesRollbackSilentChangeAndForgottenPaths) {
    // Builds a Listing directly, without parseDocument, so a row can combine version, lists and
    // payload freely. The payload is "p" unless a row gives another.
    auto listing = [](std::int64_t version, std::vector<std::string> files,
                      std::vector<std::string> remove, std::string payload = "p") {
        Updater::Listing result;
        result.version = version;
        for (auto& path : files) result.files.push_back({path, 1, digestA});
        result.remove = std::move(remove);
        result.payload = toBytes(payload);
        return result;
    };
    const auto accepted = listing(5, {"data/a", "data/b"}, {"map/c"});
    // At the accepted version the payload alone decides: the row with empty lists passes because
    // its payload is still "p". At a higher version each accepted path must appear again, as a
    // file or a removal and in the same case, so data/b may move to the removals but data/A does
    // not stand for data/a. Versions may be skipped, as from 5 to 9. An older version is refused
    // even when it covers every path.
    const struct {
        std::string name;
        Updater::Listing next;
        std::optional<Updater::Listing> over;
        std::string message;
    } cases[] = {
        {"nothing accepted, version 1", listing(1, {}, {}), std::nullopt, ""},
        {"nothing accepted, version 9", listing(9, {}, {}), std::nullopt, ""},
        {"an older version", listing(4, {"data/a", "data/b", "data/z"}, {"map/c"}), accepted,
         "Older update refused."},
        {"the same payload", listing(5, {}, {}, "p"), accepted, ""},
        {"another payload at the same version", listing(5, {"data/a", "data/b"}, {"map/c"}, "q"),
         accepted, "Changed payload at the same version."},
        {"paths moved between the lists", listing(6, {"data/a"}, {"data/b", "map/c"}), accepted,
         ""},
        {"a forgotten removal", listing(6, {"data/a", "data/b"}, {}), accepted,
         "Incomplete cumulative update."},
        {"a path in another case", listing(7, {"data/A", "data/b"}, {"map/c"}), accepted,
         "Incomplete cumulative update."},
        {"a later version covering everything",
         listing(9, {"data/a", "data/b", "data/d"}, {"map/c"}), accepted, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = errorText([&] { Updater::admissible(c.next, c.over); });
        EXPECT_EQ(message, c.message.empty() ? "(no error)" : c.message);
    }
}

}  // namespace
}  // namespace velmora::test
