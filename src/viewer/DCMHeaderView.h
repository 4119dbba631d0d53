#pragma once
#include "platform/Orientation.h"

#include <QStringList>
#include <QVariantMap>
#include <QWidget>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace lumora {

// One row of the header listing: the attribute name and its value, wrapped.
class DicomHeaderLocalCell : public QWidget {
    Q_OBJECT
public:
    explicit DicomHeaderLocalCell(const QString &tag, const QString &value, QWidget *parent = nullptr);
    QLabel *tagLabel() const { return m_tagLabel; }
    QLabel *valueLabel() const { return m_valueLabel; }
    // The value wraps within `width`; the label is as high as its lines.
    void setValueWidth(int width);
    // The value's width in a row `rowWidth` wide: what the name leaves.
    static int valueWidthFor(int rowWidth);

private:
    QString m_value;
    QLabel *m_tagLabel;
    QLabel *m_valueLabel;
};

// The listing of the DICOM header of the slice on the stack viewer's canvas: one row per
// attribute in tag order, values wrapped at word boundaries within the width the panel
// leaves them (ValueWidth until it is laid out). A snapshot taken at opening.
// A search field narrows the rows as one types.
class DCMHeaderView : public QWidget, public PanelEvents {
    Q_OBJECT
public:
    explicit DCMHeaderView(QWidget *parent = nullptr);

    // A copy of `dict` without the entries whose value is empty or begins with "Error"
    // (the header reader's texts for values it cannot show).
    static QVariantMap cleanDicomDict(const QVariantMap &dict);
    // The keys of `dict` in the order of their tags; names the data dictionary does not know
    // come last, by name.
    static QStringList keysInTagOrder(const QVariantMap &dict);
    // Height of a row (and of its value label) for `value`: the wrapped height at Arial
    // 10.5 pt (14 pixels at 96 dpi) within `width` points, plus 20; 20 without a value.
    static int rowHeight(const QString &value, int width = ValueWidth);
    // The width the values wrap in now.
    int valueWidth() const { return m_valueWidth; }

    // True when `query` (case-insensitive) is part of the attribute name, of its value, or of
    // its tag number written "gggg,eeee" (also "(gggg,eeee)" or "ggggeeee"). An empty query
    // matches every row.
    static bool matchesSearch(const QString &key, const QString &value, const QString &query);

    void setDicomHeaderDict(const QVariantMap &dict);
    // Shows only the rows matching `query`; the search field holds the same text.
    void setSearchText(const QString &query);
    // The keys of the rows shown, in order.
    QStringList shownKeys() const;
    QLineEdit *searchField() const { return m_searchField; }
    const QVariantMap &dicomHeaderDict() const { return m_dicomHeaderDict; }
    QStringList keys() const { return m_keys; }

    QTableWidget *tableView() const { return m_tableView; }
    QPushButton *closeButton() const { return m_closeButton; }
    DicomHeaderLocalCell *cellAt(int row) const;

    static constexpr int ValueWidth = 280;
    static constexpr int DefaultRowHeight = 21;
    static constexpr int MaxFrameWidth = 1100;

signals:
    void onCloseDicomHeader();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitRowsToWidth();

    QVariantMap m_dicomHeaderDict;
    QStringList m_keys;
    int m_valueWidth = ValueWidth;
    QFrame *m_imageView;
    QLabel *m_titleLabel;
    QTableWidget *m_tableView;
    QLineEdit *m_searchField;
    QPushButton *m_closeButton;
};

}
