#pragma once
#include <QString>

namespace lumora {

// Deployment settings (docs/settings.md): the compiled default of a setting, unless an
// environment variable of the same name overrides it.
class Deployment {
public:
    static QString value(const char *key);
};

}
