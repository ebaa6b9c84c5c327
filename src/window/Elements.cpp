/*
 * Helpers that create and place the window's widgets: each takes a parent, an object name and a
 * rectangle in twips, and element<> builds the widget, names it and converts the rectangle to
 * pixels through look::place. Labels always get plain text, so a text that looks like HTML is
 * shown as typed. Buttons, frames and text boxes add their own defaults on top.
 */
#include "window/Elements.h"

#include "window/Look.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace elements {

// Example: indexed("txtCor", 3) gives "txtCor(3)".
QString indexed(const char *name, int index)
{
    return QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(index);
}

void setUp(QWidget *widget, const QString &name, int x, int y, int width, int height)
{
    widget->setObjectName(name);
    look::place(widget, x, y, width, height);
}

void setPlainText(QLabel *label, const QString &text)
{
    // Qt::PlainText stops QLabel from guessing, which would render text that looks like rich text
    // as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

QLabel *plainLabel(const QString &name, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    setPlainText(label, text);
    return label;
}

void setBoxedText(QLabel *label, const QString &text)
{
    setPlainText(label, text);
    label->setFrameShape(QFrame::Box);
    // The frame and centring come after the text, so the label keeps the plain format setPlainText
    // set.
    label->setAlignment(Qt::AlignCenter);
}

QLabel *label(QWidget *parent, const QString &name, const QString &text, int x, int y, int w, int h)
{
    auto *l = element<QLabel>(parent, name, x, y, w, h);
    setPlainText(l, text);
    return l;
}

QLabel *boxedLabel(QWidget *parent, const QString &name, const QString &text, int x, int y, int w,
                   int h)
{
    auto *l = element<QLabel>(parent, name, x, y, w, h);
    setBoxedText(l, text);
    return l;
}

QPushButton *button(QWidget *parent, const QString &name, const QString &text, int x, int y, int w,
                    int h)
{
    auto *b = element<QPushButton>(parent, name, x, y, w, h);
    b->setText(text);
    // A plain button, whatever colours the frame around it has; disabled, it
    // looks disabled.
    b->setPalette(QApplication::palette());
    // Without a filled background the parent's colours would show through behind the application
    // palette just set.
    b->setAutoFillBackground(true);
    return b;
}

QGroupBox *frame(QWidget *parent, const QString &name, const QString &title, int x, int y, int w,
                 int h)
{
    auto *f = element<QGroupBox>(parent, name, x, y, w, h);
    f->setTitle(title);
    return f;
}

QLineEdit *textBox(QWidget *parent, const QString &name, const QString &text, int x, int y, int w,
                   int h)
{
    auto *t = element<QLineEdit>(parent, name, x, y, w, h);
    t->setText(text);
    // Centred with no extra margins so the short values fit narrow boxes; look::paint also fades
    // the text when disabled.
    t->setAlignment(Qt::AlignCenter);
    t->setTextMargins(0, 0, 0, 0);
    look::paint(t, look::White, look::Black);
    return t;
}

} // namespace elements
