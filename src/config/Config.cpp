/*
 * Works out the settings file paths from a data location. Writing always goes to the file in the
 * location's own folder. Reading falls back to a file of the same name in the defaults folder
 * until the own file exists.
 */
#include "config/Config.h"

#include <QDir>
#include <QFileInfo>

namespace config {

namespace {

QString iniIn(const QString &folder, const QString &baseName)
{
    return folder + QLatin1Char('/') + baseName + QStringLiteral(".ini");
}

} // namespace

QString iniPath(const platform::DataLocation &where)
{
    return iniIn(where.folder, where.baseName);
}

QString iniReadPath(const platform::DataLocation &where)
{
    const QString own = iniPath(where);
    // Without a defaults folder, or once the own file exists, reading uses the own file.
    if (where.defaultsFolder.isEmpty() || QFileInfo::exists(own))
        return own;
    const QString defaults = iniIn(where.defaultsFolder, where.baseName);
    // If neither file exists, the own path is returned.
    return QFileInfo::exists(defaults) ? defaults : own;
}

QString settingsFileNote(const platform::DataLocation &where)
{
    const QString own = QDir::toNativeSeparators(iniPath(where));
    const QString read = iniReadPath(where);
    // Both sides are compared before separator conversion, since iniReadPath returns the path
    // unconverted.
    if (read == iniPath(where))
        return QStringLiteral("Settings file: %1").arg(own);
    return QStringLiteral("Settings file: %1 (until the first save, the defaults in %2)")
        .arg(own, QDir::toNativeSeparators(read));
}

} // namespace config
