#pragma once

#include <QFontMetrics>
#include <QSize>
#include <QString>

namespace velmora {

// Whether `text`, wrapped at word boundaries as the window's labels wrap it, fits in `frame`.
bool fitsFrame(const QFontMetrics& metrics, const QSize& frame, const QString& text);

// The report's text: the heading and the message, then "Log: " and the path when there is one.
// When that does not fit the frame, the path is elided in its middle onto one line, and any word
// of the message wider than the frame likewise, so the file's name and the message's ends stay
// visible.
QString fittedReport(const QFontMetrics& metrics, const QSize& frame, const QString& message,
                     const QString& logPath);

}  // namespace velmora
