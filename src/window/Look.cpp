#include "window/Look.h"

#include <QFontInfo>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <optional>

namespace look {

QColor statusColor(control::StatusTone tone)
{
    switch (tone) {
    case control::StatusTone::Wait:
        return ColorWait;
    case control::StatusTone::Fault:
        return ColorFault;
    case control::StatusTone::Data:
        return ColorData;
    case control::StatusTone::Found:
        return ColorFound;
    case control::StatusTone::Keep:
    case control::StatusTone::PollTick:
        break;
    }
    return {};
}

namespace {

// Whether the system draws the face with DejaVu: asked once a face, as each
// answer loads the font at the size asked, and a hidden panel's elements
// need theirs only once they are shown.
bool givesDejaVu(Face face, const QFont &font)
{
    static std::optional<bool> answers[2];
    std::optional<bool> &answer = answers[face == Face::Arial ? 1 : 0];
    if (!answer)
        answer = QFontInfo(font).family().startsWith(QLatin1String("DejaVu"));
    return *answer;
}

// A weighing pan over a green digit display, drawn rather than loaded so the
// program needs no image plugin.
QIcon drawAppIcon()
{
    QIcon icon;
    for (int size : {16, 32, 64, 128}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 64.0, size / 64.0);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 30, 30));
        p.drawRoundedRect(QRectF(4, 24, 56, 36), 6, 6);
        p.setBrush(QColor(0, 255, 0));
        p.drawRect(QRectF(12, 34, 40, 16));
        p.setBrush(QColor(255, 0, 255));
        p.drawRect(QRectF(29, 12, 6, 12));
        p.drawRoundedRect(QRectF(10, 6, 44, 8), 3, 3);
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

void place(QWidget *widget, int x, int y, int width, int height)
{
    widget->setGeometry(px(x), px(y), px(width), px(height));
}

QFont font(Face face, double pointSize, bool bold)
{
    QFont f;
    // The named faces where the system has them, a plain sans-serif elsewhere.
    if (face == Face::Arial)
        f.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                       QStringLiteral("DejaVu Sans")});
    else
        f.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                       QStringLiteral("DejaVu Sans")});
    f.setStyleHint(QFont::SansSerif);
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    // DejaVu Sans runs about a tenth wider than the faces the layout was drawn
    // for; a smaller size keeps the captions inside their elements.
    if (givesDejaVu(face, f))
        f.setPointSizeF(pointSize * 0.88);
    return f;
}

void paint(QWidget *widget, const QColor &background, const QColor &text)
{
    QPalette palette = widget->palette();
    if (background.isValid()) {
        for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
            palette.setColor(role, background);
        widget->setAutoFillBackground(true);
    }
    if (text.isValid()) {
        // Disabled text fades halfway into its background, so an element that
        // ignores the user also looks that way.
        const QColor back = palette.color(QPalette::Active, QPalette::Window);
        const QColor faded((text.red() + back.red()) / 2, (text.green() + back.green()) / 2,
                           (text.blue() + back.blue()) / 2);
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
            palette.setColor(QPalette::Active, role, text);
            palette.setColor(QPalette::Inactive, role, text);
            palette.setColor(QPalette::Disabled, role, faded);
        }
    }
    widget->setPalette(palette);
}

QIcon appIcon()
{
    // Drawn once: the trend window shows it too.
    static const QIcon icon = drawAppIcon();
    return icon;
}

} // namespace look
