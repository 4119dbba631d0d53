/*
 * Drives the record sources panel and the record list end to end against the companion server in
 * an offscreen split harness. The panel is prepended to the split's master stack, and a "*" search
 * pushes a new RecordsView; the test waits until that list holds as many rows as the server
 * answers. It then checks that the listed ids equal every study and document the library serves.
 * Finally it waits until each stored study points at a thumbnail in its own folder, and counts
 * thumbnail requests to show that rebuilding the rows reads from disk.
 */
#include "ServerFixture.h"
#include "SplitHarness.h"
#include "records/RecordCell.h"
#include "records/SeriesView.h"
#include "platform/Paths.h"
#include "platform/RecordButton.h"
#include "store/RecordFiles.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSet>
#include <QTest>

using namespace lumora;
using namespace lumora::recordserver;

namespace {

using EndToEnd = test::ServerFixture;

// The record sources panel and the record list, offscreen, against the companion server:
// "*" over "All Record Sources" lists the library with every study's thumbnail on disk.
TEST_F(EndToEnd, WildcardOverAllSourcesListsTheLibraryWithThumbnailsOnDisk)
{
    serverAccount("acct-1", "Hospital", *library);
    save();
    test::AlertRecorder alerts;
    test::Split split;
    split.host->resize(768, 1004);
    auto *panel = new PatientSearchMasterController(*store, &alerts, split.screen(), split.host.get());
    split.master.prepend(panel);
    split.host->show(); // first appearance: "All Record Sources" with an empty search text
    ASSERT_TRUE(QTest::qWaitForWindowExposed(split.host.get()));
    // The first appearance already pushes one list, so the master stack holds two entries.
    ASSERT_EQ(split.master.size(), 2);
    RecordsView *first = split.list();
    ASSERT_TRUE(first && first->bLocal() && first->bOnline());

    QTest::keyClicks(panel->searchBar(), "*");
    QTest::keyClick(panel->searchBar(), Qt::Key_Return);
    // Return pushes a third entry, the wildcard search's own list.
    ASSERT_EQ(split.master.size(), 3);
    RecordsView *list = split.list();
    ASSERT_NE(list, first);
    // Reparented and sized explicitly, so the list has its own geometry inside the offscreen host.
    list->setParent(split.host.get());
    list->setGeometry(0, 0, 320, 916);
    list->show();

    const int expected = test::ServerFixture::answerSize(*library);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->getNumRecords() == expected; }, 20000))
        << list->getNumRecords() << " of " << expected;
    EXPECT_TRUE(alerts.codes.isEmpty());
    EXPECT_EQ(Settings::user(keys::SelectedAccount), "All Record Sources");
    auto *detail = qobject_cast<SeriesView *>(panel->detailViewController());
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->numRecordsLabel()->text(), QStringLiteral("%1 Record(s)").arg(expected));

    QSet<QString> listed;
    for (int row = 0; row < list->recordsTable()->count(); ++row)
        listed << list->cellAt(row)->recordButton()->sRecordId();
    QSet<QString> served;
    for (const auto &s : library->library().studies())
        served << s.uid;
    for (const auto &d : library->library().documents())
        served << d.id;
    // The listed ids must equal the union of study uids and document ids, no more and no fewer.
    EXPECT_EQ(listed, served);

    // Every study row fetches its thumbnail once and keeps it in the study's folder.
    auto allOnDisk = [&] {
        store->refresh();
        for (const auto &s : store->studies())
            if (s->thumbnail() != RecordFiles::studyThumbnailPath(s->studyId()))
                return false;
        return true;
    };
    ASSERT_TRUE(QTest::qWaitFor(allOnDisk, 20000));
    for (const auto &s : store->studies()) {
        // A study's thumbnail lives at documentsDir/<studyId>/<studyId>.png.
        const QString path = Paths::documentsDir() + "/" + s->studyId() + "/" + s->studyId() + ".png";
        EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
    }
    for (int row = 0; row < list->recordsTable()->count(); ++row) {
        RecordCell *cell = list->cellAt(row);
        if (cell->recordButton()->property("bStudy").toBool()) {
            EXPECT_FALSE(cell->thumbnail()->pixmap().isNull()) << row;
        }
    }

    // Reopened, the rows read their thumbnails from disk: no second fetch.
    const QList<RequestRecord> requests = library->requests();
    // Only successful thumbnail answers count; exactly one per study shows that no study was
    // fetched twice.
    const int thumbnailRequests = int(std::count_if(requests.begin(), requests.end(),
        [&](const RequestRecord &r) { return r.target.contains("RetrieveThumbnail") && r.status == 200; }));
    EXPECT_EQ(thumbnailRequests, int(library->library().studies().size()));
    // Rebuilding the rows must start no fetch, because the thumbnails are already on disk.
    list->updateTableView();
    for (int row = 0; row < list->recordsTable()->count(); ++row)
        EXPECT_FALSE(list->cellAt(row)->isFetching());
}

}
