/*
 * Turns the stored filter settings into two forms: criteria sent to a server, and a test over
 * local studies. FilterSnapshot::read uses the settings file's values only when the file exists.
 * Both builders return an unrestricted result unless the snapshot is active, that is, the file
 * exists and filters are enabled. "Within 24 Hours" is handled on its own, and the month-based
 * range texts go through monthsForDateRange.
 */
#include "records/FilterCriteria.h"

#include "platform/Settings.h"

#include <QFileInfo>

namespace lumora {

namespace {
const QString kAny = QStringLiteral("Any");
const QString kWithin24Hours = QStringLiteral("Within 24 Hours");

// "Any" and an empty text both mean no restriction.
bool restricts(const QString &value) { return !value.isEmpty() && value != kAny; }
}

// Matches exact texts only; "Anytime" and any other text give 0, which callers read as no date
// limit.
int monthsForDateRange(const QString &dateRange)
{
    if (dateRange == QLatin1String("Within 1 Month"))
        return 1;
    if (dateRange == QLatin1String("Within 6 Months"))
        return 6;
    if (dateRange == QLatin1String("Within 1 Year"))
        return 12;
    if (dateRange == QLatin1String("Within 2 Years"))
        return 24;
    return 0;
}

FilterSnapshot FilterSnapshot::read()
{
    FilterSnapshot s;
    s.fileExists = QFileInfo::exists(Settings::path(Settings::File::Filter));
    // A missing file keeps the defaults and fileExists false, so active() is false.
    if (!s.fileExists)
        return s;
    const QVariantMap map = Settings::read(Settings::File::Filter);
    s.enabled = map.value(keys::FiltersEnabled).toBool();
    s.dateRange = map.value(keys::DateRange).toString();
    s.modalities = map.value(keys::Modalities).toString();
    s.bodyPart = map.value(keys::BodyPart).toString();
    return s;
}

std::optional<QDate> ServerFilterCriteria::startDate(const QString &dateRange, const QDate &today)
{
    // For the server, 24 hours means one calendar day back from today.
    if (dateRange == kWithin24Hours)
        return today.addDays(-1);
    const int months = monthsForDateRange(dateRange);
    if (months == 0)
        return std::nullopt;
    // Month and year move back; the day of month stays and overflows into the next month
    // (31 March minus one month is 3 March in a common year).
    int year = today.year();
    // Example: on 15 February 2024 with 6 months, month becomes −4, then 8 with year 2023; 1
    // August 2023 plus 14 days is 15 August 2023.
    int month = today.month() - months;
    while (month < 1) {
        month += 12;
        --year;
    }
    return QDate(year, month, 1).addDays(today.day() - 1);
}

ServerFilterCriteria ServerFilterCriteria::from(const FilterSnapshot &filters, const QDate &today)
{
    ServerFilterCriteria c;
    if (!filters.active())
        return c;
    if (const auto start = startDate(filters.dateRange, today))
        c.clinicalDateCriteria = start->toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("-*");
    if (filters.modalities != kAny)
        c.modalities = filters.modalities;
    if (filters.bodyPart != kAny)
        c.bodyPart = filters.bodyPart;
    return c;
}

LocalStudyFilter LocalStudyFilter::from(const FilterSnapshot &filters, const QDateTime &now)
{
    LocalStudyFilter f;
    if (!filters.active())
        return f;
    // The local window ends at the midnight that begins today.
    const QDateTime midnight(now.date(), QTime(0, 0));
    if (filters.dateRange == kWithin24Hours) {
        // "Within 24 Hours" covers all of yesterday, from yesterday's midnight to today's.
        f.m_start = midnight.addSecs(-24 * 3600);
        f.m_end = midnight;
    } else if (const int months = monthsForDateRange(filters.dateRange)) {
        // Midnight N months back, less the time of day already gone, so the first day of
        // the range is kept whenever the search runs after midnight.
        f.m_start = midnight.addMonths(-months).addMSecs(-midnight.msecsTo(now));
        // Example: at 10:00 on 15 March with one month, the start is 14 February 14:00 and the end
        // 15 March 00:00.
        f.m_end = midnight;
    }
    if (restricts(filters.modalities)) {
        // Empty pieces, such as those from ",," or a trailing comma, are dropped.
        for (const QString &part : filters.modalities.split(QLatin1Char(',')))
            if (!part.isEmpty())
                f.m_modalities << part;
    }
    if (restricts(filters.bodyPart))
        f.m_bodyPart = filters.bodyPart;
    return f;
}

bool LocalStudyFilter::accepts(const QDateTime &clinicalDate, const QString &subtitle, const QString &title) const
{
    // The start is exclusive and the end inclusive. A study without a clinical date skips this
    // test.
    if (m_start.isValid() && clinicalDate.isValid() && !(clinicalDate > m_start && clinicalDate <= m_end))
        return false;
    if (!m_modalities.isEmpty()) {
        bool any = false;
        // A study passes if its subtitle contains any one of the modalities, case-insensitively,
        // as a substring.
        for (const QString &m : m_modalities)
            any = any || subtitle.contains(m, Qt::CaseInsensitive);
        if (!any)
            return false;
    }
    // The body part is likewise a case-insensitive substring test, but against the title.
    if (!m_bodyPart.isEmpty() && !title.contains(m_bodyPart, Qt::CaseInsensitive))
        return false;
    return true;
}

}
