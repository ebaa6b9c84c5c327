#include "platform/FileDialogs.h"

#include <QFileDialog>

namespace platform {

namespace {

FileDialogHook &hook()
{
    static FileDialogHook current;
    return current;
}

} // namespace

QString askFileToWrite(QWidget *parent, const QString &title, const QString &suggested,
                       const QString &filter)
{
    if (hook())
        return hook()(title, suggested);
    return QFileDialog::getSaveFileName(parent, title, suggested, filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

void setFileDialogHook(FileDialogHook newHook)
{
    hook() = std::move(newHook);
}

} // namespace platform
