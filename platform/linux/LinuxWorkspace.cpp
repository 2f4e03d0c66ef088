#include "platform/linux/LinuxWorkspace.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

#include "platform/linux/LinuxRunningApplication.h"

namespace velmora {

namespace {

// A file manager started on demand by the bus needs a moment before it answers.
constexpr int kFileManagerTimeoutMs = 5000;

QUrl fileUrl(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

}  // namespace

LinuxWorkspace::LinuxWorkspace(std::shared_ptr<X11Display> display, std::optional<std::string> sessionBusAddress)
    : windows_(std::make_shared<X11Windows>(std::move(display))), bus_(std::move(sessionBusAddress)) {}

std::vector<std::shared_ptr<RunningApplication>> LinuxWorkspace::runningApplications(
    const std::string& bundleIdentifier) {
    std::optional<QDBusConnection> connection = bus_.connection();
    if (!connection) return {};
    // An unowned or malformed name is an error reply: no application has that identifier.
    QDBusReply<uint> owner = connection->interface()->servicePid(QString::fromStdString(bundleIdentifier));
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

void LinuxWorkspace::reveal(const std::filesystem::path& file) {
    const QUrl folder = fileUrl(file.parent_path());
    std::optional<QDBusConnection> connection = bus_.connection();
    if (!connection) {
        QDesktopServices::openUrl(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{fileUrl(file).toString()} << QString();
    // Answered on the calling thread's event loop: the window goes on while the bus starts a
    // file manager, or while one that hangs runs out its time.
    auto* pending = new QDBusPendingCallWatcher(connection->asyncCall(call, kFileManagerTimeoutMs));
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher* answered) {
        if (answered->isError()) QDesktopServices::openUrl(folder);
        answered->deleteLater();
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
