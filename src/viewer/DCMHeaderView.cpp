/*
 * Shows a DICOM header, given as a map from names to values, as a searchable one-column table in a
 * rounded frame over a dimmed backdrop. setDicomHeaderDict sorts the keys by tag number into
 * m_keys and fills each row with a DicomHeaderLocalCell and a plain item that carries the
 * accessible text. It sizes each row by rowHeight for the current value width. A resize of the
 * table's viewport reaches fitRowsToWidth through the event filter, which recomputes that width,
 * resizes every cell and row, and keeps the top row in place. The search field drives
 * setSearchText, which hides the rows that matchesSearch rejects.
 */
#include "viewer/DCMHeaderView.h"

#include "dicom/iiDcmDictionary.h"
#include "platform/ElidedLabel.h"

#include <QFontMetrics>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>

namespace lumora {

namespace {
// The same font draws the values and measures them in rowHeight, so the measured heights match the
// drawn text.
QFont valueFont()
{
    // 14 pixels at 96 dpi; in points it follows the platform's resolution.
    QFont f(QStringLiteral("Arial"));
    f.setPointSizeF(10.5);
    return f;
}
// The name width is used both in the cell layout and in valueWidthFor, so the two must agree.
constexpr int kTagWidth = 260;
constexpr int MinValueWidth = 160;
}

DicomHeaderLocalCell::DicomHeaderLocalCell(const QString &tag, const QString &value, QWidget *parent)
    : QWidget(parent), m_value(value)
{
    setObjectName(QStringLiteral("DicomHeaderLocalCell"));
    auto *layout = new QHBoxLayout(this);
    // These margins are where the 24 in valueWidthFor and the 20 in rowHeight come from.
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(16);
    // A long attribute name ends in an ellipsis, the whole name in its tooltip.
    m_tagLabel = new ElidedLabel(tag, this);
    m_tagLabel->setObjectName(QStringLiteral("tagLabel"));
    m_tagLabel->setFixedWidth(kTagWidth);
    m_tagLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_tagLabel->setStyleSheet(QStringLiteral("color: #1f3b57;"));
    QFont tagFont = valueFont();
    tagFont.setBold(true);
    m_tagLabel->setFont(tagFont);
    m_valueLabel = new QLabel(value, this);
    m_valueLabel->setObjectName(QStringLiteral("valueLabel"));
    m_valueLabel->setFont(valueFont());
    m_valueLabel->setWordWrap(true);
    m_valueLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The cell starts at the default width until the table fits it to its viewport.
    setValueWidth(DCMHeaderView::ValueWidth);
    layout->addWidget(m_tagLabel, 0, Qt::AlignTop);
    layout->addWidget(m_valueLabel, 0, Qt::AlignTop);
    layout->addStretch(1);
    // The accessible name reads "name: value".
    setAccessibleName(tag + QStringLiteral(": ") + value);
}

void DicomHeaderLocalCell::setValueWidth(int width)
{
    // rowHeight includes the 20 pixels of vertical margin, so taking 20 off leaves the label's own
    // text height.
    m_valueLabel->setFixedSize(width, DCMHeaderView::rowHeight(m_value, width) - 20);
}

// For a row 700 wide, 700 - 24 - 260 - 16 = 400. Any row narrower than 460 gets the floor of 160.
int DicomHeaderLocalCell::valueWidthFor(int rowWidth)
{
    // The row's margins, the name and the gap between them take the rest.
    return qMax(MinValueWidth, rowWidth - 24 - kTagWidth - 16);
}

DCMHeaderView::DCMHeaderView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("DCMHeaderView"));
    m_imageView = new QFrame(this);
    m_imageView->setObjectName(QStringLiteral("imageView"));
    m_imageView->setStyleSheet(QStringLiteral(
        "#imageView { background: #f6f8fb; border: 1px solid #9aa7b8; border-radius: 14px; }"));
    m_titleLabel = new QLabel(QStringLiteral("DICOM Header"), this);
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_titleLabel->setStyleSheet(QStringLiteral("color: #1f3b57; font-size: 15pt; font-weight: bold;"));
    m_tableView = new QTableWidget(this);
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_tableView->setAccessibleName(QStringLiteral("DICOM header"));
    m_tableView->setColumnCount(1);
    m_tableView->horizontalHeader()->hide();
    // Hiding the header and stretching the single column makes it fill the viewport.
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->verticalHeader()->hide();
    // This height applies only until each row is set from its value.
    m_tableView->verticalHeader()->setDefaultSectionSize(DefaultRowHeight);
    m_tableView->setSelectionMode(QAbstractItemView::NoSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows are tall and uneven, so scrolling goes by pixels rather than by rows.
    m_tableView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_tableView->setStyleSheet(QStringLiteral("QTableWidget { background: white; border: none; gridline-color: #d5dce5; }"));
    m_searchField = new QLineEdit(this);
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setAccessibleName(QStringLiteral("Search the header"));
    m_searchField->setPlaceholderText(QStringLiteral("Search: name, 0010,0010 or value"));
    m_searchField->setClearButtonEnabled(true);
    m_searchField->setStyleSheet(QStringLiteral(
        "QLineEdit { background: white; border: 1px solid #9aa7b8; border-radius: 8px; padding: 4px 8px; font-size: 10.5pt; }"));
    // Typing filters the rows at once.
    connect(m_searchField, &QLineEdit::textChanged, this, &DCMHeaderView::setSearchText);
    m_closeButton = new QPushButton(QStringLiteral("Close"), this);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setAccessibleName(QStringLiteral("Close the DICOM header"));
    m_closeButton->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; background: #239387; border-radius: 8px; padding: 6px 18px; font-size: 11.25pt; font-weight: bold; }"
        "QPushButton:pressed { background: #1a746b; }"));
    connect(m_closeButton, &QPushButton::clicked, this, &DCMHeaderView::onCloseDicomHeader);

    // The frame grows with the panel up to MaxFrameWidth, in the middle, the listing filling it.
    auto *head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(m_titleLabel);
    head->addWidget(m_searchField, 1);
    head->addSpacing(4);
    head->addWidget(m_closeButton);
    auto *inFrame = new QVBoxLayout(m_imageView);
    inFrame->setContentsMargins(16, 14, 16, 16);
    inFrame->setSpacing(12);
    inFrame->addLayout(head);
    inFrame->addWidget(m_tableView, 1);
    m_imageView->setMaximumWidth(MaxFrameWidth);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(32, 30, 32, 30);
    outer->addWidget(m_imageView);
    // The filter watches the viewport, not the table, because the viewport's width, which changes
    // as the scroll bar appears or goes, is what the cells get.
    m_tableView->viewport()->installEventFilter(this);
}

