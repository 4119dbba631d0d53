/*
 * Shows the filter settings panel: a switch for whether filters apply, and three rows showing the
 * stored date range, modalities and body part, each opening its list over the whole panel. The
 * values shown are read from the filter settings at each reloadData, which runs at construction
 * and whenever a list closes. At most one list is open, because showList closes any previous one.
 * Each list's chosen or done signal leads to closeList, which removes the list and redraws the
 * rows. The switch writes to the settings on each toggle.
 */
#include "records/FiltersView.h"
#include "ui_FiltersView.h"

#include "platform/ElidedLabel.h"
#include "platform/Settings.h"
#include "records/FilterLists.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumora {

namespace {
constexpr int kFormRowHeight = 54;
constexpr int kFormWidth = 720;
constexpr int kFormMargin = 40;

// A template so that the switch row can be a plain widget and the filter rows can be buttons, with
// the same horizontal layout that callers fetch back with static_cast.
template <class Cell>
Cell *makeCell(const QString &objectName, QWidget *parent)
{
    auto *cell = new Cell(parent);
    cell->setObjectName(objectName);
    cell->setAttribute(Qt::WA_StyledBackground);
    cell->setMinimumHeight(kFormRowHeight);
    auto *layout = new QHBoxLayout(cell);
    layout->setContentsMargins(16, 0, 16, 0);
    return cell;
}
}

FiltersView::FiltersView(QWidget *parent) : QWidget(parent), ui(std::make_unique<Ui::FiltersView>())
{
    ui->setupUi(this);
    setAttribute(Qt::WA_StyledBackground); // full-screen panel: paints its own background
    connect(ui->closeButton, &QPushButton::clicked, this, &FiltersView::closeFilters);
    connect(ui->applyButton, &QPushButton::clicked, this, &FiltersView::applyFilters);

    QWidget *table = ui->tableView;
    auto *rows = new QVBoxLayout(table);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    // Section 0: the switch.
    auto *switchCell = makeCell<QWidget>(QStringLiteral("FiltersCell"), table);
    const QString enabled = tr("Filters Enabled");
    auto *switchLabel = new QLabel(enabled, switchCell);
    static_cast<QHBoxLayout *>(switchCell->layout())->addWidget(switchLabel, 1);
    switchCell->setAccessibleName(enabled);
    m_switch = new QCheckBox(switchCell);
    m_switch->setObjectName(QStringLiteral("filtersSwitch"));
    m_switch->setAccessibleName(enabled);
    switchLabel->setBuddy(m_switch);
    switchCell->layout()->addWidget(m_switch);
    // Each toggle is stored at once; there is no separate save step for the switch.
    connect(m_switch, &QCheckBox::toggled, this, &FiltersView::onFiltersEnabled);
    rows->addWidget(switchCell);
    rows->addSpacing(18);

    // Section 1: the three filters, each a row that opens its list.
    m_filterTitles = QStringList{tr("Date Range"), tr("Modalities"), tr("Body Part")};
    for (int row = 0; row < m_filterTitles.size(); ++row) {
        auto *cell = makeCell<QPushButton>(QStringLiteral("FiltersCell3"), table);
        cell->setCursor(Qt::PointingHandCursor);
        auto *title = new QLabel(m_filterTitles[row], cell);
        title->setObjectName(QStringLiteral("titleLabel"));
        auto *value = new ElidedLabel(cell);
        value->setObjectName(QStringLiteral("filterLabel"));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto *disclosure = new QLabel(QStringLiteral("\u203A"), cell);
        disclosure->setObjectName(QStringLiteral("disclosureIndicator"));
        auto *layout = static_cast<QHBoxLayout *>(cell->layout());
        layout->setSpacing(12);
        layout->addWidget(title);
        layout->addWidget(value, 1);
        layout->addWidget(disclosure);
        // The labels let mouse events through so that a click anywhere on the row reaches the
        // button cell.
        for (QLabel *l : {title, static_cast<QLabel *>(value), disclosure})
            l->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The row is captured by value; section 1 is the only section that didSelectRow acts on.
        connect(cell, &QPushButton::clicked, this, [this, row] { didSelectRow(1, row); });
        rows->addWidget(cell);
        // Labels are appended in row order 0 to 2, and reloadData relies on that fixed order.
        m_filterLabels << value;
        m_filterRows << cell;
    }
    reloadData();
}

