#pragma once

#include <QString>
#include <functional>

class QWidget;

// The file dialog the program asks for a file to write with, with one seam so
// tests can answer it.
namespace platform {

// Empty when the user cancels. Existing files are not questioned: the callers
// append to them or replace them whole.
QString askFileToWrite(QWidget *parent, const QString &title, const QString &suggested,
                       const QString &filter);

using FileDialogHook = std::function<QString(const QString &title, const QString &suggested)>;
void setFileDialogHook(FileDialogHook hook);

} // namespace platform
