#pragma once

#include <QString>
#include <functional>

class QWidget;

// The program's modal message boxes, with one seam so tests can answer them.
namespace platform {

enum class MessageIcon { Question, Exclamation };
enum class MessageAnswer { Yes, No, Cancel, Ok };

struct MessageRequest {
    MessageIcon icon;
    QString text;
    QString title;
};

// Question icon with Yes/No/Cancel.
MessageAnswer askYesNoCancel(QWidget *parent, const QString &text, const QString &title);
// Exclamation icon with OK.
void warnOk(QWidget *parent, const QString &text, const QString &title);

// While set, the hook answers instead of a real box (tests).
using MessageBoxHook = std::function<MessageAnswer(const MessageRequest &)>;
void setMessageBoxHook(MessageBoxHook hook);

} // namespace platform
