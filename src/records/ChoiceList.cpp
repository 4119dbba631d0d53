/*
 * Turns a property-list dictionary of row numbers into the list of its texts in row order; a
 * missing or unreadable file gives an empty list.
 */
#include "records/ChoiceList.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace lumora {

QStringList ChoiceList::load(const QString &resourceName)
{
    const QVariantMap dict = PropertyList::load(Paths::resource(resourceName)).value_or(QVariantMap());
    QStringList rows;
    // A key missing from "0".."size-1" yields an empty text at that row.
    for (int i = 0; i < dict.size(); ++i)
        rows << dict.value(QString::number(i)).toString();
    return rows;
}

}
