#pragma once

#include <QMargins>
#include <QSize>

// The window's measures, in Qt's device-independent pixels. At its natural size, where the screen
// has room, the window is 560 × 190 with the status text at x 72 beside the spinner, the report's
// text at x 28 and its buttons in a row 14 above the bottom edge; a smaller screen gets a narrower
// window whose text wraps onto more lines and whose buttons take more rows.
namespace velmora::layout {

inline constexpr QSize content{560, 190};
inline constexpr QMargins margins{28, 24, 28, 14};
inline constexpr int spinnerSide = 30;
// Between the spinner and the status text.
inline constexpr int spinnerGap = 14;
// Between the text and the buttons, and between two buttons or two rows of them.
inline constexpr int spacing = 8;
inline constexpr int buttonHeight = 26;
// Added on each side of a button's text where it has no natural width.
inline constexpr int buttonPadding = 10;
// The report's two buttons at their natural widths; others take what their text needs.
inline constexpr int showLogButtonWidth = 142;
inline constexpr int installationHelpButtonWidth = 146;
// During downloads: the bar under the status text and the line of bytes, rate and time left.
inline constexpr int downloadBarHeight = 14;
inline constexpr int downloadTextHeight = 20;
inline constexpr int statusPixels = 14;
inline constexpr int downloadTextPixels = 13;

}  // namespace velmora::layout
