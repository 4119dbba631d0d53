/*
 * Builds the filter choice lists shown over the filter panel. ChoiceListView fills a list from a
 * choice resource and checks the row whose text equals the stored setting. A click stores that
 * row's text and emits chosen; ClinicalDRView and BodyPartView each bind a resource and key and
 * relay chosen as their own signal. ModalitiesView instead reads the stored comma-joined text
 * once, toggles marks in memory on each click, and writes them back only from Done.
 */
#include "records/FilterLists.h"

#include "platform/Settings.h"
#include "records/ChoiceList.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumora {

namespace {
constexpr int kRowHeight = 44;

QListWidget *makeTable(QWidget *parent)
{
    auto *table = new QListWidget(parent);
    table->setObjectName(QStringLiteral("tableView"));
    table->setUniformItemSizes(true);
    table->setStyleSheet(QStringLiteral("QListWidget { background: white; font-size: 11pt; }"));
    return table;
}

// A button is created only for each non-null out pointer; the caller names and connects it after
// this returns.
QWidget *makeHeader(const QString &title, QWidget *parent, QPushButton **left, QPushButton **right)
{
    auto *bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("navigationBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("#navigationBar { background: #2b3a4f; } QLabel { color: white; }"));
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(8, 4, 8, 4);
    if (left) {
        *left = new QPushButton(bar);
        layout->addWidget(*left);
    }
    auto *label = new QLabel(title, bar);
    label->setObjectName(QStringLiteral("titleLabel"));
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 12pt;"));
    layout->addWidget(label, 1);
    if (right) {
        *right = new QPushButton(bar);
        layout->addWidget(*right);
    }
    return bar;
}

// Checked by storedValue and onDone before they touch the filter settings.
bool filterFileReadable() { return QFileInfo(Settings::path(Settings::File::Filter)).isReadable(); }
}

// The rows are loaded once and added in m_rows order, so a table row index is also an m_rows
// index.
ChoiceListView::ChoiceListView(const QString &resourceName, const QString &settingKey, const QString &fallback,
                               const QString &title, QWidget *parent)
    : QWidget(parent), m_key(settingKey), m_fallback(fallback), m_rows(ChoiceList::load(resourceName))
{
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeader(title, this, nullptr, nullptr));
    m_table = makeTable(this);
    layout->addWidget(m_table, 1);
    for (const QString &text : m_rows) {
        auto *item = new QListWidgetItem(text, m_table);
        item->setSizeHint(QSize(0, kRowHeight));
    }
    connect(m_table, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { didSelectRow(m_table->row(item)); });
    reloadData();
}

QString ChoiceListView::storedValue() const
{
    // An unreadable file gives the subclass's fallback, "Anytime" or "Any".
    if (!filterFileReadable())
        return m_fallback;
    return Settings::filter(m_key).toString();
}

void ChoiceListView::reloadData()
{
    const QString stored = storedValue();
    for (int i = 0; i < m_table->count(); ++i) {
        QListWidgetItem *item = m_table->item(i);
        // Exact text equality: a stored value that matches no row leaves every row unchecked.
        const bool checked = item->text() == stored;
        item->setData(Qt::CheckStateRole, checked ? Qt::Checked : Qt::Unchecked);
        // Without ItemIsUserCheckable the check mark is display only; a click works through
        // itemClicked instead.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    }
}

void ChoiceListView::didSelectRow(int row)
{
    // Guards against the −1 that row() gives for an item not in the table.
    if (row < 0 || row >= m_rows.size())
        return;
    // Stored before reloadData so that the check mark moves to the new row before chosen is
    // emitted.
    Settings::setFilter(m_key, m_rows[row]);
    reloadData();
    emit chosen();
}

ClinicalDRView::ClinicalDRView(QWidget *parent)
    : ChoiceListView(QStringLiteral("DateRanges.plist"), keys::DateRange, QStringLiteral("Anytime"),
                     tr("Date Range"), parent)
{
    setObjectName(QStringLiteral("ClinicalDRView"));
    // The chosen signal is relayed as updateRange, which the filter panel listens to.
    connect(this, &ChoiceListView::chosen, this, &ClinicalDRView::updateRange);
}

BodyPartView::BodyPartView(QWidget *parent)
    : ChoiceListView(QStringLiteral("BodyParts.plist"), keys::BodyPart, QStringLiteral("Any"), tr("Body Part"), parent)
{
    setObjectName(QStringLiteral("BodyPartView"));
    connect(this, &ChoiceListView::chosen, this, &BodyPartView::updateBodyPart);
}

ModalitiesView::ModalitiesView(QWidget *parent) : QWidget(parent), m_rows(ChoiceList::modalities())
{
    setObjectName(QStringLiteral("ModalitiesView"));
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QPushButton *clear = nullptr;
    QPushButton *done = nullptr;
    layout->addWidget(makeHeader(tr("Modalities"), this, &clear, &done));
    clear->setObjectName(QStringLiteral("clearAllButton"));
    clear->setText(tr("Clear All"));
    done->setObjectName(QStringLiteral("doneButton"));
    done->setText(tr("Done"));
    connect(clear, &QPushButton::clicked, this, &ModalitiesView::onClearAll);
    connect(done, &QPushButton::clicked, this, &ModalitiesView::onDone);
    m_table = makeTable(this);
    layout->addWidget(m_table, 1);

    // The stored text is read once; the marks then live here until the list closes.
    const QString stored = Settings::filter(keys::Modalities).toString();
    // "Any" marks nothing. Example: "CT,MR" marks the rows with exactly those texts; a piece that
    // matches no row is lost at the next Done.
    const QStringList parts = stored == QLatin1String("Any") ? QStringList() : stored.split(QLatin1Char(','));
    for (const QString &text : m_rows) {
        auto *item = new QListWidgetItem(text, m_table);
        item->setSizeHint(QSize(0, kRowHeight));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        const bool marked = parts.contains(text);
        // m_marks is appended in row order, so it lines up with m_rows and the table rows.
        m_marks << marked;
        item->setData(Qt::CheckStateRole, marked ? Qt::Checked : Qt::Unchecked);
    }
    connect(m_table, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { didSelectRow(m_table->row(item)); });
}

// Any row out of range counts as unmarked.
bool ModalitiesView::isMarked(int row) const { return row >= 0 && row < m_marks.size() && m_marks[row]; }

QString ModalitiesView::joinedMarks() const
{
    QStringList marked;
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_marks[i])
            marked << m_rows[i];
    // Joined in row order, not click order: marks on rows 0 and 2 give "row0text,row2text". No
    // marks give "Any".
    return marked.isEmpty() ? QStringLiteral("Any") : marked.join(QLatin1Char(','));
}

void ModalitiesView::didSelectRow(int row)
{
    if (row < 0 || row >= m_marks.size())
        return;
    // Toggles the mark only in memory; nothing is stored until onDone.
    m_marks[row] = !m_marks[row];
    m_table->item(row)->setData(Qt::CheckStateRole, m_marks[row] ? Qt::Checked : Qt::Unchecked);
}

void ModalitiesView::onClearAll()
{
    // Clearing also stays in memory until Done.
    for (int i = 0; i < m_marks.size(); ++i) {
        m_marks[i] = false;
        m_table->item(i)->setData(Qt::CheckStateRole, Qt::Unchecked);
    }
}

void ModalitiesView::onDone()
{
    // With an unreadable file the marks are discarded, but the signal is still emitted so the list
    // closes.
    if (filterFileReadable())
        Settings::setFilter(keys::Modalities, joinedMarks());
    emit modalitiesViewDone();
}

}
