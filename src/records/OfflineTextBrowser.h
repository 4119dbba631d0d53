#pragma once
#include <QTextBrowser>

namespace lumora {

// A read-only text view for reports and documents that loads nothing: no image, style sheet
// or link target of a document reaches the network or the disk, and links do not navigate.
class OfflineTextBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit OfflineTextBrowser(QWidget *parent = nullptr);
    QVariant loadResource(int type, const QUrl &name) override;
};

}
