/*
 * Tests LinuxWorkspace against real child processes, session buses of the tests' own and shell
 * scripts that play the file opener. Processes are looked up by pid or by the bus name they own,
 * files are revealed, and URLs are opened. A reveal answers later through a callback, so those
 * tests run the main thread's events until the answer is there. The fake file manager and the fake
 * opener each record what reached them, which tells which way a file was shown. One
 * QGuiApplication, made before the first test, serves them all.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <functional>
#include <future>

#include "platform/linux/LinuxWorkspace.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/desktop/Eventually.h"
#include "tests/support/desktop/PrivateSessionBus.h"

namespace velmora {
namespace {

// QDesktopServices and the session bus want an application object; the offscreen platform needs no
// display.
class QtApplication : public ::testing::Environment {
  public:
    void SetUp() override {
        // Qt reads the platform's name while the application object is built, so it must be set
        // first.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        application_ = std::make_unique<QGuiApplication>(argc_, argv_);
    }
    // Ends the application while main still runs, rather than when static objects are destroyed.
    void TearDown() override { application_.reset(); }

  private:
    // QGuiApplication keeps a reference to argc and the argv pointer, so both must outlive it.
    // Members are destroyed in reverse order, so they stay declared before application_.
    int argc_ = 1;
    char name_[20] = "velmora-gui-tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QGuiApplication> application_;
};
// The registration runs as a static initializer, before main. GoogleTest owns the environment and
// deletes it; the variable exists only to have the call made.
[[maybe_unused]] ::testing::Environment* const qtApplication =
    ::testing::AddGlobalTestEnvironment(new QtApplication);

// Collects the URLs that QDesktopServices hands to the handler of a scheme.
class OpenedUrls : public QObject {
    Q_OBJECT
  public:
    // Qt calls the handler by the slot's name, so "open" must match the slot below and the class
    // needs Q_OBJECT. That in turn is why the .moc file is included at the end.
    explicit OpenedUrls(const QString& scheme) : scheme_(scheme) {
        QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // The handler table belongs to the whole process; without this the scheme would stay claimed
    // after the test.
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(scheme_); }
    std::vector<std::string> urls;

  public slots:
    void open(const QUrl& url) { urls.push_back(url.toString().toStdString()); }

  private:
    QString scheme_;
};

// A file manager on the bus that records its ShowItems calls; it answers from a thread of its
// own, since the workspace waits for the answer on the main thread.
class FakeFileManager : public QDBusVirtualObject {
  public:
    // The connection's name is known process-wide and the destructor closes it by that name, so
    // only one of these may live at a time.
    explicit FakeFileManager(const std::string& busAddress)
        : connection_(QDBusConnection::connectToBus(QString::fromStdString(busAddress),
                                                    "fake-file-manager")) {
        thread_.start();
        // Calls are delivered in the thread the object lives in, so it moves before it is
        // registered. Left on the main thread, it could not answer a caller that blocks there.
        moveToThread(&thread_);
        // The object comes before the service name, so whoever sees the name finds something to
        // call.
        connection_.registerVirtualObject("/org/freedesktop/FileManager1", this);
        connection_.registerService("org.freedesktop.FileManager1");
    }
    ~FakeFileManager() override {
        connection_.unregisterService("org.freedesktop.FileManager1");
        connection_.unregisterObject("/org/freedesktop/FileManager1");
        QDBusConnection::disconnectFromBus("fake-file-manager");
        thread_.quit();
        // A QThread must not be destroyed while it runs. A call still held in handleMessage keeps
        // the thread from quitting, so a test that holds answers must call fail() before this.
        thread_.wait();
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // False leaves the message unhandled, and Qt answers the caller with an error itself.
        if (message.interface() != "org.freedesktop.FileManager1" ||
            message.member() != "ShowItems")
            return false;
        {
            // The call is recorded before any waiting, so a test can see it while its answer is
            // held. The lock ends with this block; kept through the wait, it would block calls()
            // too.
            QMutexLocker lock(&mutex_);
            calls_.push_back(message.arguments());
        }
        // Blocks this object's thread only; the main thread goes on.
        if (holding_) answer_.acquire();
        connection.send(holding_ ? message.createErrorReply(QDBusError::Failed, "gave up")
                                 : message.createReply());
        return true;
    }
    // Calls are then answered only once fail() is called, with an error, as a file manager that
    // hangs and then gives up.
    void holdAnswers() { holding_ = true; }
    // One release frees one held call. The semaphore remembers it, so it also works if it comes
    // before the call starts to wait.
    void fail() { answer_.release(); }
    QString introspect(const QString&) const override { return {}; }

    // A copy made under the lock, since the other thread may append meanwhile.
    std::vector<QVariantList> calls() {
        QMutexLocker lock(&mutex_);
        return calls_;
    }

  private:
    QDBusConnection connection_;
    QThread thread_;
    QMutex mutex_;
    std::vector<QVariantList> calls_;
    // Set by the test's thread and read by the file manager's.
    std::atomic<bool> holding_{false};
    QSemaphore answer_;
};

// Runs the main thread's events until `done` holds; answers whether it did within 10 s.
bool processEventsUntil(const std::function<bool()>& done) {
    // Replies and the ends of started programs reach the main thread as events, so each try
    // delivers them before it asks.
    return test::eventually([&] {
        QCoreApplication::processEvents();
        return done();
    });
}

TEST(LinuxWorkspaceApplication, AnswersALiveProcessWithItsExecutableUntilItEnds) {
    LinuxWorkspace workspace(std::make_shared<X11Display>("velmora-no-display"), std::nullopt);
    test::ChildProcess sleeper({"/bin/sleep", "60"});
    std::shared_ptr<RunningApplication> application = workspace.application(sleeper.pid());
    ASSERT_NE(application, nullptr);
    EXPECT_EQ(application->processIdentifier(), sleeper.pid());
    EXPECT_FALSE(application->isTerminated());
    // /bin/sleep may be a symbolic link, while the process is known by the file it resolves to.
    EXPECT_EQ(application->executable(), std::filesystem::canonical("/bin/sleep"));

    sleeper.stop();
    // Asked at once, without polling: the child has to be gone when stop() returns.
    EXPECT_TRUE(application->isTerminated());
    EXPECT_EQ(application->executable(), std::nullopt);
    // The object keeps its pid after the process ended, but a new lookup of that pid finds
    // nothing.
    EXPECT_EQ(workspace.application(application->processIdentifier()), nullptr);
}

// A zombie still has its pid until its parent waits for it, so the pid's existence alone does not
// show that the process runs.
TEST(LinuxWorkspaceApplication, TakesAZombieForTerminatedAndKnowsNoApplicationOfIt) {
    LinuxWorkspace workspace(std::make_shared<X11Display>("velmora-no-display"), std::nullopt);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The child blocks in read until every write end of the pipe is closed, so it must close
        // its own copy first. It leaves through _exit, which skips the exit handlers and static
        // destructors inherited from the test process.
        char go;
        ::close(ready[1]);
        (void)!::read(ready[0], &go, 1);
        ::_exit(0);
    }
    ::close(ready[0]);
    std::shared_ptr<RunningApplication> application = workspace.application(child);
    ASSERT_NE(application, nullptr);
    EXPECT_FALSE(application->isTerminated());

    ::close(ready[1]);  // the child ends and stays a zombie until it is waited for
    // The child ends some time after the pipe closes, hence the polling.
    EXPECT_TRUE(test::eventually([&] { return application->isTerminated(); }));
    EXPECT_EQ(application->executable(), std::nullopt);
    EXPECT_EQ(workspace.application(child), nullptr);
    ::waitpid(child, nullptr, 0);
}

// To kill(), 0 means the caller's process group and -1 every process it may signal, so neither may
// pass for one process.
TEST(LinuxWorkspaceApplication, KnowsNoApplicationOfAnImpossiblePid) {
    LinuxWorkspace workspace(std::make_shared<X11Display>("velmora-no-display"), std::nullopt);
    EXPECT_EQ(workspace.application(0), nullptr);
    EXPECT_EQ(workspace.application(-1), nullptr);
}

TEST(LinuxWorkspaceRunningApplications, AnswersTheOwnerOfTheBusNameOnly) {
    test::PrivateSessionBus bus;
    const QString owned = "org.velmora.test.Owner";
    // The name is owned by a connection of this very process, so the expected owner is getpid().
    QDBusConnection owner =
        QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "name-owner");
    ASSERT_TRUE(owner.registerService(owned));
    LinuxWorkspace workspace(std::make_shared<X11Display>("velmora-no-display"), bus.address());

    auto pidsOf = [&](const std::string& identifier) {
        std::vector<pid_t> pids;
        for (const auto& application : workspace.runningApplications(identifier)) {
            pids.push_back(application->processIdentifier());
        }
        return pids;
    };
    EXPECT_EQ(pidsOf(owned.toStdString()), std::vector<pid_t>{::getpid()});
    // The installation checks ask from the launch sequence's background thread.
    EXPECT_EQ(std::async(std::launch::async, pidsOf, owned.toStdString()).get(),
              std::vector<pid_t>{::getpid()});
    // The first is a well-formed name without an owner; the second, with its spaces, is no valid
    // bus name. Both give an empty list.
    EXPECT_EQ(pidsOf("org.velmora.test.Nobody"), std::vector<pid_t>{});
    EXPECT_EQ(pidsOf("not a bus name"), std::vector<pid_t>{});

    owner.unregisterService(owned);
    // The same workspace is asked again, so an owner remembered from before would show here.
    EXPECT_EQ(pidsOf(owned.toStdString()), std::vector<pid_t>{});
    QDBusConnection::disconnectFromBus("name-owner");
}

TEST(LinuxWorkspaceRunningApplications, AnswersNoneWithoutAReachableBus) {
    for (const std::optional<std::string>& address :
         {std::optional<std::string>{},
          std::optional<std::string>{"unix:path=/nonexistent/velmora-bus"}}) {
        LinuxWorkspace workspace(std::make_shared<X11Display>("velmora-no-display"), address);
        EXPECT_TRUE(workspace.runningApplications("org.velmora.test.Owner").empty());
    }
}

// A stand-in for xdg-open: records the file it was given in `record`, then runs `then`.
class FileOpener {
  public:
    // The script notes its argument before it runs `then`, so a run that fails or is killed is
    // recorded too. With "exit 3" it appends the path to the record and ends with status 3.
    explicit FileOpener(const std::string& then = "exit 0") {
        test::writeFile(
            path(), "#!/bin/sh\necho \"$1\" >> '" + record().string() + "'\n" + then + "\n", 0755);
    }
    std::string path() const { return (folder_ / "xdg-open").string(); }
    std::filesystem::path record() const { return folder_ / "opened"; }
    // The files it was asked to open, one a line.
    std::string opened() const {
        // No record means the opener never ran.
        return std::filesystem::exists(record()) ? test::readFile(record()) : "";
    }

  private:
    test::TempDir folder_;
};

// What reveal answered, once it has.
struct Answer {
    std::optional<bool> shown;
    // The callback holds a pointer to this Answer, which must stay in place until the answer has
    // come. A second call fails the test.
    std::function<void(bool)> callback() {
        return [this](bool value) {
            EXPECT_FALSE(shown.has_value()) << "answered twice";
            shown = value;
        };
    }
};

TEST(LinuxWorkspaceReveal, AsksTheFileManagerToShowTheFileSelected) {
    test::PrivateSessionBus bus;
    FakeFileManager fileManager(bus.address());
    FileOpener opener;
    test::TempDir folder;
    LinuxWorkspace workspace(std::make_shared<X11Display>("velmora-no-display"), bus.address(),
                             opener.path());

    Answer answer;
    // launch.log is never created: only the path handed on matters.
    workspace.reveal(folder / "launch.log", answer.callback());

    ASSERT_TRUE(processEventsUntil([&] { return answer.shown.has_value(); }));
    EXPECT_EQ(answer.shown, true);
    std::vector<QVariantList> calls = fileManager.calls();
    ASSERT_EQ(calls.size(), 1u);
    // ShowItems takes a list of URIs and then a startup id, which is empty here.
    EXPECT_EQ(calls[0].at(0).toStringList(),
              QStringList{"file://" + QString::fromStdString((folder / "launch.log").string())});
    EXPECT_EQ(calls[0].at(1).toString(), "");
    // The file manager answered, so the opener must not run as well.
    EXPECT_EQ(opener.opened(), "");
}

TEST(LinuxWorkspaceReveal, OpensTheFileItselfWithoutAFileManagerOrABus) {
    test::PrivateSessionBus bus;
    test::TempDir folder;
    for (const std::optional<std::string>& address :
         {std::optional<std::string>{bus.address()}, std::optional<std::string>{}}) {
        // A new opener for each round, so the record holds that round's single line.
        FileOpener opener;
        LinuxWorkspace workspace(std::make_shared<X11Display>("velmora-no-display"), address,
                                 opener.path());
        Answer answer;
        workspace.reveal(folder / "launch.log", answer.callback());
        EXPECT_TRUE(processEventsUntil([&] { return answer.shown.has_value(); }));
        EXPECT_EQ(answer.shown, true);
        EXPECT_EQ(opener.opened(), (folder / "launch.log").string() + "\n");
    }
}

// How the file opener's run turns into the answer: shown when it succeeds or still runs (the
// viewer in its foreground), not shown when it fails or is not there.
struct OpenerCase {
    std::string then;
    bool missing;
    bool shown;
};

void PrintTo(const OpenerCase& row, std::ostream* out) {
    *out << (row.missing ? "no opener" : row.then);
}

class LinuxWorkspaceRevealOpener : public ::testing::TestWithParam<OpenerCase> {};

TEST_P(LinuxWorkspaceRevealOpener, AnswersWhetherTheFileWasShown) {
    const OpenerCase& row = GetParam();
    FileOpener opener(row.then);
    test::TempDir folder;
    // The folder is empty, so the path names a program that cannot be started.
    const std::string program = row.missing ? (folder / "no-such-opener").string() : opener.path();
    LinuxWorkspace workspace(std::make_shared<X11Display>("velmora-no-display"), std::nullopt,
                             program);
    Answer answer;
    workspace.reveal(folder / "launch.log", answer.callback());
    EXPECT_TRUE(processEventsUntil([&] { return answer.shown.has_value(); }));
    EXPECT_EQ(answer.shown, row.shown) << row.then;
    // Nothing more comes afterwards, when a slow opener ends.
    test::eventually(
        [] {
            // Never true, so the events run for the full 1.5 s; a second answer in that time would
            // fail in Answer's callback.
            QCoreApplication::processEvents();
            return false;
        },
        1.5);
}

// "kill -9 $$" has the script kill itself, so it ends by a signal and not with a status. "sleep 4;
// exit 3" expects true although the script would fail: the answer has to come while it still
// sleeps.
INSTANTIATE_TEST_SUITE_P(Table, LinuxWorkspaceRevealOpener,
                         ::testing::Values(OpenerCase{"exit 0", false, true},
                                           OpenerCase{"exit 3", false, false},
                                           OpenerCase{"kill -9 $$", false, false},
                                           OpenerCase{"exit 0", true, false},
                                           OpenerCase{"sleep 4; exit 3", false, true}));

TEST(LinuxWorkspaceReveal, ReturnsWhileTheFileManagerHasNotAnswered) {
    test::PrivateSessionBus bus;
    FakeFileManager fileManager(bus.address());
    fileManager.holdAnswers();
    FileOpener opener;
    test::TempDir folder;
    LinuxWorkspace workspace(std::make_shared<X11Display>("velmora-no-display"), bus.address(),
                             opener.path());

    // A call that waited for the answer would return only after its time-out, and fall back.
    Answer answer;
    workspace.reveal(folder / "launch.log", answer.callback());
    // Polls without running the main thread's events; the file manager records the call on its own
    // thread.
    EXPECT_TRUE(test::eventually([&] { return !fileManager.calls().empty(); }));
    EXPECT_FALSE(answer.shown.has_value());
    EXPECT_EQ(opener.opened(), "");
    // The error reply sends the workspace to the opener, whose success makes the answer true.
    fileManager.fail();
    EXPECT_TRUE(processEventsUntil([&] { return answer.shown.has_value(); }));
    EXPECT_EQ(answer.shown, true);
    EXPECT_EQ(opener.opened(), (folder / "launch.log").string() + "\n");
    // processEvents alone does not carry out deleteLater() here, so objects waiting for it are
    // deleted now, while the test's locals still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(LinuxWorkspaceOpenURL, HandsAValidUrlOverAndRefusesAnInvalidOne) {
    // With a handler for https set, the URL comes here and no browser is started.
    OpenedUrls opened("https");
    LinuxWorkspace workspace(std::make_shared<X11Display>("velmora-no-display"), std::nullopt);
    EXPECT_TRUE(workspace.openURL("https://help.velmora.test/install.html"));
    // The space makes the host invalid. The list checked next shows that this URL never reached
    // the handler.
    EXPECT_FALSE(workspace.openURL("https://help velmora.test/install.html"));
    EXPECT_EQ(opened.urls, std::vector<std::string>{"https://help.velmora.test/install.html"});
}

}  // namespace
}  // namespace velmora

#include "LinuxWorkspaceTest.moc"
