/*
 * Maps the four sort codes, 31 to 34, to the sort menu's rows, the menu and button pictures, and
 * translated names. Each per-code lookup returns an empty string for any other code.
 */
#include "records/SortOrder.h"

#include <QObject>

namespace lumora {

QList<int> SortOrder::menuRows(int current)
{
    // Normalising first means a bad stored code still yields three rows. For example, 99 becomes
    // 32, giving {31, 33, 34}, and 33 gives {31, 32, 34}.
    current = normalized(current);
    QList<int> rows;
    for (int code = DateAscending; code <= NameDescending; ++code)
        if (code != current)
            rows << code;
    return rows;
}

QString SortOrder::menuPicture(int code)
{
    switch (code) {
    case DateAscending: return QStringLiteral("button-modal-orderby-date-asc.png");
    case DateDescending: return QStringLiteral("button-modal-orderby-date-desc.png");
    case NameAscending: return QStringLiteral("button-modal-orderby-patient-asc.png");
    case NameDescending: return QStringLiteral("button-modal-orderby-patient-desc.png");
    }
    // Reached only for codes outside 31 to 34.
    return {};
}

QString SortOrder::name(int code)
{
    switch (code) {
    // These texts go through QObject::tr, so they follow the loaded translation.
    case DateAscending: return QObject::tr("Date, oldest first");
    case DateDescending: return QObject::tr("Date, newest first");
    case NameAscending: return QObject::tr("Patient name, A to Z");
    case NameDescending: return QObject::tr("Patient name, Z to A");
    }
    return {};
}

QString SortOrder::buttonPicture(int code)
{
    switch (code) {
    case DateAscending: return QStringLiteral("button-bottom-bar-orderby-icon-date-asc.png");
    case DateDescending: return QStringLiteral("button-bottom-bar-orderby-icon-date-desc.png");
    case NameAscending: return QStringLiteral("button-bottom-bar-orderby-icon-patient-asc.png");
    case NameDescending: return QStringLiteral("button-bottom-bar-orderby-icon-patient-desc.png");
    }
    // An empty result tells the caller to keep the button's picture.
    return {};
}

}
