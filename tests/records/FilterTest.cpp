/*
 * Checks the filter logic that narrows record searches: server criteria built from a
 * FilterSnapshot and a given date, the local filter applied to stored studies, the sort-order
 * menu, and the shipped choice lists. Dates are passed in explicitly, so every case is a fixed
 * calendar computation. FilterSnapshot::read takes its values from the filter settings file, and
 * ChoiceList::load reads plists from the folder named by LUMORA_RESOURCES.
 */
#include "records/ChoiceList.h"
#include "records/FilterCriteria.h"
#include "records/SortOrder.h"
#include "platform/PropertyList.h"
#include "platform/Settings.h"
#include "TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace lumora;

TEST(ServerFilterCriteria, StartDateOfEachRange)
{
    // The start date steps back by calendar units. One month back from 31 March 2025 names 31
    // February, which rolls over past February's 28 days to 3 March; in 2024, February has 29
    // days, giving 2 March. A range such as "Within 3 Weeks" that is not offered gives no date,
    // just as Anytime does.
    struct Case { const char *range; QDate today; const char *start; } cases[] = {
        {"Within 24 Hours", {2026, 1, 1}, "20251231"},
        {"Within 1 Month", {2025, 3, 31}, "20250303"},  // 31 February overflows into March
        {"Within 1 Month", {2024, 3, 31}, "20240302"},  // leap year
        {"Within 1 Month", {2026, 1, 15}, "20251215"},  // across the year
        {"Within 6 Months", {2026, 8, 31}, "20260303"},
        {"Within 1 Year", {2024, 2, 29}, "20230301"},
        {"Within 2 Years", {2026, 12, 15}, "20241215"},
        {"Anytime", {2026, 12, 15}, nullptr},
        {"Within 3 Weeks", {2026, 12, 15}, nullptr},
    };
    for (const auto &c : cases) {
        const auto start = ServerFilterCriteria::startDate(c.range, c.today);
        if (c.start)
            EXPECT_EQ(start.value_or(QDate()).toString("yyyyMMdd"), c.start) << c.range;
        else
            EXPECT_FALSE(start.has_value()) << c.range;
    }
}

TEST(ServerFilterCriteria, OnlyEnabledFiltersAndNotAnyAreSent)
{
    FilterSnapshot f;
    f.fileExists = true;
    f.enabled = true;
    f.dateRange = "Within 24 Hours";
    f.modalities = "CT,MR";
    f.bodyPart = "Any";
    auto c = ServerFilterCriteria::from(f, {2026, 12, 15});
    // "Within 24 Hours" on 15 December starts on 14 December and is sent as the open range
    // "yyyyMMdd-*".
    EXPECT_EQ(c.clinicalDateCriteria.value_or("none"), "20261214-*");
    EXPECT_EQ(c.modalities.value_or("none"), "CT,MR");
    // A body part of "Any" sends no criterion.
    EXPECT_FALSE(c.bodyPart.has_value());

    f.enabled = false;
    c = ServerFilterCriteria::from(f, {2026, 12, 15});
    // Once filters are disabled, none of the three criteria is sent.
    EXPECT_FALSE(c.clinicalDateCriteria || c.modalities || c.bodyPart);
}

TEST(FilterSnapshot, ReadsTheFileAndKnowsWhenItIsMissing)
{
    // With no filter file, fileExists is false.
    EXPECT_FALSE(FilterSnapshot::read().fileExists);
    // Defaults are written first, and only two keys are changed, so the date range keeps its
    // default of "Anytime".
    ASSERT_TRUE(Settings::write(Settings::File::Filter, Settings::filterDefaults()));
    ASSERT_TRUE(Settings::setFilter(keys::FiltersEnabled, true));
    ASSERT_TRUE(Settings::setFilter(keys::Modalities, "US"));
    const auto s = FilterSnapshot::read();
    EXPECT_TRUE(s.active());
    EXPECT_EQ(s.modalities, "US");
    EXPECT_EQ(s.dateRange, "Anytime");
}

