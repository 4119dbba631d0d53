// The stack viewer and the DICOM header panel over it.
#include "app/LocalOpening.h"
#include "app/LumoraViewController.h"
#include "app/Panels.h"
#include "downloads/StorageLimits.h"
#include "platform/Log.h"
#include "platform/RecordButton.h"
#include "store/RecordFiles.h"
#include "store/RecordStore.h"
#include "viewer/AdaptiveBar.h"
#include "viewer/CompareView.h"
#include "viewer/DCMHeaderView.h"
#include "viewer/MissingSlices.h"
#include "viewer/MprView.h"
#include "viewer/StackView.h"

#include <QFileInfo>

namespace lumora {

std::function<bool(const QString &)> viewerSpaceTest(LumoraViewController &vc)
{
    // Spares the viewed study as well as the queue's, without touching the queue's series.
    return [&vc](const QString &viewedSeriesId) { return vc.storageLimits()->enoughSpaceSparing(viewedSeriesId); };
}

namespace {

// Keeps the paths whose files exist, in their given order; missing ones are dropped without
// notice.
QStringList stored(const QStringList &files)
{
    QStringList out;
    for (const QString &f : files)
        if (QFileInfo::exists(f))
            out << f;
    return out;
}

// Gives the series description with the modality in brackets, for example "Axial T1 (MR)".
QString compareTitle(const SeriesPtr &s)
{
    return QStringLiteral("%1 (%2)").arg(s->seriesDesc(), s->modality());
}

// The stack viewer's series, then every other series of the same patient with files on disk.
QList<CompareSeries> compareCandidates(RecordStore &store, const QString &seriesId, const QStringList &ownFiles)
{
    // Gives an empty list when the series id matches no series in the store. With duplicate ids,
    // the last match wins.
    QList<CompareSeries> out;
    SeriesPtr own;
    for (const SeriesPtr &s : store.series())
        if (s->seriesId() == seriesId)
            own = s;
    if (!own)
        return out;
    // The viewed series comes first, with only those of its slice paths that exist on disk.
    out.push_back({compareTitle(own), stored(ownFiles)});
    const StudyPtr ownStudy = own->owner();
    // Without a study or a patient, the loop below skips every series, so only the viewed series
    // is offered.
    const PatientPtr patient = ownStudy ? ownStudy->owner() : nullptr;
    for (const SeriesPtr &s : store.series()) {
        const StudyPtr study = s->owner();
        if (s == own || !study || !patient || study->owner() != patient)
            continue;
        QStringList files;
        // Tries the larger of the two counts. For example, 40 instances stored out of 120
        // announced gives paths 1 to 120, and only the files found on disk are kept.
        const int n = std::max(s->instanceCount(), s->numSeriesRelatedInstance().toInt());
        for (int k = 1; k <= n; ++k)
            files << RecordFiles::absolute(RecordFiles::imagePath(study->studyId(), s->seriesId(), k));
        files = stored(files);
        // A series with no files on disk is left out of the candidates.
        if (!files.isEmpty())
            out.push_back({compareTitle(s), files});
    }
    return out;
}

}

void registerViewerPanels(LumoraViewController &vc)
{
    using VC = LumoraViewController;
    // The argument is either a LocalSeriesRef or a series id string, which is paired with the
    // controller's store; with no store, the factory returns null and makes no viewer.
    vc.registerPanel(VC::Stack, [&vc](const QVariant &argument) -> QWidget * {
        // A series id opens the user's store; a local opening brings its own.
        const bool local = argument.metaType() == QMetaType::fromType<LocalSeriesRef>();
        const LocalSeriesRef ref = local ? argument.value<LocalSeriesRef>()
                                         : LocalSeriesRef{vc.managedObjectContext(), argument.toString()};
        if (!ref.store)
            return nullptr;
        auto *stack = new StackView(*ref.store, &vc, viewerSpaceTest(vc), vc.orientation());
        stack->setSeriesID(ref.seriesId);
        QObject::connect(stack, &StackView::onStackViewBack, &vc, &VC::onStackViewBack);
        QObject::connect(stack, &StackView::onDicomHeaderView, &vc, &VC::onDicomHeaderView);
        // Playback is stopped before the MPR panel opens over the stack.
        QObject::connect(stack, &StackView::onMprView, &vc, [&vc, stack, local] {
            stack->stopPlay();
            // A series of the user's store fetches what is not downloaded yet; local files
            // are all there is.
            vc.openPanel(VC::Mpr, local ? QVariant(stack->slicePaths())
                                        : QVariant(QVariantMap{{QStringLiteral("files"), stack->slicePaths()},
                                                               {QStringLiteral("seriesId"), stack->seriesId()}}));
        });
        if (local) {
            // Local files have no grid of stored thumbnails and no report on a server.
            stack->navBar()->setButtonShown(stack->gridButton(), false);
            stack->navBar()->setButtonShown(stack->compareButton(), false);
            stack->navBar()->setButtonShown(stack->reportButton(), false);
            return stack;
        }
        // The compare candidates are collected when the button is pressed, so they reflect the
        // files on disk at that moment.
        QObject::connect(stack, &StackView::onCompareView, &vc, [&vc, stack] {
            stack->stopPlay();
            vc.openPanel(VC::Compare, QVariant::fromValue(compareCandidates(*vc.managedObjectContext(), stack->seriesId(),
                                                                            stack->slicePaths())));
        });
        QObject::connect(stack, &StackView::onStackViewSeeAll, &vc, &VC::onStackViewSeeAll);
        QObject::connect(stack, &StackView::onRadiologyReport, &vc, &VC::onRadiologyReport);
        return stack;
    });
    vc.registerPanel(VC::Mpr, [&vc](const QVariant &argument) -> QWidget * {
        // A plain string list converts to an empty map, which selects the local path: no
        // MissingSlices helper, and the list itself gives the files.
        const QVariantMap online = argument.toMap();
        MissingSlices *missing = nullptr;
        if (!online.isEmpty()) {
            RecordStore &store = *vc.managedObjectContext();
            // For a store series, MissingSlices gets the current series record and the shared
            // space test, so that it can fetch the slices not yet on disk.
            missing = new MissingSlices(store, store.getCurrentSeries(online.value(QStringLiteral("seriesId")).toString()),
                                        viewerSpaceTest(vc));
            // A failure with alert code 0 shows nothing; any other code is shown as that alert.
            QObject::connect(missing, &MissingSlices::failed, &vc, [&vc](const QString &, int alertCode) {
                if (alertCode)
                    vc.showAlert(alertCode);
            });
        }
        const QStringList files = online.isEmpty() ? argument.toStringList() : online.value(QStringLiteral("files")).toStringList();
        // The MPR panel gets no parent here; it receives the file list, the current orientation
        // and the helper, which is null for local files.
        auto *mpr = new MprView(files, vc.orientation(), nullptr, missing);
        QObject::connect(mpr, &MprView::onCloseMpr, &vc, [&vc] { vc.closePanel(VC::Mpr); });
        return mpr;
    });
    vc.registerPanel(VC::Compare, [&vc](const QVariant &candidates) -> QWidget * {
        // The candidates come from the list built by compareCandidates on the stack viewer's
        // compare request.
        auto *compare = new CompareView(candidates.value<QList<CompareSeries>>());
        QObject::connect(compare, &CompareView::onCloseCompare, &vc, [&vc] { vc.closePanel(VC::Compare); });
        return compare;
    });
    vc.registerPanel(VC::DicomHeader, [&vc](const QVariant &dict) -> QWidget * {
        auto *header = new DCMHeaderView;
        // The header map is passed to the panel as it is; only its size is logged below.
        header->setDicomHeaderDict(dict.toMap());
        // The count only: header values are patient data.
        LOG(QStringLiteral("dicomHeaderController.dicomHeaderDict: %1 entries"), QString::number(dict.toMap().size()));
        QObject::connect(header, &DCMHeaderView::onCloseDicomHeader, &vc, &VC::onCloseDicomHeader);
        return header;
    });
}

}
