// The update journal: where its files live, the intent record's JSON form, and its removal.
#include "updater/Journal.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "files/RemoveTree.h"
#include "files/SafeFiles.h"
#include "updater/Document.h"
#include "updater/StrictJson.h"

namespace velmora {

namespace {

using Json = nlohmann::json;

// Being noreturn, this lets callers use a value straight after their check for it.
[[noreturn]] void malformedIntent(const std::string& member) {
    throw JsonError("The update intent\u2019s \u201c" + member +
                    "\u201d member is missing or not of the expected kind.");
}

// A missing member and null both mean absent.
const Json* member(const Json& object, const std::string& name) {
    // The pointer refers into `object` and is valid only while that object lives unchanged.
    auto found = object.find(name);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

// Absence is an accepted answer here, but a member of another kind, such as a number, is an error
// and not treated as absent.
std::optional<std::string> optionalText(const Json& object, const std::string& name) {
    const Json* value = member(object, name);
    if (!value) return std::nullopt;
    if (!value->is_string()) malformedIntent(name);
    return value->get<std::string>();
}

std::string requiredText(const Json& object, const std::string& name) {
    auto text = optionalText(object, name);
    if (!text) malformedIntent(name);
    return *text;
}

UpdateChange decodeChange(const Json& object) {
    if (!object.is_object()) malformedIntent("changes");
    auto mode = wholeNumber(member(object, "mode"), 0, 65535);
    if (!mode) malformedIntent("mode");
    return {.path = requiredText(object, "path"),
            .oldSHA = optionalText(object, "oldSHA"),
            .newSHA = optionalText(object, "newSHA"),
            .mode = static_cast<std::uint16_t>(*mode)};
}

}  // namespace

std::optional<Folder> Journal::open() const {
    const Place place(root_, std::string(folderName));
    if (!isFolder(place)) return std::nullopt;
    return place.openAsFolder();
}

Folder Journal::create() const {
    const Place place(root_, std::string(folderName));
    ensureFolder(place);
    return place.openAsFolder();
}

std::string Journal::area(std::string_view prefix, std::size_t index) {
    return std::string(prefix) + std::to_string(index);
}

void Journal::discard() const {
    const Place journal(root_, std::string(folderName));
    // The intent goes first, durably: removals inside the folder that are not yet synced may reach
    // the disk in any order, and an intent that outlives its signed envelope would stop every
    // later start with "Interrupted update has no signed intent.".
    if (const auto folder = open()) unlinkFile(Place(*folder, std::string(intentName)));
    removeTree(journal);
    syncFolder(root_);
}

Bytes encodeIntent(const UpdateIntent& intent) {
    Json changes = Json::array();
    for (const auto& change : intent.changes) {
        Json object{{"path", change.path}, {"mode", change.mode}};
        if (change.oldSHA) object["oldSHA"] = *change.oldSHA;
        if (change.newSHA) object["newSHA"] = *change.newSHA;
        changes.push_back(std::move(object));
    }
    Json object{{"changes", std::move(changes)}};
    if (intent.repair) {
        object["repair"] = true;
    } else {
        object["incomingEnvelopeSHA"] = intent.incomingEnvelopeSHA;
    }
    if (intent.priorEnvelopeSHA) object["priorEnvelopeSHA"] = *intent.priorEnvelopeSHA;
    return toBytes(object.dump());
}

UpdateIntent decodeIntent(const Bytes& data) {
    const Json object = readStrictJson(data);
    if (!object.is_object()) throw JsonError("The update intent is not a JSON object.");
    const Json* changes = member(object, "changes");
    if (!changes || !changes->is_array()) malformedIntent("changes");
    // A launcher that knows nothing of repairs finds no incoming envelope named, and refuses
    // the journal rather than undo a repair.
    const Json* repair = member(object, "repair");
    if (repair && !repair->is_boolean()) malformedIntent("repair");
    const bool repairs = repair && repair->get<bool>();
    UpdateIntent intent{.priorEnvelopeSHA = optionalText(object, "priorEnvelopeSHA"),
                        .incomingEnvelopeSHA =
                            repairs ? std::string() : requiredText(object, "incomingEnvelopeSHA"),
                        .changes = {},
                        .repair = repairs};
    for (const auto& change : *changes) intent.changes.push_back(decodeChange(change));
    return intent;
}

}  // namespace velmora
