// The stack viewer and the DICOM header panel over it.
#include "app/LumoraViewController.h"
#include "app/Panels.h"
#include "platform/Log.h"
#include "downloads/StorageLimits.h"
#include "viewer/DCMHeaderView.h"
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
    vc.registerPanel(VC::Stack, [&vc](const QVariant &seriesId) -> QWidget * {
        RecordStore *store = vc.managedObjectContext();
        if (!store)
            return nullptr;
        auto *stack = new StackView(*store, &vc, viewerSpaceTest(vc), vc.orientation());
        stack->setSeriesID(seriesId.toString());
        QObject::connect(stack, &StackView::onStackViewBack, &vc, &VC::onStackViewBack);
        QObject::connect(stack, &StackView::onStackViewSeeAll, &vc, &VC::onStackViewSeeAll);
        QObject::connect(stack, &StackView::onRadiologyReport, &vc, &VC::onRadiologyReport);
        QObject::connect(stack, &StackView::onDicomHeaderView, &vc, &VC::onDicomHeaderView);
        return stack;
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
