/*
 * Produces and parses the text forms of patient names, dates and ages stored with records, taking
 * the current date and time from Clock unless the caller passes them in.
 */
#include "store/RecordFormats.h"

#include "platform/Clock.h"

namespace lumora {

QString RecordFormats::patientName(const QString &last, const QString &first, const QString &middle)
{
    // With last "Doe", first "Ann" and middle "Q" this gives "Ann Q." and then "DOE, ANN Q."; with
    // no first name the middle name is dropped as well.
    const QString given = middle.isEmpty() ? first : QStringLiteral("%1 %2.").arg(first, middle);
    // A part that is absent leaves no punctuation behind ("DOE", not "DOE, ").
    if (first.isEmpty())
        return last.toUpper();
    if (last.isEmpty())
        return given.toUpper();
    return QStringLiteral("%1, %2").arg(last, given).toUpper();
}

QString RecordFormats::usDateFromServer(const QString &serverDate)
{
    // Only the first eight characters are read, so "20240105T1200" gives "01/05/2024".
    const QDate date = QDate::fromString(serverDate.left(8), QStringLiteral("yyyyMMdd"));
    return date.isValid() ? date.toString(QStringLiteral("MM/dd/yyyy")) : QString(QLatin1String(""));
}

QString RecordFormats::age(const QString &dob, const QDate &today)
{
    const QDate birth = parseDate(dob);
    if (!birth.isValid() || !today.isValid())
        return QString(QLatin1String(""));
    int years = today.year() - birth.year();
    // Born 06/15/2000 and today 06/14/2024: 2024 - 2000 = 24, less one because the birthday has
    // not come yet, giving "23".
    if (today.month() < birth.month() || (today.month() == birth.month() && today.day() < birth.day()))
        --years;
    return QString::number(years);
}

QString RecordFormats::age(const QString &dob) { return age(dob, Clock::today()); }

QString RecordFormats::createdDate(const QDateTime &at)
{
    return at.toString(QStringLiteral("MM/dd/yyyy HH:mm:ss"));
}

QString RecordFormats::createdDate() { return createdDate(Clock::now()); }

QDateTime RecordFormats::clinicalDate(const QString &date)
{
    const QDate d = parseDate(date);
    return d.isValid() ? d.startOfDay() : QDateTime();
}

QDate RecordFormats::parseDate(const QString &mmddyyyy)
{
    return QDate::fromString(mmddyyyy, QStringLiteral("MM/dd/yyyy"));
}

QDateTime RecordFormats::parseCreatedDate(const QString &text)
{
    // Rows of older builds hold a 12-hour hour without a marker; they read as 24-hour, as before.
    return QDateTime::fromString(text, QStringLiteral("MM/dd/yyyy HH:mm:ss"));
}

}
