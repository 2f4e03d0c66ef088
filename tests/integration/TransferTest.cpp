#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "tests/support/HostileServer.h"
#include "tests/support/LocalPorts.h"
#include "tests/support/ScopedLocale.h"
#include "tests/support/TempDir.h"
#include "updater/FailureTable.h"
#include "updater/HttpsFetchers.h"
#include "velmora/Build.h"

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
        // Signed by an authority that is trusted here, for a name the server does not answer to.
        test::TestCertificates misnamed{folder / "misnamed", "DNS:elsewhere.invalid"};
        test::HostileServer stranger{misnamed};
    };
    static inline Servers* servers = nullptr;
    static void SetUpTestSuite() { servers = new Servers; }
    static void TearDownTestSuite() { delete servers; }

    // Every piece the sink was given, in order.
    using Pieces = std::vector<Bytes>;

    static Bytes joined(const Pieces& pieces) {
        Bytes body;
        for (const Bytes& piece : pieces) body.insert(body.end(), piece.begin(), piece.end());
        return body;
    }

    static void fetchInto(Pieces& pieces, const std::string& name, std::int64_t limit,
                          TransferSettings settings = {}, std::stop_token stop = {},
                          const std::string& origin = servers->server.origin()) {
        settings.caFile = servers->trusted.ca.string();
        httpsFetchers(origin, settings)
            .whole(name, limit, std::move(stop), [&pieces](std::span<const std::uint8_t> piece) {
                pieces.emplace_back(piece.begin(), piece.end());
            });
    }

    static Bytes fetch(const std::string& name, std::int64_t limit, TransferSettings settings = {},
                       std::stop_token stop = {},
                       const std::string& origin = servers->server.origin()) {
        Pieces pieces;
        fetchInto(pieces, name, limit, std::move(settings), std::move(stop), origin);
        return joined(pieces);
    }

    // The server's own fetcher of whole files.
    static Fetcher wholeFetcher(const std::string& origin = servers->server.origin(),
                                const std::filesystem::path& ca = servers->trusted.ca) {
        return httpsFetchers(origin, {.caFile = ca.string()}).whole;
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
    using enum FailureReason;
    struct Case {
        std::string name;
        std::int64_t limit;
        std::string error;  // empty: the body arrives
        std::size_t bytes = 0;
        std::optional<FailureReason> reason = {};
    };
    const Case cases[] = {
        {"status/404", 16, unexpected, 0, httpStatus},
        {"status/304", 16, unexpected, 0, httpStatus},
        {"status/500", 16, unexpected, 0, httpStatus},
        {"redirect", 16, unexpected, 0, httpStatus},
        {"gzip/16", 64, unexpected, 0, encoding},
        {"capital-identity/16", 16, unexpected, 0, encoding},
        {"identity/16", 16, "", 16},
        {"continue/16", 16, "", 16},
        {"early-hints/16", 16, "", 16},
        {"exact/16", 16, "", 16},
        {"over/16", 16, unexpected, 0, size},
        {"two-lengths/16", 16, unexpected, 0, size},
        {"chunked/17", 16, oversized, 0, size},
        {"chunked/16", 16, "", 16},
        {"exact/0", 0, "", 0},
        {"chunked/0", 0, "", 0},
        {"chunked/1", 0, oversized, 0, size},
        {"exact/1", 0, unexpected, 0, size},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pieces pieces;
        std::optional<FailureReason> reason;
        EXPECT_EQ(errorText([&] {
                      try {
                          fetchInto(pieces, c.name, c.limit);
                      } catch (const std::exception& error) {
                          reason = classify(error).reason;
                          throw;
                      }
                  }),
                  c.error.empty() ? "(no error)" : c.error);
        EXPECT_EQ(reason, c.reason);
        if (c.error.empty()) {
            EXPECT_EQ(joined(pieces), Bytes(c.bytes, 'v'));
        } else if (c.error == unexpected) {
            // Judged at the end of the header block, before the sink saw a byte of the body.
            EXPECT_TRUE(pieces.empty());
        } else {
            // Stopped at the piece that would cross the limit, which the sink never got.
            EXPECT_LE(static_cast<std::int64_t>(joined(pieces).size()), c.limit);
        }
    }
}