bool DCMHeaderView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_tableView->viewport() && event->type() == QEvent::Resize)
        fitRowsToWidth();
    return QWidget::eventFilter(watched, event);
}

void DCMHeaderView::fitRowsToWidth()
{
    const int width = DicomHeaderLocalCell::valueWidthFor(m_tableView->viewport()->width());
    // The same value width leaves everything as it is. For example, every viewport under 460 wide
    // yields 160, so no refit is done.
    if (width == m_valueWidth)
        return;
    // The rows take their new heights; the row at the top stays there.
    const int top = m_tableView->rowAt(0);
    m_valueWidth = width;
    for (int row = 0; row < m_keys.size(); ++row) {
        // cellAt gives null for a row without a cell widget, and such a row only gets its height.
        if (DicomHeaderLocalCell *cell = cellAt(row))
            cell->setValueWidth(width);
        m_tableView->setRowHeight(row, rowHeight(m_dicomHeaderDict.value(m_keys[row]).toString(), width));
    }
    if (top >= 0)
        m_tableView->scrollTo(m_tableView->model()->index(top, 0), QAbstractItemView::PositionAtTop);
}

QVariantMap DCMHeaderView::cleanDicomDict(const QVariantMap &dict)
{
    QVariantMap clean = dict;
    QStringList drop;
    // Keys are collected first and removed afterwards, so the map being walked is not changed.
    // Values that are empty or start with "Error" are dropped.
    for (auto it = dict.cbegin(); it != dict.cend(); ++it) {
        const QString value = it.value().toString();
        if (value.isEmpty() || value.startsWith(QLatin1String("Error")))
            drop << it.key();
    }
    for (const QString &key : drop)
        clean.remove(key);
    return clean;
}

QStringList DCMHeaderView::keysInTagOrder(const QVariantMap &dict)
{
    struct Key {
        quint64 order;
        QString name;
    };
    std::vector<Key> keys;
    keys.reserve(size_t(dict.size()));
    for (auto it = dict.cbegin(); it != dict.cend(); ++it) {
        const std::optional<quint32> tag = iiDcmDictionary::tagOfName(it.key());
        // A name with no known tag is given an order of 1 << 32, above any 32-bit tag, so unknown
        // names sort after all known tags.
        keys.push_back({tag ? quint64(*tag) : (quint64(1) << 32), it.key()});
    }
    std::sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
        // Rows go by tag number, then by name when the orders tie. For example, 0x00080020 comes
        // before 0x00100010.
        return a.order != b.order ? a.order < b.order : a.name < b.name;
    });
    QStringList out;
    for (const Key &k : keys)
        out << k.name;
    return out;
}

