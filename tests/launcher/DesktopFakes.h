/*
 * Stands in for the desktop in launcher tests: a test sets public fields to choose the answers,
 * then reads back what was asked. Actions such as hiding, closing, revealing, yielding, reopening
 * and notifying append one text line each to a single journal, so a test can compare their order
 * across objects. FakeWorkspace owns that journal; the applications it adds hold a reference to
 * it, and the event and notification fakes take one in their constructors. The journal's owner
 * must therefore outlive them. The std::function hooks let a test change state in the middle of a
 * call.
 */
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/HostFacts.h"
#include "platform/Mounts.h"
#include "platform/Notifications.h"
#include "platform/WindowList.h"
#include "platform/Workspace.h"

namespace velmora::test {

struct FakeHostFacts : HostFacts {
    std::int32_t arm = 1;
    SystemVersion version{26, 4, 0};
    std::int32_t arm64() const override { return arm; }
    SystemVersion systemVersion() const override { return version; }
    bool locales = true;
    bool hasLocale(const std::string&) const override { return locales; }
};

struct FakeMounts : Mounts {
    std::optional<MountFacts> answer;
    std::optional<MountFacts> query(const std::filesystem::path&) override { return answer; }
};

// Records what was asked of it in the desktop's shared journal.
struct FakeApplication : RunningApplication {
    FakeApplication(pid_t pid, std::filesystem::path executable, std::vector<std::string>& journal)
        : pid(pid), exe(std::move(executable)), journal(journal) {}
    pid_t pid;
    // Set to nullopt to play a process whose executable can't be told.
    std::optional<std::filesystem::path> exe;
    bool terminated = false;
    std::vector<std::string>& journal;
    // How many windows a close request reaches, and what the game does when asked.
    int windows = 0;
    std::function<void()> whenAskedToClose;

    pid_t processIdentifier() const override { return pid; }
    bool isTerminated() const override { return terminated; }
    std::optional<std::filesystem::path> executable() const override { return exe; }
    void hide() override { journal.push_back("hide " + std::to_string(pid)); }
    void unhide() override { journal.push_back("unhide " + std::to_string(pid)); }
    void activateAllWindows() override { journal.push_back("activate " + std::to_string(pid)); }
    int closeWindows() override {
        // The line is written before the hook runs, so whatever the hook journals comes after the
        // request. With no windows the hook is skipped and 0 is returned. The count is read after
        // the hook, which may change it.
        journal.push_back("close " + std::to_string(pid));
        if (windows > 0 && whenAskedToClose) whenAskedToClose();
        return windows;
    }
};

struct FakeWorkspace : Workspace {
    std::vector<std::string> journal;
    std::map<std::string, std::vector<std::shared_ptr<RunningApplication>>> byIdentifier;
    std::map<pid_t, std::shared_ptr<FakeApplication>> byProcess;
    // Runs while the earlier-application check asks, between two resolutions of the state folder.
    std::function<void()> onRunningApplications;

    // Registers the application by pid only; a test that needs it found by identifier must also
    // put it in byIdentifier. Adding the same pid again replaces the map entry.
    std::shared_ptr<FakeApplication> add(pid_t pid, std::filesystem::path executable) {
        auto application = std::make_shared<FakeApplication>(pid, std::move(executable), journal);
        byProcess[pid] = application;
        return application;
    }
    std::vector<std::shared_ptr<RunningApplication>> runningApplications(
        const std::string& identifier) override {
        // The hook runs before the lookup, so changes it makes to byIdentifier show in this same
        // answer.
        if (onRunningApplications) onRunningApplications();
        return byIdentifier[identifier];
    }
    std::shared_ptr<RunningApplication> application(pid_t pid) override {
        auto found = byProcess.find(pid);
        return found == byProcess.end() ? nullptr : found->second;
    }
    // Whether something shows the file revealed.
    bool revealShows = true;
    void reveal(const std::filesystem::path& file, std::function<void(bool)> answered) override {
        journal.push_back("reveal " + file.string());
        // Answers before reveal returns, so tests need no event loop to see the outcome.
        answered(revealShows);
    }
    bool openURL(const std::string& url) override {
        journal.push_back("open " + url);
        return true;
    }
    void yieldActivation(RunningApplication& to) override {
        journal.push_back("yield " + std::to_string(to.processIdentifier()));
    }
};

struct FakeWindowList : WindowList {
    // Starts as a list with no windows in it, which differs from nullopt, where there is no list
    // at all.
    std::optional<std::vector<WindowInfo>> windows = std::vector<WindowInfo>{};
    int queries = 0;
    std::optional<std::vector<WindowInfo>> onScreen() override {
        ++queries;
        return windows;
    }
};

struct FakeAppEvents : AppEvents {
    std::vector<std::string>& journal;
    bool fails = false;
    // Runs while the request is being sent, as a nested activation would.
    std::function<void()> whileSending;
    explicit FakeAppEvents(std::vector<std::string>& journal) : journal(journal) {}
    void sendReopen(pid_t pid, double timeout) override {
        // The hook comes first and may still set fails. A failing send throws before the journal
        // line, so only sent requests are recorded.
        if (whileSending) whileSending();
        if (fails) throw PlatformError("The reopen request could not be sent.");
        // std::to_string writes six decimals, so a timeout of 2 reads "timeout 2.000000".
        journal.push_back("reopen " + std::to_string(pid) + " timeout " + std::to_string(timeout));
    }
};

// Records each notification in the desktop's shared journal.
struct FakeNotifications : Notifications {
    std::vector<std::string>& journal;
    explicit FakeNotifications(std::vector<std::string>& journal) : journal(journal) {}
    void notify(const std::string& summary, const std::string& body) override {
        journal.push_back("notify " + summary + ": " + body);
    }
};

}  // namespace velmora::test
