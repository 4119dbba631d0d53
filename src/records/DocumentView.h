#pragma once
#include "records/DocumentConverter.h"

#include <QBuffer>
#include <QWidget>
#include <memory>

class QLabel;
class QPdfDocument;
class QPdfView;
class QPushButton;
class QStackedWidget;
class QTextBrowser;

namespace Ui {
class DocumentView;
}

namespace lumora {

class ActivityIndicator;

// The content of the document popover: a clinical document shown by its type. PDF in a PDF
// view with page navigation and zoom, straight from the bytes; text, HTML and the converted
// RTF, DOC and DOCX in a text view that loads nothing; any other type as a notice with the
// document's title, type and size and a button that hands it to the desktop's own viewer.
class DocumentView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 748;

    explicit DocumentView(QWidget *parent = nullptr);
    ~DocumentView() override;

    // Shows a document. Every type but PDF first goes to its scratch file (ScratchFiles);
    // false when that file cannot be written: the view then stays empty. The activity
    // indicator runs until the content is shown or has failed.
    bool loadDocument(const QString &title, const QString &type, const QByteArray &content);
    // The indicator while the document's bytes are still being fetched.
    void startLoading();
    void stopLoading();

    ActivityIndicator *loading() const { return m_loading; }
    QStackedWidget *docView() const;
    QPdfView *pdfView() const;
    QPdfDocument *pdfDocument() const { return m_pdf; }
    QTextBrowser *textView() const;
    QWidget *unsupportedPanel() const;
    QLabel *titleLabel() const;
    QLabel *pageLabel() const;
    QPushButton *openExternallyButton() const;
    QPushButton *previousPageButton() const;
    QPushButton *nextPageButton() const;
    QPushButton *zoomInButton() const;
    QPushButton *zoomOutButton() const;
    // What is shown now (Unsupported also while nothing is).
    DocumentRendition::Kind shownKind() const { return m_kind; }
    // The scratch file the shown document went through; empty for a PDF.
    QString scratchPath() const { return m_scratchPath; }
    bool isLoading() const { return m_busy; }

public slots:
    void previousPage();
    void nextPage();
    void zoomIn();
    void zoomOut();
    void fitToWidth();
    // Hands the document to the desktop's viewer for its type.
    void openExternally();

signals:
    // The content is on screen (true) or could not be shown (false).
    void loadFinished(bool shown);

private:
    void present(const DocumentRendition &rendition);
    void showUnsupported(const QString &reason);
    void showPdf();
    void updatePageControls();
    void setPdfControlsVisible(bool visible);
    void positionLoading();
    void resizeEvent(QResizeEvent *event) override;

    std::unique_ptr<Ui::DocumentView> ui;
    ActivityIndicator *m_loading;
    DocumentConverter *m_converter;
    QPdfDocument *m_pdf;
    QBuffer m_pdfBytes;
    DocumentRendition::Kind m_kind = DocumentRendition::Kind::Unsupported;
    QString m_title;
    QString m_type;
    QByteArray m_content;
    QString m_scratchPath;
    bool m_busy = false;
};

}
