// The stack viewer and the DICOM header panel over it.
#include "app/LocalOpening.h"
#include "app/LumoraViewController.h"
#include "app/Panels.h"
#include "platform/Log.h"
#include "platform/RecordButton.h"
#include "downloads/StorageLimits.h"
#include "viewer/DCMHeaderView.h"
#include "viewer/MprView.h"
#include "viewer/AdaptiveBar.h"
#include "viewer/StackView.h"

namespace lumora {

std::function<bool(const QString &)> viewerSpaceTest(LumoraViewController &vc)
{
    // Spares the viewed study as well as the queue's, without touching the queue's series.
    return [&vc](const QString &viewedSeriesId) { return vc.storageLimits()->enoughSpaceSparing(viewedSeriesId); };
}

void registerViewerPanels(LumoraViewController &vc)
{
    using VC = LumoraViewController;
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
        QObject::connect(stack, &StackView::onMprView, &vc, [&vc, stack] {
            stack->stopPlay();
            vc.openPanel(VC::Mpr, stack->slicePaths());
        });
        if (local) {
            // Local files have no grid of stored thumbnails and no report on a server.
            stack->navBar()->setButtonShown(stack->gridButton(), false);
            stack->navBar()->setButtonShown(stack->reportButton(), false);
            return stack;
        }
        QObject::connect(stack, &StackView::onStackViewSeeAll, &vc, &VC::onStackViewSeeAll);
        QObject::connect(stack, &StackView::onRadiologyReport, &vc, &VC::onRadiologyReport);
        return stack;
    });
    vc.registerPanel(VC::Mpr, [&vc](const QVariant &files) -> QWidget * {
        auto *mpr = new MprView(files.toStringList(), vc.orientation());
        QObject::connect(mpr, &MprView::onCloseMpr, &vc, [&vc] { vc.closePanel(VC::Mpr); });
        return mpr;
    });
    vc.registerPanel(VC::DicomHeader, [&vc](const QVariant &dict) -> QWidget * {
        auto *header = new DCMHeaderView;
        header->setDicomHeaderDict(dict.toMap());
        // The count only: header values are patient data.
        LOG(QStringLiteral("dicomHeaderController.dicomHeaderDict: %1 entries"), QString::number(dict.toMap().size()));
        QObject::connect(header, &DCMHeaderView::onCloseDicomHeader, &vc, &VC::onCloseDicomHeader);
        return header;
    });
}

}
