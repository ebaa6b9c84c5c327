#include "config/Config.h"

#include "platform/ProgramLocation.h"

namespace config {

QString iniPath()
{
    const auto &location = platform::ProgramLocation::current();
    return location.folder + QLatin1Char('/') + location.baseName + QStringLiteral(".ini");
}

} // namespace config
