#pragma once

#include <QFontMetrics>
#include <QSize>
#include <QString>

namespace velmora {

// Whether `text`, wrapped at word boundaries as the window's labels wrap it, fits in `frame`.
bool fitsFrame(const QFontMetrics& metrics, const QSize& frame, const QString& text);

// The report's text: the heading and the message, then "Log: " and the path when there is one,
// then the note on a line of its own when there is one.
QString reportText(const QString& message, const QString& logPath, const QString& note = {});

// The report's text as it fits `frame`. When the whole does not fit, the path is elided in its
// middle onto one line, and any word of the message wider than the frame likewise, so the file's
// name and the message's ends stay visible.
QString fittedReport(const QFontMetrics& metrics, const QSize& frame, const QString& message,
                     const QString& logPath, const QString& note = {});

}  // namespace velmora
