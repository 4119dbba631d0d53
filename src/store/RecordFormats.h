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

    // "yyyyMMdd" -> "MM/dd/yyyy" (characters 5-6, 7-8 and 1-4 joined by "/"). Empty text
    // when the input is shorter than eight characters.
    static QString dobFromCompact(const QString &yyyymmdd);

    // A study's "MM/dd/yyyy" date from the first eight characters of the server's clinical
    // date ("yyyyMMdd..."); empty text when shorter.
    static QString studyDate(const QString &serverClinicalDate);

    // Whole years from `dob` ("MM/dd/yyyy") to `today`: the difference of the years, less
    // one when today's month and day come before the birth month and day (a 29 February
    // birthday counts from 1 March in other years). Empty text when dob does not parse.
    static QString age(const QString &dob, const QDate &today);
    static QString age(const QString &dob);   // today from Clock

    // "MM/dd/yyyy hh:mm:ss" with the hour on the 12-hour clock (01-12), no AM/PM marker.
    static QString createdDate(const QDateTime &at);
    static QString createdDate();             // now from Clock

    // A "MM/dd/yyyy" text as a date value (local midnight); invalid when it does not parse.
    static QDateTime clinicalDate(const QString &date);

    // Parsers used by the study comparisons; invalid when the text does not parse.
    static QDate parseDate(const QString &mmddyyyy);
    static QDateTime parseCreatedDate(const QString &text);
};

}