int DCMHeaderView::rowHeight(const QString &value, int width)
{
    // An empty value needs only the 20 pixels of margin.
    if (value.isEmpty())
        return 20;
    const QFontMetrics metrics(valueFont());
    // The 100000-pixel height lets word-wrapped text measure its full height without being
    // clipped.
    const QRect box = metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap | Qt::AlignLeft, value);
    return box.height() + 20;
}

bool DCMHeaderView::matchesSearch(const QString &key, const QString &value, const QString &query)
{
    const QString q = query.trimmed();
    // An empty query, or one that is all spaces, matches every row.
    if (q.isEmpty() || key.contains(q, Qt::CaseInsensitive) || value.contains(q, Qt::CaseInsensitive))
        return true;
    const std::optional<quint32> tag = iiDcmDictionary::tagOfName(key);
    if (!tag)
        return false;
    // The tag is formatted as "(0010,0010)" in upper-case hex and compared without case, with
    // spaces removed from the query. "0010 0010" becomes "00100010" and matches the comma-free
    // form "(00100010)".
    const QString number = QString::asprintf("(%04X,%04X)", unsigned(*tag >> 16), unsigned(*tag & 0xffff));
    QString compact = q;
    compact.remove(QLatin1Char(' '));
    return number.contains(compact, Qt::CaseInsensitive)
        || QString(number).remove(QLatin1Char(',')).contains(compact, Qt::CaseInsensitive);
}

void DCMHeaderView::setSearchText(const QString &query)
{
    // When called with text other than the field's, this sets the field and returns. The filtering
    // is then done by the call that textChanged brings back.
    if (m_searchField->text() != query) {
        m_searchField->setText(query);   // comes back here through textChanged
        return;
    }
    // Rows are hidden rather than removed, so row numbers keep matching m_keys.
    for (int row = 0; row < m_keys.size(); ++row)
        m_tableView->setRowHidden(row, !matchesSearch(m_keys[row], m_dicomHeaderDict.value(m_keys[row]).toString(), query));
}

// The keys come in row order, leaving out hidden rows.
QStringList DCMHeaderView::shownKeys() const
{
    QStringList out;
    for (int row = 0; row < m_keys.size(); ++row)
        if (!m_tableView->isRowHidden(row))
            out << m_keys[row];
    return out;
}

void DCMHeaderView::setDicomHeaderDict(const QVariantMap &dict)
{
    m_dicomHeaderDict = dict;
    // Contents and heights take the keys from this one list, so they always agree.
    m_keys = keysInTagOrder(dict);
    // clearContents drops the old items and cell widgets before the row count is set to the new
    // list.
    m_tableView->clearContents();
    m_tableView->setRowCount(int(m_keys.size()));
    for (int row = 0; row < m_keys.size(); ++row) {
        const QString value = dict.value(m_keys[row]).toString();
        // The row speaks as its cell reads; the cell widget draws it.
        auto *item = new QTableWidgetItem;
        // The plain item carries the text that accessibility reads, while the cell widget does the
        // drawing.
        item->setData(Qt::AccessibleTextRole, m_keys[row] + QStringLiteral(": ") + value);
        m_tableView->setItem(row, 0, item);
        auto *cell = new DicomHeaderLocalCell(m_keys[row], value);
        // New cells take the width last fitted, so they agree with the row heights set beside
        // them.
        cell->setValueWidth(m_valueWidth);
        m_tableView->setCellWidget(row, 0, cell);
        m_tableView->setRowHeight(row, rowHeight(value, m_valueWidth));
    }
    // The current search is applied again so that the new rows obey it.
    setSearchText(m_searchField->text());
}

DicomHeaderLocalCell *DCMHeaderView::cellAt(int row) const
{
    // Returns null for a row whose widget is missing or is not a cell.
    return qobject_cast<DicomHeaderLocalCell *>(m_tableView->cellWidget(row, 0));
}

void DCMHeaderView::paintEvent(QPaintEvent *)
{
    // Dims the viewer behind the panel.
    QPainter(this).fillRect(rect(), QColor(0, 0, 0, 150));
}

}
