// Text forms of stored values and the study orders built on them.
#include "platform/Clock.h"
#include "store/RecordFormats.h"
#include "store/Records.h"
#include "Printers.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace lumora;

TEST(RecordFormats, PatientName)
{
    // `middle` may be a null pointer, so the case list can compare a null QString with an empty
    // one. Both give the same result.
    struct Case { const char *last, *first, *middle, *expected; };
    const Case cases[] = {
        {"Doe", "Jane", "Ann", "DOE, JANE ANN."},
        {"Doe", "Jane", "", "DOE, JANE"},
        {"Doe", "Jane", nullptr, "DOE, JANE"},
        {"o'brien", "éva", "m", "O'BRIEN, ÉVA M."},   // upper case beyond ASCII
        {"Doe", "", "", "DOE"},                         // no given name: no trailing comma
        {"", "Jane", "", "JANE"},
        {"", "", "", ""},                               // server gave nothing
    };
    // The name is upper-cased and shaped as "LAST, FIRST MIDDLE." with a trailing period only when
    // there is a middle name. The comma appears only when both last and first names are present.
    // For example, "Doe", "Jane", "Ann" gives "DOE, JANE ANN.".
    for (const Case &c : cases)
        EXPECT_EQ(RecordFormats::patientName(QString::fromUtf8(c.last), QString::fromUtf8(c.first),
                                             c.middle ? QString::fromUtf8(c.middle) : QString()),
                  QString::fromUtf8(c.expected))
            << c.last << "/" << c.first;
}

