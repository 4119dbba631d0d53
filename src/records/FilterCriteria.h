#pragma once
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace lumora {

// What "FilterSettings.plist" holds at one moment. Read afresh for every search and rebuild.
struct FilterSnapshot {
    bool fileExists = false;
    bool enabled = false;
    QString dateRange = QStringLiteral("Anytime");
    QString modalities = QStringLiteral("Any");
    QString bodyPart = QStringLiteral("Any");

    static FilterSnapshot read();
    // True when the filters restrict searches and lists.
    bool active() const { return fileExists && enabled; }
};

// The criteria sent to a server with a record locator search.
struct ServerFilterCriteria {
    std::optional<QString> clinicalDateCriteria; // "yyyyMMdd-*"
    std::optional<QString> modalities;
    std::optional<QString> bodyPart;

    static ServerFilterCriteria from(const FilterSnapshot &filters, const QDate &today);
    // First day of the range for a date-range text, as the server filter counts it; nothing
    // for "Anytime" and unknown texts.
    static std::optional<QDate> startDate(const QString &dateRange, const QDate &today);
};

// The local list's filter over studies.
class LocalStudyFilter {
public:
    LocalStudyFilter() = default;
    static LocalStudyFilter from(const FilterSnapshot &filters, const QDateTime &now);

    // `clinicalDate` invalid means the study has none; such studies pass the date test.
    bool accepts(const QDateTime &clinicalDate, const QString &subtitle, const QString &title) const;

    bool hasDateWindow() const { return m_start.isValid(); }
    QDateTime windowStart() const { return m_start; }
    QDateTime windowEnd() const { return m_end; }
    QStringList modalities() const { return m_modalities; }
    QString bodyPart() const { return m_bodyPart; }

private:
    QDateTime m_start, m_end;
    QStringList m_modalities;
    QString m_bodyPart;
};

// Months back for a month-based range text; 0 for anything else.
int monthsForDateRange(const QString &dateRange);

}