TEST_F(TransferTest, JudgesEveryRangeAnswerOfTheHostileServer) {
    using enum FailureReason;
    using Range = ProductionGameUpdater::ByteRange;
    // Byte i of every range-* file is i * 7 mod 256, so a body from another offset shows.
    const auto expected = [](const Range& range) {
        Bytes body;
        for (std::int64_t i = range.offset; i < range.offset + range.length; ++i) {
            body.push_back(static_cast<std::uint8_t>(i * 7 % 256));
        }
        return body;
    };
    struct Case {
        std::string name;
        Range range;
        std::string error;  // empty: the range arrives
        std::optional<FailureReason> reason = {};
    };
    const Range middle{.offset = 1000, .length = 3000, .fileBytes = 10000};
    const Case cases[] = {
        {"range-honest/10000", middle, ""},
        {"range-honest/10000", {.offset = 0, .length = 1, .fileBytes = 10000}, ""},
        {"range-honest/10000", {.offset = 9000, .length = 1000, .fileBytes = 10000}, ""},
        {"range-whole/10000", middle, unexpected, httpStatus},
        {"range-other-range/10000", middle, unexpected, size},
        {"range-other-total/10000", middle, unexpected, size},
        // The file on the server is not the size the listing signed.
        {"range-honest/10001", middle, unexpected, size},
        {"range-short/10000", middle, "", connect},
        {"range-long/10000", middle, unexpected, size},
        {"range-two-ranges/10000", middle, unexpected, size},
        {"range-chunked/10000", middle, unexpected, size},
        {"range-gzip/10000", middle, unexpected, encoding},
        {"redirect", middle, unexpected, httpStatus},
        {"status/416", middle, unexpected, httpStatus},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " at " + std::to_string(c.range.offset));
        Pieces pieces;
        std::optional<FailureReason> reason;
        const std::string error = errorText([&] {
            try {
                httpsFetchers(servers->server.origin(), {.caFile = servers->trusted.ca.string()})
                    .ranges(c.name, c.range, {}, [&pieces](std::span<const std::uint8_t> piece) {
                        pieces.emplace_back(piece.begin(), piece.end());
                    });
            } catch (const std::exception& failure) {
                reason = classify(failure).reason;
                throw;
            }
        });
        EXPECT_EQ(reason, c.reason);
        if (!c.reason) {
            EXPECT_EQ(error, "(no error)");
            EXPECT_EQ(joined(pieces), expected(c.range));
        } else if (c.reason == connect) {
            // Cut short by the server: what came is a true prefix of the range, and no more.
            EXPECT_LT(joined(pieces).size(), static_cast<std::size_t>(c.range.length));
        } else {
            EXPECT_EQ(error, c.error);
            // Judged at the end of the header block, before the sink saw a byte of the body.
            EXPECT_TRUE(pieces.empty());
        }
    }
}

// A refused status with a short page is read to its end, keeping its connection for the next
// download, as a missing compressed copy or index is answered; a longer page, or a refusal of
// another kind, closes it.
TEST_F(TransferTest, ARefusedShortPageKeepsItsConnection) {
    const struct {
        std::string refused;
        bool kept;
    } cases[] = {
        {"status/404", true},
        {"missing/16384", true},
        {"missing/16385", false},
        {"gzip/16", false},
    };
    const auto fetchers =
        httpsFetchers(servers->server.origin(), {.caFile = servers->trusted.ca.string()});
    const auto text = [&](const std::string& name) {
        Bytes body;
        fetchers.whole(name, 1 << 20, {}, [&](std::span<const std::uint8_t> piece) {
            body.insert(body.end(), piece.begin(), piece.end());
        });
        return std::string(asText(body));
    };
    for (const auto& c : cases) {
        const std::string before = text("connection");
        EXPECT_EQ(errorText([&] { text(c.refused); }), unexpected) << c.refused;
        EXPECT_EQ(text("connection") == before, c.kept) << c.refused;
    }
}

