#pragma once
#include <QDate>
#include <QDateTime>
#include <QString>

namespace lumora {

// The exact text forms of stored values, shared by the ingest and the sample install.
class RecordFormats {
public:
    // Upper case "LAST, FIRST", or "LAST, FIRST MIDDLE." when a middle name is given.
    static QString patientName(const QString &last, const QString &first, const QString &middle = QString());

    // A server date ("yyyyMMdd", or "yyyyMMdd" followed by a time of day) as "MM/dd/yyyy".
    // Empty text when the first eight characters are not a calendar date ("20241399" is not).
    static QString usDateFromServer(const QString &serverDate);

    // Whole years from `dob` ("MM/dd/yyyy") to `today`: the difference of the years, less
    // one when today's month and day come before the birth month and day (a 29 February
    // birthday counts from 1 March in other years). Empty text when dob does not parse.
    static QString age(const QString &dob, const QDate &today);
    static QString age(const QString &dob);   // today from Clock

    // "MM/dd/yyyy HH:mm:ss", the hour on the 24-hour clock, so the text orders studies exactly.
    static QString createdDate(const QDateTime &at);
    static QString createdDate();             // now from Clock

    // A "MM/dd/yyyy" text as a date value (local midnight); invalid when it does not parse.
    static QDateTime clinicalDate(const QString &date);

    // Parsers used by the study comparisons; invalid when the text does not parse.
    static QDate parseDate(const QString &mmddyyyy);
    static QDateTime parseCreatedDate(const QString &text);
};

}
