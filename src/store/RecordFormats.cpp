#include "store/RecordFormats.h"

#include "platform/Clock.h"

namespace lumora {

QString RecordFormats::patientName(const QString &last, const QString &first, const QString &middle)
{
    if (middle.isEmpty())
        return QStringLiteral("%1, %2").arg(last, first).toUpper();
    return QStringLiteral("%1, %2 %3.").arg(last, first, middle).toUpper();
}

QString RecordFormats::dobFromCompact(const QString &yyyymmdd)
{
    if (yyyymmdd.size() < 8)
        return QString(QLatin1String(""));
    return yyyymmdd.mid(4, 2) + QLatin1Char('/') + yyyymmdd.mid(6, 2) + QLatin1Char('/') + yyyymmdd.left(4);
}

QString RecordFormats::studyDate(const QString &serverClinicalDate)
{
    return dobFromCompact(serverClinicalDate.left(8));
}

QString RecordFormats::age(const QString &dob, const QDate &today)
{
    const QDate birth = parseDate(dob);
    if (!birth.isValid() || !today.isValid())
        return QString(QLatin1String(""));
    int years = today.year() - birth.year();
    if (today.month() < birth.month() || (today.month() == birth.month() && today.day() < birth.day()))
        --years;
    return QString::number(years);
}

QString RecordFormats::age(const QString &dob) { return age(dob, Clock::today()); }

QString RecordFormats::createdDate(const QDateTime &at)
{
    // The stored form keeps the 12-hour "hh" without a marker; Qt's "hh" alone is 24-hour.
    const int hour = at.time().hour() % 12 == 0 ? 12 : at.time().hour() % 12;
    return at.toString(QStringLiteral("MM/dd/yyyy ")) + QStringLiteral("%1").arg(hour, 2, 10, QLatin1Char('0'))
        + at.toString(QStringLiteral(":mm:ss"));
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
    return QDateTime::fromString(text, QStringLiteral("MM/dd/yyyy hh:mm:ss"));
}

}