TEST(LocalStudyFilter, DateWindowModalitiesAndBodyPart)
{
    // "now" is 15 December 2026 at 14:00. The rows show that "Within 24 Hours" accepts 15 December
    // but refuses both the day before and the day after, and that a month back accepts 15 November
    // but not 14 November.
    const QDateTime now(QDate(2026, 12, 15), QTime(14, 0));
    const QDateTime none;
    auto day = [](int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(0, 0)); };
    struct Case {
        const char *range, *modalities, *bodyPart;
        QDateTime clinical;
        const char *subtitle, *title;
        bool pass;
        const char *why;
    } cases[] = {
        {"Within 24 Hours", "Any", "Any", day(2026, 12, 15), "", "", true, "today"},
        {"Within 24 Hours", "Any", "Any", day(2026, 12, 14), "", "", false, "yesterday"},
        {"Within 24 Hours", "Any", "Any", day(2026, 12, 16), "", "", false, "tomorrow"},
        {"Within 24 Hours", "Any", "Any", none, "", "", true, "no clinical date always passes"},
        {"Within 1 Month", "Any", "Any", day(2026, 11, 15), "", "", true, "first day of the range"},
        {"Within 1 Month", "Any", "Any", day(2026, 11, 14), "", "", false, "day before the range"},
        {"Within 2 Years", "Any", "Any", day(2024, 12, 15), "", "", true, "two years back"},
        {"Anytime", "Any", "Any", day(1990, 1, 1), "", "", true, "no date predicate"},
        {"Anytime", "CT,MR", "Any", none, "MR BRAIN W/O", "", true, "second code"},
        {"Anytime", "CT,MR", "Any", none, "ct chest", "", true, "case ignored"},
        {"Anytime", "CT,MR", "Any", none, "US ABDOMEN", "", false, "neither code"},
        {"Anytime", "CT,MR", "Any", none, "", "", false, "empty subtitle"},
        {"Anytime", "Any", "Chest", none, "", "CT CHEST W/O", true, "body part in the title"},
        {"Anytime", "Any", "Chest", none, "CHEST", "HEAD", false, "body part only in the subtitle"},
        {"Anytime", "Any", "", none, "", "HEAD", true, "empty body part means any"},
    };
    // Each row is checked twice: once as described, then with filters disabled, where every row
    // must pass.
    for (const auto &c : cases) {
        FilterSnapshot s;
        s.fileExists = s.enabled = true;
        s.dateRange = c.range;
        s.modalities = c.modalities;
        s.bodyPart = c.bodyPart;
        const auto f = LocalStudyFilter::from(s, now);
        EXPECT_EQ(f.accepts(c.clinical, c.subtitle, c.title), c.pass) << c.why;
        s.enabled = false;
        EXPECT_TRUE(LocalStudyFilter::from(s, now).accepts(c.clinical, c.subtitle, c.title)) << "disabled: " << c.why;
    }
}

TEST(SortOrder, MenuOffersTheOtherThreeCodesInOrder)
{
    // The menu lists the three codes from 31 to 34 other than the current one, in ascending order;
    // 0, a code never set, behaves like 32.
    struct Case { int current; QList<int> rows; } cases[] = {
        {31, {32, 33, 34}}, {32, {31, 33, 34}}, {33, {31, 32, 34}}, {34, {31, 32, 33}},
        {0, {31, 33, 34}}, // never given: like the default 32
    };
    for (const auto &c : cases)
        EXPECT_EQ(SortOrder::menuRows(c.current), c.rows) << c.current;
    EXPECT_EQ(SortOrder::menuPicture(33), "button-modal-orderby-patient-asc.png");
    EXPECT_EQ(SortOrder::buttonPicture(31), "button-bottom-bar-orderby-icon-date-asc.png");
    // A code outside 31 to 34 has no button picture.
    EXPECT_TRUE(SortOrder::buttonPicture(35).isEmpty());
}

TEST(ChoiceList, ShippedListsHoldTheTextsTheFiltersCompare)
{
    // These exact strings must match the ranges startDate compares against.
    EXPECT_EQ(ChoiceList::dateRanges(), QStringList({"Anytime", "Within 24 Hours", "Within 1 Month",
                                                     "Within 6 Months", "Within 1 Year", "Within 2 Years"}));
    const QStringList modalities = ChoiceList::modalities();
    for (const char *code : {"CT", "MR", "CR", "DX", "US", "NM", "PT", "MG", "XA", "RF", "OT"})
        EXPECT_TRUE(modalities.contains(code)) << code;
    // No modality may contain a comma, because a modality filter holds several codes joined by
    // commas, as in "CT,MR".
    for (const QString &m : modalities)
        EXPECT_FALSE(m.contains(',')) << m.toStdString();
    EXPECT_GE(ChoiceList::bodyParts().size(), 5);
    // An empty string is not a choice, since an empty body part already means any.
    EXPECT_FALSE(ChoiceList::bodyParts().contains(QString()));
}

TEST(ChoiceList, RowsFollowTheRowNumbersNotTheFileOrder)
{
    // Ten and more rows: "10" sorts before "2" as text but must come after it.
    QVariantMap dict;
    for (int i = 0; i < 12; ++i)
        dict.insert(QString::number(i), QStringLiteral("row %1").arg(i));
    const QString dir = test::home() + "/res";
    QDir().mkpath(dir);
    ASSERT_TRUE(PropertyList::save(dir + "/Test.plist", dict));
    // Points ChoiceList at the folder holding the test plist.
    qputenv("LUMORA_RESOURCES", dir.toUtf8());
    const QStringList rows = ChoiceList::load("Test.plist");
    ASSERT_EQ(rows.size(), 12);
    EXPECT_EQ(rows[2], "row 2");
    EXPECT_EQ(rows[10], "row 10");
    // A missing plist gives an empty list.
    EXPECT_TRUE(ChoiceList::load("Missing.plist").isEmpty());
}
