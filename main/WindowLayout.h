#pragma once

#include <QRect>
#include <QSize>

// The window's frames in Qt's top-left coordinates. They are laid out from the bottom left of the
// 190-point-high content area: y here is 190 - bottom - height.
namespace velmora::layout {

inline constexpr QSize content{560, 190};

constexpr QRect fromBottomLeft(int x, int y, int width, int height) {
    return QRect(x, content.height() - y - height, width, height);
}

inline constexpr QRect label = fromBottomLeft(72, 50, 460, 110);
inline constexpr QRect reportLabel = fromBottomLeft(28, 48, 504, 118);
inline constexpr QRect progress = fromBottomLeft(28, 107, 30, 30);
inline constexpr QRect showLogButton = fromBottomLeft(28, 14, 142, 26);
inline constexpr QRect installationHelpButton = fromBottomLeft(178, 14, 146, 26);
// During downloads: the bar just under the status text's first line, beside the spinner, and the
// line of bytes, rate and time left under the bar. The status text keeps the room above the bar.
inline constexpr QRect downloadBar = fromBottomLeft(72, 114, 460, 14);
inline constexpr QRect downloadText = fromBottomLeft(72, 90, 460, 20);
inline constexpr QSize statusAboveDownloadBar{label.width(), downloadBar.top() - label.top()};
inline constexpr int downloadTextPixels = 13;
inline constexpr int helpButtonBesideLog = 178;
inline constexpr int helpButtonAlone = 28;
// The report's offer of a repair, after the help button wherever that sits.
inline constexpr QRect repairButton = fromBottomLeft(332, 14, 154, 26);
inline constexpr int repairButtonGap = 8;

}  // namespace velmora::layout
