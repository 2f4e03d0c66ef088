#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/Signing.h"
#include "updater/ProductionGameUpdater.h"

namespace velmora::test {

// A P-256 key made for one test run; no key is ever committed.
struct TestKey {
    TestKey();
    signing::PrivateKey key;
    std::string hex;
};

// An update document with the fixed channel members and the given version, files and removals.
nlohmann::json updateDocument(std::int64_t version,
                              const std::vector<ProductionGameUpdater::Row>& files = {},
                              const std::vector<std::string>& remove = {});

Bytes signedEnvelope(const TestKey& key, std::string_view document);

// An envelope that the updater refuses, and the exact message it must give.
struct EnvelopeRefusal {
    std::string name;
    Bytes envelope;
    std::string message;
};
std::vector<EnvelopeRefusal> envelopeRefusals(const TestKey& key);

}  // namespace velmora::test
