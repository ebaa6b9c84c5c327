#pragma once

#include <QString>
#include <functional>

class QWidget;

// The program's message boxes, with one seam so tests can answer them. A box
// is opened without a nested event loop: the call returns at once and the
// answer comes later, so no serial or timer handler runs inside a caller that
// is waiting for it.
namespace platform {

enum class MessageIcon { Question, Exclamation };
enum class MessageAnswer { Yes, No, Cancel, Ok };

struct MessageRequest {
    MessageIcon icon;
    QString text;
    QString title;
};

using MessageAnswered = std::function<void(MessageAnswer)>;

// Question icon with Yes/No/Cancel; `answered` gets the answer once it is
// given (closing the box counts as Cancel). Not called if the parent is
// destroyed first.
void askYesNoCancel(QWidget *parent, const QString &text, const QString &title,
                    MessageAnswered answered);
// Exclamation icon with OK.
void warnOk(QWidget *parent, const QString &text, const QString &title);

// While set, the hook answers instead of a real box (tests): the answer is
// passed on before the asking call returns.
using MessageBoxHook = std::function<MessageAnswer(const MessageRequest &)>;
void setMessageBoxHook(MessageBoxHook hook);

} // namespace platform
