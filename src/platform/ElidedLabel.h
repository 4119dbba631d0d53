#pragma once
#include <QLabel>

namespace lumora {

// A one-line label whose text ends in "…" when it is wider than the label, with the whole
// text as its tooltip and accessible name, so a long name is never cut. text() is what is
// shown; fullText() what was set.
class ElidedLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString fullText READ fullText WRITE setFullText)
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);

    QString fullText() const { return m_full; }
    void setFullText(const QString &text);
    bool isElided() const { return text() != m_full; }

    // Wants the whole text, but a layout may give it as little as a few characters.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void elide();

    QString m_full;
};

}
