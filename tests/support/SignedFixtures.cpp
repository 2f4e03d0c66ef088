/*
 * Makes signed update documents, and a table of envelopes the updater must refuse, each with its
 * message. `envelopeRefusals` starts from a correctly signed document of version 2 and spoils one
 * thing per row, so that the expected message can only come from that one defect. The rows run
 * from the size of the envelope through its JSON and its members to the payload and the signature.
 */
#include "tests/support/SignedFixtures.h"

#include "updater/Base64.h"

namespace velmora::test {

namespace {

// The apostrophes are the typographic U+2019, not ASCII, and the message must match exactly.
const std::string jsonError =
    "The data couldn\u2019t be read because it isn\u2019t in the correct format.";

std::string validDocument() {
    return updateDocument(2).dump();
}

Bytes envelopeText(std::string_view text) {
    return toBytes(text);
}

}  // namespace

// `hex` is computed from `key`, which works because `key` is declared first in the struct.
TestKey::TestKey() : key(signing::generateKey()), hex(signing::publicKeyHex(key)) {}

nlohmann::json updateDocument(std::int64_t version,
                              const std::vector<ProductionGameUpdater::Row>& files,
                              const std::vector<std::string>& remove) {
    // Starting from an explicit array makes "files" an empty list, not null, when there are no
    // rows.
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& row : files) {
        rows.push_back({{"path", row.path}, {"bytes", row.bytes}, {"sha256", row.sha256}});
    }
    return {{"schema", "velmora.production-update.v1"},
            {"channel", "production-v1"},
            {"platform", "mac"},
            {"baseline", "iron-tide-v41-20261115"},
            {"version", version},
            {"files", rows},
            {"remove", remove}};
}

// The text is signed as it stands, without being parsed, so a test can also sign a malformed
// document.
Bytes signedEnvelope(const TestKey& key, std::string_view document) {
    return signing::envelope(key.key, toBytes(document));
}

std::vector<EnvelopeRefusal> envelopeRefusals(const TestKey& key) {
    const TestKey other;
    const Bytes document = toBytes(validDocument());
    const std::string payload = base64::encode(document);
    // The signature covers the decoded document, not its base64 text. `signatureOverText` below is
    // the same key used on the wrong one of the two.
    const std::string signature = ProductionGameUpdater::hex(signing::sign(key.key, document));
    // Takes the payload text and the signature separately, so a row can spoil one and keep the
    // other valid.
    auto with = [](const std::string& payloadText, const std::string& signatureHex) {
        return signing::envelopeWith(payloadText, signatureHex);
    };
    // The same value with other letter case, which only a reader that insists on lower-case hex
    // refuses.
    std::string upperSignature = signature;
    for (auto& c : upperSignature)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Raw strings do not process escapes, so the two bytes stand in an ordinary literal between
    // them. C3 A9 is valid UTF-8 for é, which shows that the payload must be ASCII and not merely
    // well-formed text.
    const Bytes accented = toBytes(R"({"note":"caf)"
                                   "\xc3\xa9"
                                   R"("})");
    // 0x80 is the lowest byte above ASCII, so this row catches a limit that is off by one.
    const Bytes lowestEightBit = toBytes(R"({"note":")"
                                         "\x80"
                                         R"("})");
    // This payload gets a genuine signature in its row, which leaves its length as the reason for
    // the refusal.
    const Bytes oversized(ProductionGameUpdater::payloadLimit + 1, 'a');
    // "Zm9v" is "foo"; "Zm8=" is "fo"; "Zm9=" stands for "fo" with non-zero unused bits.
    const std::string validSignatureOfOther =
        ProductionGameUpdater::hex(signing::sign(other.key, document));
    const std::string signatureOverText =
        ProductionGameUpdater::hex(signing::sign(key.key, toBytes(payload)));

    // A valid envelope padded with spaces. JSON allows trailing white space, so only the size is
    // wrong.
    Bytes large(ProductionGameUpdater::envelopeLimit + 1, ' ');
    const Bytes valid = with(payload, signature);
    std::copy(valid.begin(), valid.end(), large.begin());

    // In "Zm9=", '9' has the base64 value 61, binary 111101. The two bytes of "fo" need only its
    // first four bits, and the last two, 01, should be zero; '8' is 60, binary 111100, and passes.
    // In the last row, 128 zeros have the form of a signature, so it gets past the hex check and
    // fails only at verification.
    return {
        {"empty", {}, "Update envelope size."},
        {"one byte over the limit", large, "Update envelope size."},
        {"not JSON", envelopeText("payload"), jsonError},
        {"a top-level string", envelopeText(R"("payload")"), jsonError},
        {"a byte-order mark", toBytes("\xef\xbb\xbf" + std::string(asText(valid))), jsonError},
        {"a NUL byte after the object", toBytes(std::string(asText(valid)) + std::string(1, '\0')),
         jsonError},
        {"a duplicate key",
         envelopeText(R"({"payload":")" + payload + R"(","payload":")" + payload +
                      R"(","signature":")" + signature + R"("})"),
         jsonError},
        {"a top-level array", envelopeText("[]"), "Unexpected update document fields."},
        {"a third member",
         envelopeText(R"({"comment":"x","payload":")" + payload + R"(","signature":")" + signature +
                      R"("})"),
         "Unexpected update document fields."},
        {"a missing signature", envelopeText(R"({"payload":")" + payload + R"("})"),
         "Unexpected update document fields."},
        {"a misspelt signature member",
         envelopeText(R"({"payload":")" + payload + R"(","signatur":")" + signature + R"("})"),
         "Unexpected update document fields."},
        {"a numeric payload", envelopeText(R"({"payload":5,"signature":")" + signature + R"("})"),
         "Malformed signed update envelope."},
        {"a null payload", envelopeText(R"({"payload":null,"signature":")" + signature + R"("})"),
         "Malformed signed update envelope."},
        {"a numeric signature", envelopeText(R"({"payload":")" + payload + R"(","signature":1})"),
         "Malformed signed update envelope."},
        {"a line break in the base64",
         with(payload.substr(0, 8) + "\n" + payload.substr(8), signature),
         "Malformed signed update envelope."},
        {"missing padding", with("Zm8", signature), "Malformed signed update envelope."},
        {"non-zero trailing bits", with("Zm9=", signature), "Malformed signed update envelope."},
        {"an empty payload", with("", signature), "Malformed signed update envelope."},
        {"a signed payload one byte over 1 MiB",
         with(base64::encode(oversized),
              ProductionGameUpdater::hex(signing::sign(key.key, oversized))),
         "Malformed signed update envelope."},
        {"a payload byte of 0x80 or above",
         with(base64::encode(accented),
              ProductionGameUpdater::hex(signing::sign(key.key, accented))),
         "Malformed signed update envelope."},
        {"a payload byte of exactly 0x80",
         with(base64::encode(lowestEightBit),
              ProductionGameUpdater::hex(signing::sign(key.key, lowestEightBit))),
         "Malformed signed update envelope."},
        {"an upper-case signature", with(payload, upperSignature), "Malformed signed hex value."},
        {"a signature one digit short", with(payload, signature.substr(1)),
         "Malformed signed hex value."},
        {"a signature of another key", with(payload, validSignatureOfOther),
         "Update signature failed."},
        {"a signature over the base64 text", with(payload, signatureOverText),
         "Update signature failed."},
        {"a signature of zeros", with(payload, std::string(128, '0')), "Update signature failed."},
    };
}

}  // namespace velmora::test
