#pragma once

#include <QString>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// The window's elements: each carries its name as its object name and sits
// where the layout, drawn in twips, puts it.
namespace elements {

// "name(index)", as an element of an array is named.
QString indexed(const char *name, int index);

void setUp(QWidget *widget, const QString &name, int x, int y, int width, int height);

template <class Widget>
Widget *element(QWidget *parent, const QString &name, int x, int y, int width, int height)
{
    auto *widget = new Widget(parent);
    setUp(widget, name, x, y, width, height);
    return widget;
}

// Controller and file text is shown as it is, never as markup.
void setPlainText(QLabel *label, const QString &text);
// A label laid out by its dialog's layout, its text never read as markup.
QLabel *plainLabel(const QString &name, const QString &text, QWidget *parent);
// Centred in a box, as the displays are.
void setBoxedText(QLabel *label, const QString &text);
QLabel *label(QWidget *parent, const QString &name, const QString &text, int x, int y, int w,
              int h);
QLabel *boxedLabel(QWidget *parent, const QString &name, const QString &text, int x, int y, int w,
                   int h);
QPushButton *button(QWidget *parent, const QString &name, const QString &text, int x, int y, int w,
                    int h);
QGroupBox *frame(QWidget *parent, const QString &name, const QString &title, int x, int y, int w,
                 int h);
QLineEdit *textBox(QWidget *parent, const QString &name, const QString &text, int x, int y, int w,
                   int h);

} // namespace elements