FiltersView::~FiltersView() = default;

// QList::value returns null for a row out of range.
QLabel *FiltersView::filterLabel(int row) const { return m_filterLabels.value(row); }

void FiltersView::reloadData()
{
    // Read at every drawing: the rows show what is stored now.
    const QVariantMap filters = Settings::read(Settings::File::Filter);
    // Blocked so that setting the switch from the settings does not fire toggled and write the
    // same value back.
    const QSignalBlocker block(m_switch);
    m_switch->setChecked(filters.value(keys::FiltersEnabled).toBool());
    const QString bodyPart = filters.value(keys::BodyPart).toString();
    m_filterLabels[0]->setText(filters.value(keys::DateRange).toString());
    m_filterLabels[1]->setText(filters.value(keys::Modalities).toString());
    // Only the body part falls back to "Any" when empty; the date range and modalities are shown
    // as stored, blank when unset.
    m_filterLabels[2]->setText(bodyPart.isEmpty() ? QStringLiteral("Any") : bodyPart);
    // Gives each row one spoken name, e.g. "Body Part: Any".
    for (int row = 0; row < m_filterRows.size(); ++row)
        m_filterRows[row]->setAccessibleName(
            QStringLiteral("%1: %2").arg(m_filterTitles[row], m_filterLabels[row]->text()));
}

void FiltersView::onFiltersEnabled(bool on) { Settings::setFilter(keys::FiltersEnabled, on); }

void FiltersView::didSelectRow(int section, int row)
{
    // Only the filter rows open lists; section 0 and rows beyond 2 do nothing.
    if (section != 1)
        return;
    if (row == 0) {
        auto *list = new ClinicalDRView(this);
        connect(list, &ClinicalDRView::updateRange, this, &FiltersView::updateRange);
        showList(list);
    } else if (row == 1) {
        auto *list = new ModalitiesView(this);
        connect(list, &ModalitiesView::modalitiesViewDone, this, &FiltersView::onModalitiesViewDone);
        showList(list);
    } else if (row == 2) {
        auto *list = new BodyPartView(this);
        connect(list, &BodyPartView::updateBodyPart, this, &FiltersView::updateBodyPart);
        showList(list);
    }
}

void FiltersView::showList(QWidget *list)
{
    // Any list already open is removed first, so only one list ever covers the panel.
    closeList();
    m_list = list;
    // The list covers the whole panel; resizeEvent keeps it that size.
    list->setGeometry(rect());
    list->show();
    list->raise();
}

void FiltersView::closeList()
{
    if (m_list) {
        m_list->hide();
        // deleteLater is used because closeList is reached from the list's own signal, while the
        // list's code is still on the stack.
        m_list->deleteLater();
        m_list = nullptr;
    }
    // Redrawn even when no list was open, so the rows pick up whatever the list stored.
    reloadData();
}

// Both single-choice lists close as soon as a row is chosen.
void FiltersView::updateRange() { onClinicalDRViewDone(); }
void FiltersView::onClinicalDRViewDone() { closeList(); }
void FiltersView::updateBodyPart() { onBodyPartViewDone(); }
void FiltersView::onBodyPartViewDone() { closeList(); }
void FiltersView::onModalitiesViewDone() { closeList(); }

void FiltersView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The rows read as a form: at most kFormWidth wide, in the middle of a wide panel.
    const int side = qMax(kFormMargin, (width() - kFormWidth) / 2);
    // The top margin is 40 / 2 + 4 = 24.
    ui->contentLayout->setContentsMargins(side, kFormMargin / 2 + 4, side, 0);
    // An open list follows the panel's size so that it keeps covering the panel.
    if (m_list)
        m_list->setGeometry(rect());
}

}
