#include "platform/MessageBoxes.h"

#include <QMessageBox>
#include <QPointer>

namespace platform {

namespace {

MessageBoxHook &hook()
{
    static MessageBoxHook current;
    return current;
}

MessageAnswer show(QWidget *parent, const MessageRequest &request)
{
    if (hook())
        return hook()(request);

    const bool question = request.icon == MessageIcon::Question;
    QPointer<QMessageBox> box = new QMessageBox(
        question ? QMessageBox::Question : QMessageBox::Warning, request.title, request.text,
        question ? QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel : QMessageBox::Ok,
        parent);
    box->setTextFormat(Qt::PlainText);
    const int result = box->exec();
    delete box; // may already be gone if the parent was destroyed meanwhile
    switch (result) {
    case QMessageBox::Yes:
        return MessageAnswer::Yes;
    case QMessageBox::No:
        return MessageAnswer::No;
    case QMessageBox::Ok:
        return MessageAnswer::Ok;
    default:
        return question ? MessageAnswer::Cancel : MessageAnswer::Ok;
    }
}

} // namespace

MessageAnswer askYesNoCancel(QWidget *parent, const QString &text, const QString &title)
{
    return show(parent, {MessageIcon::Question, text, title});
}

void warnOk(QWidget *parent, const QString &text, const QString &title)
{
    show(parent, {MessageIcon::Exclamation, text, title});
}

void setMessageBoxHook(MessageBoxHook newHook)
{
    hook() = std::move(newHook);
}

} // namespace platform
