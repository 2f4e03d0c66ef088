#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "updater/UpdateURL.h"

namespace velmora {
namespace {

using test::errorText;

TEST(UpdateURLTest, AppendsNamesToTheOrigin) {
    const std::string origin = "https://updates.example.test/updates/production-v1/";
    EXPECT_EQ(updateURL(origin, "mac.json"), origin + "mac.json");
    const std::string digest(64, 'a');
    EXPECT_EQ(updateURL(origin, "files/" + digest), origin + "files/" + digest);
    // libcurl's own normal form, which is what it reports as the URL it fetched.
    EXPECT_EQ(updateURL("https://updates.example.test/updates/x/../production-v1/", "mac.json"),
              origin + "mac.json");
}

TEST(UpdateURLTest, RefusesOriginsThatAreNotPlainHttpsFolders) {
    for (const char* origin :
         {"http://localhost/updates/production-v1/", "ftp://localhost/updates/production-v1/",
          "https://user:secret@localhost/updates/production-v1/",
          "https://localhost/updates/production-v1", "https://localhost/updates/production-v1/?a=b",
          "https://localhost/updates/production-v1/#x", "not a url", ""}) {
        SCOPED_TRACE(origin);
        EXPECT_EQ(
            errorText([&] { updateURL(origin, "mac.json"); }),
            std::string("The update server address is not a plain HTTPS folder URL: ") + origin);
    }
}

TEST(UpdateURLTest, RefusesNamesThatLeaveTheOriginFolder) {
    const std::string origin = "https://localhost/updates/production-v1/";
    for (const char* name : {"../mac.json", "/mac.json", "https://elsewhere.test/mac.json",
                             "files/", ".", "mac.json?x=1", "mac.json#part"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(
            errorText([&] { updateURL(origin, name); }),
            std::string("The update file name ") + name + " leaves the update server folder.");
    }
}

}  // namespace
}  // namespace velmora
