/*
 * Opens non-modal message boxes that delete themselves when closed and report the clicked button
 * through a callback. While a hook is set, the hook gives the answer instead and it is passed on
 * at once. askYesNoCancel and warnOk both go through show and differ only in icon and callback.
 */
#include "platform/MessageBoxes.h"

#include <QMessageBox>

namespace platform {

namespace {

MessageBoxHook &messageBoxHook()
{
    static MessageBoxHook current;
    return current;
}

MessageAnswer answerFor(QMessageBox::StandardButton button, bool question)
{
    switch (button) {
    case QMessageBox::Yes:
        return MessageAnswer::Yes;
    case QMessageBox::No:
        return MessageAnswer::No;
    case QMessageBox::Ok:
        return MessageAnswer::Ok;
    default:
        // Anything else, including no clicked button, is Cancel for a question and Ok for a
        // warning.
        return question ? MessageAnswer::Cancel : MessageAnswer::Ok;
    }
}

void show(QWidget *parent, const MessageRequest &request, MessageAnswered answered)
{
    if (messageBoxHook()) {
        const MessageAnswer answer = messageBoxHook()(request);
        if (answered)
            answered(answer);
        return;
    }

    const bool question = request.icon == MessageIcon::Question;
    auto *box = new QMessageBox(
        question ? QMessageBox::Question : QMessageBox::Warning, request.title, request.text,
        question ? QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel : QMessageBox::Ok,
        parent);
    // Plain text, so markup-like characters in the text are shown as typed.
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(
        box, &QMessageBox::finished, box, [box, question, answered = std::move(answered)] {
            if (answered)
                answered(answerFor(box->standardButton(box->clickedButton()), question));
        });
    // open() returns at once, and the answer arrives later through finished.
    box->open();
}

} // namespace

void askYesNoCancel(QWidget *parent, const QString &text, const QString &title,
                    MessageAnswered answered)
{
    show(parent, {MessageIcon::Question, text, title}, std::move(answered));
}

void warnOk(QWidget *parent, const QString &text, const QString &title)
{
    show(parent, {MessageIcon::Exclamation, text, title}, {});
}

void setMessageBoxHook(MessageBoxHook newHook)
{
    messageBoxHook() = std::move(newHook);
}

} // namespace platform
