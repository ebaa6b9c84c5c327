#include "config/Config.h"

#include "platform/ProgramLocation.h"

namespace config {

QString IniPath()
{
    const auto &location = platform::ProgramLocation::current();
    return location.folder + QLatin1Char('/') + location.baseName + QStringLiteral(".ini");
}

} // namespace config
