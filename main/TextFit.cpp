/*
 * Builds the failure report and shortens it for a frame. The full text is measured first and
 * returned unchanged if it fits; otherwise overlong words of the message and the log path are
 * elided by pixel width, while the heading and note stay whole.
 */
#include "main/TextFit.h"

#include <QRegularExpression>
#include <QStringList>
#include <climits>

namespace velmora {

namespace {

const QString heading = QStringLiteral("Velmora could not start.\n");
const QString logPrefix = QStringLiteral("\nLog: ");

// The line break belongs to the note, so an empty note adds no blank line.
QString noteLine(const QString& note) {
    return note.isEmpty() ? QString() : QStringLiteral("\n") + note;
}

const QRegularExpression& word() {
    static const QRegularExpression pattern(QStringLiteral("\\S+"));
    return pattern;
}

QString elideLongWords(const QFontMetrics& metrics, int width, const QString& text) {
    QString result = text;
    // Right to left, so that the offsets of the words still to come stay valid.
    QList<QRegularExpressionMatch> words;
    for (auto match = word().globalMatch(text); match.hasNext();) words.prepend(match.next());
    for (const QRegularExpressionMatch& match : words) {
        if (metrics.horizontalAdvance(match.captured()) <= width) continue;
        result.replace(match.capturedStart(), match.capturedLength(),
                       metrics.elidedText(match.captured(), Qt::ElideMiddle, width));
    }
    return result;
}

}  // namespace

bool fitsFrame(const QFontMetrics& metrics, const QSize& frame, const QString& text) {
    // The metrics break a word that is wider than the frame; a label does not.
    for (auto match = word().globalMatch(text); match.hasNext();) {
        if (metrics.horizontalAdvance(match.next().captured()) > frame.width()) return false;
    }
    // The height is practically unlimited, so the rectangle reports what the wrapped text needs;
    // the frame's height is compared afterwards.
    const QRect needed =
        metrics.boundingRect(QRect(0, 0, frame.width(), INT_MAX / 2),
                             Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    return needed.width() <= frame.width() && needed.height() <= frame.height();
}

QString reportText(const QString& message, const QString& logPath, const QString& note) {
    return heading + message + (logPath.isEmpty() ? QString() : logPrefix + logPath) +
           noteLine(note);
}

QString fittedReport(const QFontMetrics& metrics, const QSize& frame, const QString& message,
                     const QString& logPath, const QString& note) {
    const QString whole = reportText(message, logPath, note);
    if (fitsFrame(metrics, frame, whole)) return whole;
    QString fitted = heading + elideLongWords(metrics, frame.width(), message);
    if (!logPath.isEmpty()) {
        // The prefix starts with a line break, which mid(1) drops before measuring. In a frame 500
        // wide, with a label 30 wide, the path gets 470.
        const int room = frame.width() - metrics.horizontalAdvance(logPrefix.mid(1));
        fitted += logPrefix + metrics.elidedText(logPath, Qt::ElideMiddle, room);
    }
    // Only widths were reduced, and the result is not measured again: many short lines can still
    // be taller than the frame.
    return fitted + noteLine(note);
}

}  // namespace velmora
