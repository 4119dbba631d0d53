/*
 * Checks that the controller's first appearance fills each study's missing clinical date from its
 * date text and saves it. A study that already has a date is kept, and text that cannot be read
 * leaves the date invalid. Results are read from a freshly opened store.
 */
#include "StandIns.h"
#include "TestSupport.h"

#include "app/LumoraViewController.h"
#include "store/RecordStore.h"

#include <gtest/gtest.h>

using namespace lumora;

namespace {
// EXPECT only reports the error and may return null, so every caller asserts on the result.
std::unique_ptr<RecordStore> openStore()
{
    QString error;
    auto store = RecordStore::open(lumora::test::home() + "/Lumora.sqlite", &error);
    EXPECT_TRUE(store) << error.toStdString();
    return store;
}
}

TEST(StoreCleanup, MissingClinicalDateIsFilledFromTheDateTextAtStart)
{
    {
        // This store is destroyed at the end of the block, before the controller's store opens the
        // same file.
        auto store = openStore();
        ASSERT_TRUE(store);
        auto missing = store->insertNew<Study>();
        missing->setStudyId("missing");
        // The expected result reads this text as month first, giving March 4th.
        missing->setDate("03/04/2012");
        auto kept = store->insertNew<Study>();
        kept->setStudyId("kept");
        kept->setDate("03/04/2012");
        kept->setClinicalDate(QDateTime(QDate(2001, 1, 2), QTime(0, 0)));
        auto unreadable = store->insertNew<Study>();
        unreadable->setStudyId("unreadable");
        // Text in this form is expected not to be read.
        unreadable->setDate("2012-03-04");
        ASSERT_TRUE(store->save());
    }
    auto store = openStore();
    ASSERT_TRUE(store);
    // The controller takes ownership of the animator.
    auto *animator = new lumora::test::ManualAnimator;
    LumoraViewController vc(store.get(), std::unique_ptr<ShellAnimator>(animator));
    vc.show();  // the first appearance cleans the store up

    // What the next start reads from the file.
    store.reset();
    // The old store is reset first, so this open sees only what was saved to the file.
    auto reopened = openStore();
    ASSERT_TRUE(reopened);
    // A missing id would default to an invalid QDateTime and fail the first two checks.
    std::map<QString, QDateTime> dates;
    for (const StudyPtr &s : reopened->studies())
        dates[s->studyId()] = s->clinicalDate();
    EXPECT_EQ(dates["missing"].date(), QDate(2012, 3, 4)) << "March 4th, not April 3rd";
    EXPECT_EQ(dates["kept"].date(), QDate(2001, 1, 2));
    EXPECT_FALSE(dates["unreadable"].isValid());
}
