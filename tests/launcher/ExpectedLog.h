/*
 * Builds expected log text in stages that extend each other: signature covers the opening and the
 * codesign run, ready adds the update stage, and gameBegins adds the game's start. gameEnds is
 * separate, to be appended with the outcome a test expects. Process ids and elapsed times appear
 * as the letters P and T, so the text is the same for every run.
 */
#pragma once

#include <string>

#include "tests/launcher/LauncherFixture.h"

// The launch log's lines as a launch over the fixture's installation writes them, as
// LauncherFixture::log() shows them.
namespace velmora::test {

inline const std::string opened = sessionLine();
inline const std::string verifying = "Verifying the installed Wine compatibility runtime\u2026\n";
inline const std::string updating = "Checking game integrity and signed updates\u2026\n";
// Has no newline at its end, unlike the two texts above; gameStarts adds it.
inline const std::string starting =
    "Starting Vesperine\u2026\nKeep this window open. The game can take a few minutes to appear.";
inline const std::string cancelledText =
    "The operation couldn\u2019t be completed. (Preparation cancelled error 1.)";

inline std::string failedLine(const std::string& text) {
    return "launcher_r2 launcher failed: " + text + "\n";
}

// The outcome appears twice, in the stage's end line and in codesign's own: signature(1) ends with
// "codesign status=1 reason=exit".
inline std::string signature(int status) {
    const std::string outcome = "status=" + std::to_string(status) + " reason=exit";
    return opened + verifying +
           "launcher_r2 begin stage=runtime-signature executable=codesign limit_s=300\n"
           "launcher_r2 started stage=runtime-signature pid=P\n"
           "launcher_r2 end stage=runtime-signature pid=P elapsed_s=T " +
           outcome +
           "\n"
           "codesign " +
           outcome + "\n";
}

// Builds on status 0, as the update stage follows only a successful signature check here.
inline std::string ready(int version) {
    return signature(0) + updating +
           "launcher_r2 production_update_ready version=" + std::to_string(version) + "\n";
}

// The starting text and the game's start, after the update stage.
inline std::string gameStarts(const std::string& startingText = starting) {
    return startingText + "\n" +
           "launcher_r2 begin stage=game executable=wine limit_s=604800\n"
           "launcher_r2 started stage=game pid=P\n";
}

inline std::string gameBegins(const std::string& startingText = starting) {
    return ready(0) + gameStarts(startingText);
}

inline std::string gameEnds(int status, const std::string& reason) {
    const std::string outcome = "status=" + std::to_string(status) + " reason=" + reason;
    return "launcher_r2 end stage=game pid=P elapsed_s=T " + outcome + "\nwine " + outcome + "\n";
}

}  // namespace velmora::test
