#pragma once
#include <QString>

namespace lumora {

// Where the application keeps its files. With LUMORA_HOME set, the library folder is
// $LUMORA_HOME/Library and the documents folder $LUMORA_HOME/Documents; otherwise both lie
// in the user's XDG data folder. Both are created on demand.
class Paths {
public:
    static QString home();
    static QString libraryDir();
    static QString documentsDir();
    // Files shipped with the application (endpoint table, choice lists, sample archives):
    // LUMORA_RESOURCES, else the "resources" folder beside the executable (a build tree),
    // else "../share/lumora" from the executable's folder (an installation). Read from disk
    // at every use.
    static QString resourcesDir();
    // The shipped files' folder for programs in `programDir`, without LUMORA_RESOURCES.
    static QString resourcesDirFor(const QString &programDir);
    static QString resource(const QString &name);

    // True when `id` may name a file or folder: one plain path component.
    static bool isPlainComponent(const QString &id);
};

}
