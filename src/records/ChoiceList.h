#pragma once
#include <QString>
#include <QStringList>

namespace lumora {

// A shipped choice list ("DateRanges.plist", "Modalities.plist", "BodyParts.plist"): a
// dictionary from row numbers "0".."n-1" to the texts shown, read from the resources at
// every use.
class ChoiceList {
public:
    static QStringList load(const QString &resourceName);
    static QStringList dateRanges() { return load(QStringLiteral("DateRanges.plist")); }
    static QStringList modalities() { return load(QStringLiteral("Modalities.plist")); }
    static QStringList bodyParts() { return load(QStringLiteral("BodyParts.plist")); }
};

}
