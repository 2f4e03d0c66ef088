#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "tests/support/HostileServer.h"
#include "tests/support/LocalPorts.h"
#include "tests/support/ScopedLocale.h"
#include "tests/support/TempDir.h"
#include "updater/Transfer.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::errorText;
using test::ScopedLocale;

constexpr const char* unexpected = "Unexpected update server response.";
constexpr const char* oversized = "Update response exceeded its signed size.";

class TransferTest : public ::testing::Test {
protected:
    struct Servers {
        test::TempDir folder;
        test::TestCertificates trusted{folder / "trusted"};
        test::TestCertificates foreign{folder / "foreign"};
        test::HostileServer server{trusted};
        test::HostileServer impostor{foreign};
    };
    static inline Servers* servers = nullptr;
    static void SetUpTestSuite() { servers = new Servers; }
    static void TearDownTestSuite() { delete servers; }

    static Bytes fetch(const std::string& name, std::int64_t limit, TransferSettings settings = {},
                       const ProductionGameUpdater::Cancelled& cancelled = {},
                       const std::string& origin = servers->server.origin()) {
        settings.caFile = servers->trusted.ca.string();
        return httpsFetcher(origin, settings)(name, limit, cancelled);
    }

    // The network error a fetch ends with, or nothing when it ends otherwise.
    template <typename Body>
    static std::optional<NetworkError> networkError(Body&& body) {
        try {
            body();
        } catch (const NetworkError& error) {
            return error;
        } catch (const Error&) {
        }
        return std::nullopt;
    }

    static double secondsSince(Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
};

TEST_F(TransferTest, JudgesEveryAnswerOfTheHostileServer) {
    struct Case {
        std::string name;
        std::int64_t limit;
        std::string error;  // empty: the body arrives
        std::size_t bytes = 0;
    };
    const Case cases[] = {
        {"status/404", 16, unexpected},
        {"status/304", 16, unexpected},
        {"status/500", 16, unexpected},
        {"redirect", 16, unexpected},
        {"gzip/16", 64, unexpected},
        {"capital-identity/16", 16, unexpected},
        {"identity/16", 16, "", 16},
        {"continue/16", 16, "", 16},
        {"early-hints/16", 16, "", 16},
        {"exact/16", 16, "", 16},
        {"over/16", 16, unexpected},
        {"two-lengths/16", 16, unexpected},
        {"chunked/17", 16, oversized},
        {"chunked/16", 16, "", 16},
        {"exact/0", 0, "", 0},
        {"chunked/0", 0, "", 0},
        {"chunked/1", 0, oversized},
        {"exact/1", 0, unexpected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes body;
        EXPECT_EQ(errorText([&] { body = fetch(c.name, c.limit); }),
                  c.error.empty() ? "(no error)" : c.error);
        if (c.error.empty()) {
            EXPECT_EQ(body, Bytes(c.bytes, 'v'));
        }
    }
}

// Header names are compared without the C library, whose case rules follow the locale: under a
// Turkish one 'I' is not the upper case of 'i'.
class TransferLocaleTest : public TransferTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TransferLocaleTest, HeaderNamesMatchInAnyCase) {
    const ScopedLocale locale(GetParam());
    EXPECT_EQ(errorText([] { fetch("shouting-gzip/16", 64); }), unexpected);
    EXPECT_EQ(fetch("identity/16", 16), Bytes(16, 'v'));
}

INSTANTIATE_TEST_SUITE_P(Locales, TransferLocaleTest, ::testing::Values("C", test::turkishLocale),
                         [](const auto& info) { return std::string(info.param).substr(0, 5); });

TEST_F(TransferTest, SendsIdentityEncodingAloneAndNoCredentials) {
    const std::string headers(asText(fetch("headers", 4096)));
    EXPECT_NE(headers.find("Accept-Encoding: identity\n"), std::string::npos) << headers;
    EXPECT_EQ(headers.find("Accept-Encoding"), headers.rfind("Accept-Encoding")) << headers;
    EXPECT_EQ(headers.find("Cookie"), std::string::npos) << headers;
    EXPECT_EQ(headers.find("Authorization"), std::string::npos) << headers;
}

TEST_F(TransferTest, IgnoresProxySettingsOfTheEnvironment) {
    const std::string deadProxy = "http://127.0.0.1:" + std::to_string(test::freePort());
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        ::setenv(name, deadProxy.c_str(), 1);
    }
    std::string result = errorText([] { EXPECT_EQ(fetch("exact/4", 4), Bytes(4, 'v')); });
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
    EXPECT_EQ(result, "(no error)");
}

TEST_F(TransferTest, SilenceEndsAfterTheIdleTimeOut) {
    const auto start = Clock::now();
    const auto error = networkError([] { fetch("silent", 16, {.caFile = {}, .idle = 1000ms, .total = 30000ms}); });
    const double elapsed = secondsSince(start);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->curlCode(), CURLE_OPERATION_TIMEDOUT) << error->text();
    EXPECT_GE(elapsed, 1.0);
    EXPECT_LT(elapsed, 5.0);
}

TEST_F(TransferTest, TrickleEndsAfterTheWholeTimeOut) {
    // One byte every 0.25 s never leaves the connection idle for a second.
    const auto start = Clock::now();
    const auto error = networkError([] { fetch("trickle/100", 100, {.caFile = {}, .idle = 1000ms, .total = 3000ms}); });
    const double elapsed = secondsSince(start);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->curlCode(), CURLE_OPERATION_TIMEDOUT) << error->text();
    EXPECT_GE(elapsed, 2.9);
    EXPECT_LT(elapsed, 8.0);
}

TEST_F(TransferTest, RefusesACertificateOfAnotherAuthority) {
    const auto error = networkError([] { fetch("exact/4", 4, {}, {}, servers->impostor.origin()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->curlCode(), CURLE_PEER_FAILED_VERIFICATION) << error->text();
}

TEST_F(TransferTest, ServerDownIsANetworkError) {
    const std::string origin = "https://localhost:" + std::to_string(test::freePort()) + "/updates/production-v1/";
    const auto error = networkError([&] { fetch("mac.json", 16, {}, {}, origin); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->curlCode(), CURLE_COULDNT_CONNECT) << error->text();
}

TEST_F(TransferTest, CancellationEndsTheWaitWithinAFifthOfASecond) {
    for (const char* name : {"silent", "trickle/100"}) {
        SCOPED_TRACE(name);
        const auto start = Clock::now();
        std::optional<Clock::time_point> cancelledAt;
        const auto cancelled = [&] {
            if (!cancelledAt && Clock::now() - start > 500ms) cancelledAt = Clock::now();
            return cancelledAt.has_value();
        };
        EXPECT_EQ(errorText([&] { fetch(name, 100, {}, cancelled); }), "Update cancelled.");
        ASSERT_TRUE(cancelledAt);
        // Asked at least every 0.2 s, and answered at once once it says yes.
        EXPECT_LT(secondsSince(start), 0.5 + 0.2 + 0.3);
    }
}

}  // namespace
}  // namespace velmora
