#pragma once

#include "control/StatusTone.h"

#include <QColor>
#include <QFont>
#include <QIcon>

class QWidget;

// Colours, fonts and measures of the window.
namespace look {

inline const QColor Black{0, 0, 0};
inline const QColor White{255, 255, 255};

inline const QColor ColorWait{255, 255, 192};
inline const QColor ColorFault{255, 128, 128};
inline const QColor ColorData{192, 255, 192};
inline const QColor ColorFound{0, 192, 0};

// The weight as it is read, and the sign of a load in motion.
inline const QColor LiveWeight{0, 255, 0};
inline const QColor InMotion{255, 192, 0};

// The plots' paper, ink, grid and margin (the trend, the calibration's loads).
inline const QColor PlotPaper{255, 255, 255};
inline const QColor PlotInk{40, 40, 40};
inline const QColor PlotGrid{225, 225, 225};
constexpr int PlotPad = 8;

QColor statusColor(control::StatusTone tone);

// Places and sizes are designed in twips; 15 twips make a pixel at 96 DPI and
// Qt scales device-independent pixels on denser screens.
constexpr int px(int twips)
{
    return (twips + 7) / 15;
}
void place(QWidget *widget, int x, int y, int width, int height);

enum class Face { SansSerif, Arial };
QFont font(Face face, double pointSize, bool bold = false);

// Background and text colour through the palette, so the status line can
// change colour cheaply on every received line. Disabled, the text fades.
void paint(QWidget *widget, const QColor &background, const QColor &text = QColor());
// The text colour alone; the background stays as it is.
inline void setTextColor(QWidget *widget, const QColor &color)
{
    paint(widget, QColor(), color);
}

QIcon appIcon();

} // namespace look