TEST_F(TransferTest, StreamsALargeBodyPieceByPiece) {
    constexpr std::int64_t size = 1'000'000;
    Pieces pieces;
    EXPECT_EQ(errorText([&] { fetchInto(pieces, "exact/" + std::to_string(size), size); }),
              "(no error)");
    EXPECT_GT(pieces.size(), 1u);
    for (const Bytes& piece : pieces) EXPECT_LE(piece.size(), std::size_t{CURL_MAX_WRITE_SIZE});
    EXPECT_EQ(joined(pieces), Bytes(size, 'v'));

    // A declared length above the limit stops it before any piece; an undeclared one at the
    // piece that would cross it.
    Pieces refused;
    EXPECT_EQ(errorText([&] { fetchInto(refused, "exact/" + std::to_string(size), size - 1); }),
              unexpected);
    EXPECT_TRUE(refused.empty());
    Pieces overflowing;
    EXPECT_EQ(
        errorText([&] { fetchInto(overflowing, "chunked/" + std::to_string(size), size - 1); }),
        oversized);
    EXPECT_LE(joined(overflowing).size(), static_cast<std::size_t>(size - 1));
}

TEST_F(TransferTest, WhatTheSinkThrowsEndsTheTransferAndReachesTheCallerUnchanged) {
    // Not an Error, not even a std::exception: it comes back as it was thrown.
    struct DiskFull {
        int code;
    };
    int calls = 0;
    std::optional<int> caught;
    try {
        wholeFetcher()("exact/1000000", 1'000'000, {},
                       [&](std::span<const std::uint8_t>) { throw DiskFull{++calls}; });
    } catch (const DiskFull& failure) {
        caught = failure.code;
    }
    EXPECT_EQ(caught, 1);
    EXPECT_EQ(calls, 1);

    // The same for the updater's own errors: the sink's wins over any later refusal.
    EXPECT_EQ(errorText([] {
                  wholeFetcher()("chunked/1000000", 16, {}, [](std::span<const std::uint8_t>) {
                      throw ProductionGameUpdater::Invalid("never reached");
                  });
              }),
              oversized);
    EXPECT_EQ(errorText([] {
                  wholeFetcher()("exact/16", 16, {}, [](std::span<const std::uint8_t>) {
                      throw ProductionGameUpdater::Invalid("Cannot replace update file.");
                  });
              }),
              "Cannot replace update file.");
}

// The documents of the channel have a limit in all; a game file's bytes, whole or by range, have
// none while they keep coming.
TEST(TransferLimitTest, OnlyTheListingAndTheChunkIndexesHaveALimitInAll) {
    const std::string sha(64, 'a');
    EXPECT_TRUE(boundedAnswer("mac.json"));
    EXPECT_TRUE(boundedAnswer("files/" + sha + ".chunks"));
    EXPECT_FALSE(boundedAnswer("files/" + sha));
}

// Header names are compared without the C library, whose case rules follow the locale: under a
// Turkish one 'I' is not the upper case of 'i'.
class TransferLocaleTest : public TransferTest,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(TransferLocaleTest, HeaderNamesMatchInAnyCase) {
    const ScopedLocale locale(GetParam());
    EXPECT_EQ(errorText([] { fetch("shouting-gzip/16", 64); }), unexpected);
    EXPECT_EQ(fetch("identity/16", 16), Bytes(16, 'v'));
}

INSTANTIATE_TEST_SUITE_P(Locales, TransferLocaleTest, ::testing::Values("C", test::turkishLocale),
                         [](const auto& info) { return std::string(info.param).substr(0, 5); });

TEST_F(TransferTest, SendsIdentityEncodingAloneOurUserAgentAndNoCredentials) {
    const std::string headers(asText(fetch("headers", 4096)));
    EXPECT_NE(headers.find("Accept-Encoding: identity\n"), std::string::npos) << headers;
    struct utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    const std::string agent = "User-Agent: velmora-launcher/" + std::string(build::version) + " (" +
                              names.sysname + "; " + names.machine + ")\n";
    EXPECT_NE(headers.find(agent), std::string::npos) << headers;
    EXPECT_TRUE(std::string(build::version).find_first_not_of("0123456789.") == std::string::npos &&
                !build::version.empty())
        << build::version;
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
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(name);
    EXPECT_EQ(result, "(no error)");
}

