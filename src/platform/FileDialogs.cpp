/*
 * Asks for a file to save through Qt's save dialog with overwrite confirmation turned off, unless
 * a hook set beforehand answers in its place.
 */
#include "platform/FileDialogs.h"

#include <QFileDialog>

namespace platform {

namespace {

FileDialogHook &fileDialogHook()
{
    // Empty until set, and an empty hook lets the real dialog run.
    static FileDialogHook current;
    return current;
}

} // namespace

QString askFileToWrite(QWidget *parent, const QString &title, const QString &suggested,
                       const QString &filter)
{
    if (fileDialogHook())
        return fileDialogHook()(title, suggested);
    return QFileDialog::getSaveFileName(parent, title, suggested, filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

void setFileDialogHook(FileDialogHook newHook)
{
    fileDialogHook() = std::move(newHook);
}

} // namespace platform