TEST(RecordFormats, DatesFromServerAreValidatedNotSliced)
{
    // The server sends yyyyMMdd, possibly followed by more characters. Only the first eight
    // characters are read, and they must form a real calendar date, otherwise the result is empty.
    struct Case { const char *in, *date; };
    // "20240315123045" keeps its first eight characters, 20240315, and becomes "03/15/2024". In
    // "2024-3-15" the first eight characters are not all digits, so it fails.
    const Case cases[] = {
        {"19800229", "02/29/1980"},
        {"20240315123045", "03/15/2024"},   // clinical date with a time part
        {"2024031", ""},                    // too short: no made-up date
        {"", ""},
        {"20241399", ""},                   // month 13, day 99
        {"19810229", ""},                   // no 29 February in 1981
        {"2024-3-15", ""},
        {"abcdefgh", ""},
        {"20240400", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RecordFormats::usDateFromServer(c.in), c.date) << c.in;
}

TEST(RecordFormats, AgeInWholeYears)
{
    // The day is passed in explicitly, so these cases do not depend on the clock.
    struct Case { const char *dob; QDate today; const char *age; };
    // A 29 February birthday counts as reached on 1 March in a non-leap year. For example, the
    // 2000 birthday gives 22 on 2023-02-28 and 23 on 2023-03-01. In a leap year it is reached on
    // the 29th itself.
    const Case cases[] = {
        {"02/29/2000", QDate(2023, 2, 28), "22"},   // no 29 February this year: not yet
        {"02/29/2000", QDate(2023, 3, 1), "23"},    // grows on 1 March
        {"02/29/2000", QDate(2024, 2, 28), "23"},
        {"02/29/2000", QDate(2024, 2, 29), "24"},
        {"12/31/1990", QDate(2024, 12, 30), "33"},
        {"12/31/1990", QDate(2024, 12, 31), "34"},
        {"06/15/2024", QDate(2024, 6, 15), "0"},
        {"13/45/2000", QDate(2024, 1, 1), ""},      // unparsable dob
    };
    for (const Case &c : cases)
        EXPECT_EQ(RecordFormats::age(c.dob, c.today), c.age) << c.dob << " on " << qPrintable(c.today.toString());

    // Clock::Pin fixes the time that the one-argument age() reads. With 2023-03-01 it therefore
    // matches the explicit 1 March case above.
    Clock::Pin pin(QDateTime(QDate(2023, 3, 1), QTime(8, 0)));
    EXPECT_EQ(RecordFormats::age("02/29/2000"), "23");
}

TEST(RecordFormats, CreatedDateUsesTheTwentyFourHourClockAndReadsBack)
{
    // The format is MM/dd/yyyy HH:mm:ss with zero-padded 24-hour hours. The noon and
    // half-past-midnight cases are where a 12-hour form would differ.
    struct Case { QTime time; const char *expected; };
    const Case cases[] = {
        {QTime(13, 5, 9), "07/04/2025 13:05:09"},
        {QTime(0, 30, 0), "07/04/2025 00:30:00"},
        {QTime(12, 0, 0), "07/04/2025 12:00:00"},
        {QTime(9, 7, 3), "07/04/2025 09:07:03"},
        {QTime(23, 59, 59), "07/04/2025 23:59:59"},
    };
    for (const Case &c : cases) {
        const QDateTime at(QDate(2025, 7, 4), c.time);
        EXPECT_EQ(RecordFormats::createdDate(at), c.expected);
        // Each formatted string must parse back to exactly the same date and time.
        EXPECT_EQ(RecordFormats::parseCreatedDate(c.expected), at);
    }
    // A row of an older build (12-hour, no marker) reads as it always did.
    EXPECT_EQ(RecordFormats::parseCreatedDate("07/04/2025 01:05:09"), QDateTime(QDate(2025, 7, 4), QTime(1, 5, 9)));

    Clock::Pin pin(QDateTime(QDate(2025, 7, 4), QTime(13, 5, 0)));
    EXPECT_EQ(RecordFormats::createdDate(), "07/04/2025 13:05:00");
}

TEST(RecordFormats, ClinicalDateParsesMonthFirst)
{
    // The date is read month first, so "03/15/2024" is 15 March at midnight. An ISO-style string
    // or an empty one gives an invalid QDateTime.
    EXPECT_EQ(RecordFormats::clinicalDate("03/15/2024"), QDateTime(QDate(2024, 3, 15), QTime(0, 0)));
    EXPECT_FALSE(RecordFormats::clinicalDate("2024-03-15").isValid());
    EXPECT_FALSE(RecordFormats::clinicalDate("").isValid());
}

namespace {
StudyPtr study(const QString &date, const QString &created, const QString &patientName,
               std::vector<PatientPtr> &patients)
{
    auto s = std::make_shared<Study>();
    // Joining the date and the name into the id lets each sorted order be read directly from the
    // ids.
    s->setStudyId(date + "|" + patientName);
    s->setDate(date);
    s->setCreatedDate(created);
    auto p = std::make_shared<Patient>();
    p->setName(patientName);
    s->setOwner(p);
    patients.push_back(p);   // a study holds its owner weakly
    return s;
}

QStringList ids(const std::vector<StudyPtr> &v)
{
    QStringList out;
    for (const auto &s : v)
        out << s->studyId();
    return out;
}
}

TEST(StudyOrder, ComparisonsSortAsTheirNamesSay)
{
    std::vector<PatientPtr> patients;
    std::vector<StudyPtr> v;
    // The dates are chosen so that sorting them as text and as dates disagree. As text,
    // "01/02/2023" < "03/15/2024" < "12/31/2022". As dates, 12/31/2022 comes before 01/02/2023,
    // which comes before 03/15/2024.
    const struct { const char *date, *created, *name; } rows[] = {
        {"01/02/2023", "05/01/2024 01:00:00", "BROWN, AL"},
        {"12/31/2022", "05/01/2024 03:00:00", "ZED, ZOE"},
        {"03/15/2024", "04/30/2024 11:00:00", "ADAMS, AMY"},   // newest date spans a year boundary
    };
    for (const auto &r : rows)
        v.push_back(study(r.date, r.created, r.name, patients));

    // Each call sorts a copy with Study::by(c) as the comparator, so `v` keeps its insertion order
    // for the next call.
    auto sorted = [&](Study::Comparison c) {
        auto copy = v;
        std::sort(copy.begin(), copy.end(), Study::by(c));
        return ids(copy);
    };
    // compare puts the newest date first, and compareASC puts the oldest first.
    EXPECT_EQ(sorted(&Study::compare), QStringList({"03/15/2024|ADAMS, AMY", "01/02/2023|BROWN, AL", "12/31/2022|ZED, ZOE"}));
    EXPECT_EQ(sorted(&Study::compareASC), QStringList({"12/31/2022|ZED, ZOE", "01/02/2023|BROWN, AL", "03/15/2024|ADAMS, AMY"}));
    // The created times are BROWN at 05/01 01:00, ZED at 05/01 03:00 and ADAMS at 04/30 11:00.
    // compareCreatedDate orders them latest first: ZED, BROWN, ADAMS.
    EXPECT_EQ(sorted(&Study::compareCreatedDate),
              QStringList({"12/31/2022|ZED, ZOE", "01/02/2023|BROWN, AL", "03/15/2024|ADAMS, AMY"}));
    // compareName puts ZED first, and compareNameDESC puts ADAMS first.
    EXPECT_EQ(sorted(&Study::compareName), QStringList({"12/31/2022|ZED, ZOE", "01/02/2023|BROWN, AL", "03/15/2024|ADAMS, AMY"}));
    EXPECT_EQ(sorted(&Study::compareNameDESC), QStringList({"03/15/2024|ADAMS, AMY", "01/02/2023|BROWN, AL", "12/31/2022|ZED, ZOE"}));
    EXPECT_EQ(v[0]->compare(*v[0]), 0);

    // A study without a readable date is the oldest either way round.
    auto undated = study("", "", "X", patients);
    // An undated study compares greater than a dated one under compare, so it sorts last when
    // newest comes first. It compares less under compareASC, so it sorts first when oldest comes
    // first.
    EXPECT_GT(undated->compare(*v[0]), 0);
    EXPECT_LT(v[0]->compare(*undated), 0);
    EXPECT_LT(undated->compareASC(*v[0]), 0);
    EXPECT_EQ(undated->compare(*undated), 0);
}
