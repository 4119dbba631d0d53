/*
 * Sets the browser read-only with navigation off, and answers every resource request with an empty
 * value.
 */
#include "records/OfflineTextBrowser.h"

namespace lumora {

OfflineTextBrowser::OfflineTextBrowser(QWidget *parent) : QTextBrowser(parent)
{
    setReadOnly(true);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
}

QVariant OfflineTextBrowser::loadResource(int, const QUrl &) { return {}; }

}
