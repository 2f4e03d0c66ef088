#include "platform/linux/LinuxWorkspace.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDesktopServices>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include "platform/linux/LinuxRunningApplication.h"

namespace velmora {

namespace {

// A file manager started on demand by the bus needs a moment before it answers.
constexpr int kFileManagerTimeoutMs = 5000;

// An opener that has not ended by then is taken to show the file itself.
constexpr int kViewerGraceMs = 3000;

QUrl fileUrl(const std::filesystem::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

// Runs `opener` on the file and tells `answered` once whether it showed it. The opener is left to
// run: it may be the viewer's parent for as long as the viewer is open.
void openInViewer(const std::string& opener, const std::filesystem::path& file,
                  std::function<void(bool)> answered) {
    auto pending = std::make_shared<std::function<void(bool)>>(std::move(answered));
    auto tell = [pending](bool shown) {
        if (auto answer = std::exchange(*pending, nullptr)) answer(shown);
    };
    auto* process = new QProcess;
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::errorOccurred,
                     [process, tell](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart) return;
                         tell(false);
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::finished,
                     [process, tell](int code, QProcess::ExitStatus status) {
                         tell(status == QProcess::NormalExit && code == 0);
                         process->deleteLater();
                     });
    QTimer::singleShot(kViewerGraceMs, process, [tell] { tell(true); });
    process->start(QString::fromStdString(opener), {QString::fromStdString(file.string())});
}

}  // namespace

LinuxWorkspace::LinuxWorkspace(std::shared_ptr<X11Display> display,
                               std::optional<std::string> sessionBusAddress, std::string fileOpener)
    : windows_(std::make_shared<X11Windows>(std::move(display))),
      bus_(std::move(sessionBusAddress)),
      fileOpener_(std::move(fileOpener)) {}

std::vector<std::shared_ptr<RunningApplication>> LinuxWorkspace::runningApplications(
    const std::string& bundleIdentifier) {
    std::optional<QDBusConnection> connection = bus_.connection();
    if (!connection) return {};
    // An unowned or malformed name is an error reply: no application has that identifier.
    QDBusReply<uint> owner =
        connection->interface()->servicePid(QString::fromStdString(bundleIdentifier));
    if (!owner.isValid()) return {};
    std::shared_ptr<RunningApplication> found = application(static_cast<pid_t>(owner.value()));
    if (!found) return {};
    return {found};
}

std::shared_ptr<RunningApplication> LinuxWorkspace::application(pid_t pid) {
    std::optional<ProcessStatus> status = processStatus(pid);
    if (!status || status->ended()) return nullptr;
    return std::make_shared<LinuxRunningApplication>(pid, *status, windows_);
}

void LinuxWorkspace::reveal(const std::filesystem::path& file, std::function<void(bool)> answered) {
    std::optional<QDBusConnection> connection = bus_.connection();
    if (!connection) {
        openInViewer(fileOpener_, file, std::move(answered));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{fileUrl(file).toString()} << QString();
    // Answered on the calling thread's event loop: the window goes on while the bus starts a
    // file manager, or while one that hangs runs out its time.
    auto* pending = new QDBusPendingCallWatcher(connection->asyncCall(call, kFileManagerTimeoutMs));
    QObject::connect(pending, &QDBusPendingCallWatcher::finished,
                     [opener = fileOpener_, file,
                      answered = std::move(answered)](QDBusPendingCallWatcher* reply) {
                         if (reply->isError()) {
                             openInViewer(opener, file, answered);
                         } else {
                             answered(true);
                         }
                         reply->deleteLater();
                     });
}

bool LinuxWorkspace::openURL(const std::string& url) {
    QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid()) return false;
    return QDesktopServices::openUrl(parsed);
}

void LinuxWorkspace::yieldActivation(RunningApplication&) {
    // X11 has no cooperative hand-over of activation. Nothing needs handing over either: the
    // activation requests that follow are sent the way a pager sends them, and window managers
    // grant those whichever application holds the focus.
}

}  // namespace velmora