TEST_F(TransferTest, SilenceEndsAfterTheIdleTimeOut) {
    const auto start = Clock::now();
    const auto error =
        networkError([] { fetch("silent", 16, {.caFile = {}, .idle = 1000ms, .total = 30000ms}); });
    const double elapsed = secondsSince(start);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->curlCode(), CURLE_OPERATION_TIMEDOUT) << error->text();
    EXPECT_EQ(classify(*error).reason, FailureReason::timeout);
    EXPECT_GE(elapsed, 1.0);
    EXPECT_LT(elapsed, 5.0);
}

TEST_F(TransferTest, TrickleEndsAfterTheWholeTimeOut) {
    // One byte every 0.25 s never leaves the connection idle for a second.
    const auto start = Clock::now();
    const auto error = networkError(
        [] { fetch("trickle/100", 100, {.caFile = {}, .idle = 1000ms, .total = 3000ms}); });
    const double elapsed = secondsSince(start);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->curlCode(), CURLE_OPERATION_TIMEDOUT) << error->text();
    EXPECT_GE(elapsed, 2.9);
    EXPECT_LT(elapsed, 8.0);
}

TEST_F(TransferTest, AnAnswerWithoutALimitInAllTakesWhatItTakesWhileItsBytesKeepComing) {
    // 8 bytes, one every 0.25 s: about 2 s, past a limit in all of 1 s.
    EXPECT_EQ(fetch("trickle/8", 8, {.caFile = {}, .idle = 1000ms, .total = std::nullopt}),
              Bytes(8, 't'));
    const auto error = networkError(
        [&] { fetch("trickle/8", 8, {.caFile = {}, .idle = 1000ms, .total = 1000ms}); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->curlCode(), CURLE_OPERATION_TIMEDOUT) << error->text();
}

TEST_F(TransferTest, ARangeHasNoLimitInAllWhileItsBytesKeepComing) {
    // 20 bytes, one every 0.25 s: 5 s, past the settings' limit in all of 1 s, which only the
    // channel's documents get.
    Pieces pieces;
    httpsFetchers(servers->server.origin(),
                  {.caFile = servers->trusted.ca.string(), .idle = 1000ms, .total = 1000ms})
        .ranges("range-trickle/1000000", {.offset = 500, .length = 20, .fileBytes = 1'000'000}, {},
                [&](std::span<const std::uint8_t> piece) {
                    pieces.emplace_back(piece.begin(), piece.end());
                });
    EXPECT_EQ(joined(pieces).size(), 20u);
}

TEST_F(TransferTest, RefusesACertificateOfAnotherAuthority) {
    const auto error =
        networkError([] { fetch("exact/4", 4, {}, {}, servers->impostor.origin()); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->curlCode(), CURLE_PEER_FAILED_VERIFICATION) << error->text();
    EXPECT_EQ(classify(*error).reason, FailureReason::tls);
}

TEST_F(TransferTest, RefusesACertificateForAnotherName) {
    const auto error = networkError([] {
        wholeFetcher(servers->stranger.origin(), servers->misnamed.ca)(
            "exact/4", 4, {}, [](std::span<const std::uint8_t>) {});
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->curlCode(), CURLE_PEER_FAILED_VERIFICATION) << error->text();
}

TEST_F(TransferTest, ServerDownIsANetworkError) {
    const std::string origin =
        "https://localhost:" + std::to_string(test::freePort()) + "/updates/production-v1/";
    const auto error = networkError([&] { fetch("mac.json", 16, {}, {}, origin); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->curlCode(), CURLE_COULDNT_CONNECT) << error->text();
    EXPECT_EQ(classify(*error).reason, FailureReason::connect);
}

// Runs the product's threads side by side, as the thread sanitizer's run selects.
class TransferAcrossThreadsTest : public TransferTest {};

TEST_F(TransferAcrossThreadsTest, AStopEndsTheWaitAtOnce) {
    for (const char* name : {"silent", "trickle/100"}) {
        SCOPED_TRACE(name);
        std::stop_source stop;
        Clock::time_point stoppedAt;
        const std::jthread stopper([&] {
            std::this_thread::sleep_for(500ms);
            stoppedAt = Clock::now();
            stop.request_stop();
        });
        EXPECT_EQ(errorText([&] { fetch(name, 100, {}, stop.get_token()); }), "Update cancelled.");
        // The stop wakes the wait: no poll of 0.2 s is waited out.
        EXPECT_LT(secondsSince(stoppedAt), 0.2);
    }
}

}  // namespace
}  // namespace velmora
