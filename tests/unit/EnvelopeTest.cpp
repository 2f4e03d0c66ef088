/*
 * Checks the signed update envelope from both sides: which key texts and envelopes are refused,
 * with the exact message, and what a parsed listing holds when one is accepted. The fixture's
 * reader knows just the public half of a key whose owner also signs the envelopes made by the
 * fixtures, so a refusal comes from the envelope and not from a key mismatch the test did not ask
 * for. The later tests cover the hex and digest helpers and the texts of the two error types.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/SignedFixtures.h"
#include "tests/support/TempDir.h"

namespace velmora::test {
namespace {

using Updater = ProductionGameUpdater;

class EnvelopeTest : public ::testing::Test {
  protected:
    TestKey key;
    // Members are initialised in the order they are declared, so `key` must stay above this line,
    // which reads its hex text.
    EnvelopeReader updater{key.hex};
};

TEST_F(EnvelopeTest, RefusesEachMalformedOrForeignEnvelopeWithItsMessage) {
    for (const auto& refusal : envelopeRefusals(key)) {
        SCOPED_TRACE(refusal.name);
        EXPECT_EQ(errorText([&] { updater.parse(refusal.envelope); }), refusal.message);
    }
}

TEST_F(EnvelopeTest, AcceptsAnEnvelopeOfExactlyTheSizeLimit) {
    const std::string document = updateDocument(3).dump();
    Bytes envelope = signedEnvelope(key, document);
    // JSON allows trailing white space, so padding keeps the envelope valid at any size.
    envelope.resize(2'097'152, ' ');
    // The padding lies outside the signed document, so the signature still holds. The listing
    // keeps the envelope with its padding, while the payload is the bare document.
    const auto listing = updater.parse(envelope);
    EXPECT_EQ(listing.version, 3);
    EXPECT_EQ(listing.envelope, envelope);
    EXPECT_EQ(asText(listing.payload), document);
}

TEST_F(EnvelopeTest, AcceptsASignedPayloadOfOneMebibyteAndNotAByteMore) {
    std::string document = updateDocument(3).dump();
    document.resize(1'048'576, ' ');
    const auto listing = updater.parse(signedEnvelope(key, document));
    EXPECT_EQ(listing.payload.size(), 1'048'576u);
    EXPECT_EQ(listing.version, 3);
    // The document is signed again with its extra byte, so the signature is right and the size of
    // 1,048,577 is what gets it refused.
    document.push_back(' ');
    EXPECT_EQ(errorText([&] { updater.parse(signedEnvelope(key, document)); }),
              "Malformed signed update envelope.");
}

TEST_F(EnvelopeTest, EverySigningOfOnePayloadVerifies) {
    const std::string document = updateDocument(4).dump();
    const Bytes first = signedEnvelope(key, document);
    const Bytes second = signedEnvelope(key, document);
    // Signing yields a new signature each time, so envelopes of the same payload cannot be
    // compared byte for byte; their payloads can.
    EXPECT_NE(first, second);
    EXPECT_EQ(updater.parse(first).payload, updater.parse(second).payload);
}

TEST(UpdaterKeyTest, RefusesKeyTextsThatAreNotOneUncompressedPoint) {
    const TestKey key;
    std::string upper = key.hex;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string offCurve = key.hex;
    // One x has at most two y values on the curve, so another last digit of y leaves it: a final
    // "a" becomes "0", a final "0" becomes "1".
    offCurve.back() = offCurve.back() == '0' ? '1' : '0';
    // Zeros in place of y keep the full 130 digits, so the length check passes and the prefix has
    // to be what is refused.
    const std::string compressed = "02" + key.hex.substr(2, 64) + std::string(64, '0');
    // The hybrid prefix carries the parity of y, so with the right one it is a valid encoding of
    // the same point that only the key text's own rule refuses.
    const bool oddY = std::stoi(key.hex.substr(key.hex.size() - 1), nullptr, 16) % 2 == 1;
    const std::string hybrid = (oddY ? "07" : "06") + key.hex.substr(2);
    const std::string invalidKey = "The update key is not a valid P-256 public key.";
    const struct {
        std::string name;
        std::string keyHex;
        std::string message;
    } cases[] = {
        {"upper-case hex", upper, "Malformed signed hex value."},
        {"one digit short", key.hex.substr(1), "Malformed signed hex value."},
        {"empty", "", "Malformed signed hex value."},
        {"a point off the curve", offCurve, invalidKey},
        {"a compressed prefix", compressed, invalidKey},
        {"a hybrid prefix", hybrid, invalidKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorText([&] { EnvelopeReader{c.keyHex}; }), c.message);
    }
    // The untouched key is accepted, which shows that the refusals above come from the changes
    // made to it.
    EXPECT_EQ(errorText([&] { EnvelopeReader{key.hex}; }), "(no error)");
}

TEST(HexTest, EncodesDecodesAndDigestsInLowercase) {
    const Bytes bytes{0x00, 0xab, 0x10};
    EXPECT_EQ(Updater::hex(bytes), "00ab10");
    EXPECT_EQ(Updater::unhex("00ab10", 3), bytes);
    EXPECT_EQ(Updater::sha({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Updater::sha(toBytes("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // "0xab10" has the six digits that three bytes need, so its "x" is what refuses it, not its
    // length.
    for (const char* text : {"00AB10", "00ab1", "00ab100", "00ag10", "0xab10"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(errorText([&] { Updater::unhex(text, 3); }), "Malformed signed hex value.");
    }
}

TEST(InvalidTest, ShowsItsDescriptionOrTheGenericWording) {
    EXPECT_EQ(Updater::Invalid("Update envelope size.").text(), "Update envelope size.");
    EXPECT_EQ(Updater::Invalid(std::nullopt).text(),
              "The operation couldn\u2019t be completed. (ProductionGameUpdater.Invalid error 1.)");
}

TEST(LauncherErrorTest, ShowsItsDescriptionOrTheGenericWording) {
    EXPECT_EQ(LauncherError("Preparation cancelled", 1, std::nullopt).text(),
              "The operation couldn\u2019t be completed. (Preparation cancelled error 1.)");
    const LauncherError failed("Vesperine exited with code 1.", 1, "Vesperine exited with code 1.");
    EXPECT_EQ(failed.text(), "Vesperine exited with code 1.");
    EXPECT_STREQ(failed.what(), "Vesperine exited with code 1.");
    EXPECT_EQ(failed.code(), 1);
}

}  // namespace
}  // namespace velmora::test
