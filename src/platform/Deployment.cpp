/*
 * An environment variable wins only when non-empty; otherwise the compiled default of that key, or
 * empty text for an unknown key.
 */
#include "platform/Deployment.h"

#include "DeploymentDefaults.h"

#include <cstring>

namespace lumora {

QString Deployment::value(const char *key)
{
    const QString env = qEnvironmentVariable(key);
    if (!env.isEmpty())
        return env;
    for (const auto &d : deployment::kDefaults)
        if (std::strcmp(d.key, key) == 0)
            return QString::fromUtf8(d.value);
    return {};
}

}
