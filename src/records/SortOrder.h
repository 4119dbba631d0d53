#pragma once
#include <QList>
#include <QString>

namespace lumora {

// The record list's four orders, as stored in "SortBy" and exchanged with the sort menu.
class SortOrder {
public:
    enum Code { DateAscending = 31, DateDescending = 32, NameAscending = 33, NameDescending = 34 };

    static bool isValid(int code) { return code >= DateAscending && code <= NameDescending; }
    // Codes outside 31-34 order like the default.
    static int normalized(int code) { return isValid(code) ? code : DateDescending; }

    // The sort menu's three rows: every code but the current one, ascending.
    static QList<int> menuRows(int current);
    static QString menuPicture(int code);
    // What the menu picture of `code` says, for assistive technology.
    static QString name(int code);
    // The order-by button's picture; empty for codes outside 31-34 (picture unchanged).
    static QString buttonPicture(int code);
};

}
