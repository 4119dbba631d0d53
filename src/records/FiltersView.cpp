#include "records/FiltersView.h"
#include "ui_FiltersView.h"

#include "platform/Settings.h"
#include "records/FilterLists.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace lumora {

namespace {
constexpr int kRowHeight = 54;

QWidget *makeCell(const QString &objectName, QWidget *parent)
{
    auto *cell = new QWidget(parent);
    cell->setObjectName(objectName);
    cell->setStyleSheet(QStringLiteral("QWidget { background: white; } QLabel { font-size: 16px; }"));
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

    QListWidget *table = ui->tableView;
    table->setSpacing(2);
    // Section 0: the switch.
    auto *switchCell = makeCell(QStringLiteral("FiltersCell"), table);
    const QString enabled = tr("Filters Enabled");
    switchCell->layout()->addWidget(new QLabel(enabled, switchCell));
    switchCell->setAccessibleName(enabled);
    m_switch = new QCheckBox(switchCell);
    m_switch->setObjectName(QStringLiteral("filtersSwitch"));
    m_switch->setAccessibleName(enabled);
    switchCell->layout()->addWidget(m_switch);
    connect(m_switch, &QCheckBox::toggled, this, &FiltersView::onFiltersEnabled);
    auto *item = new QListWidgetItem(table);
    item->setSizeHint(QSize(0, kRowHeight));
    item->setFlags(Qt::ItemIsEnabled);
    item->setData(Qt::AccessibleTextRole, enabled);
    table->setItemWidget(item, switchCell);

    // Section 1: the three filters, each with a disclosure indicator.
    m_filterTitles = QStringList{tr("Date Range"), tr("Modalities"), tr("Body Part")};
    for (int row = 0; row < m_filterTitles.size(); ++row) {
        auto *cell = makeCell(QStringLiteral("FiltersCell3"), table);
        auto *title = new QLabel(m_filterTitles[row], cell);
        title->setObjectName(QStringLiteral("titleLabel"));
        auto *value = new QLabel(cell);
        value->setObjectName(QStringLiteral("filterLabel"));
        value->setStyleSheet(QStringLiteral("color: #3a6ea5;"));
        auto *disclosure = new QLabel(QStringLiteral("\u203A"), cell);
        disclosure->setObjectName(QStringLiteral("disclosureIndicator"));
        cell->layout()->addWidget(title);
        static_cast<QHBoxLayout *>(cell->layout())->addStretch(1);
        cell->layout()->addWidget(value);
        cell->layout()->addWidget(disclosure);
        m_filterLabels << value;
        auto *rowItem = new QListWidgetItem(table);
        rowItem->setSizeHint(QSize(0, kRowHeight));
        table->setItemWidget(rowItem, cell);
        m_filterItems << rowItem;
    }
    connect(table, &QListWidget::itemClicked, this, [this, table](QListWidgetItem *clicked) {
        const int index = table->row(clicked);
        table->clearSelection();
        if (index >= 1)
            didSelectRow(1, index - 1);
    });
    reloadData();
}

FiltersView::~FiltersView() = default;

QLabel *FiltersView::filterLabel(int row) const { return m_filterLabels.value(row); }

void FiltersView::reloadData()
{
    // Read at every drawing: the rows show what is stored now.
    const QVariantMap filters = Settings::read(Settings::File::Filter);
    const QSignalBlocker block(m_switch);
    m_switch->setChecked(filters.value(keys::FiltersEnabled).toBool());
    const QString bodyPart = filters.value(keys::BodyPart).toString();
    m_filterLabels[0]->setText(filters.value(keys::DateRange).toString());
    m_filterLabels[1]->setText(filters.value(keys::Modalities).toString());
    m_filterLabels[2]->setText(bodyPart.isEmpty() ? QStringLiteral("Any") : bodyPart);
    for (int row = 0; row < m_filterItems.size(); ++row) {
        const QString name = QStringLiteral("%1: %2").arg(m_filterTitles[row], m_filterLabels[row]->text());
        m_filterItems[row]->setData(Qt::AccessibleTextRole, name);
        ui->tableView->itemWidget(m_filterItems[row])->setAccessibleName(name);
    }
}

void FiltersView::onFiltersEnabled(bool on) { Settings::setFilter(keys::FiltersEnabled, on); }

void FiltersView::didSelectRow(int section, int row)
{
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
    closeList();
    m_list = list;
    list->setGeometry(rect());
    list->show();
    list->raise();
}

void FiltersView::closeList()
{
    if (m_list) {
        m_list->hide();
        m_list->deleteLater();
        m_list = nullptr;
    }
    reloadData();
}

void FiltersView::updateRange() { onClinicalDRViewDone(); }
void FiltersView::onClinicalDRViewDone() { closeList(); }
void FiltersView::updateBodyPart() { onBodyPartViewDone(); }
void FiltersView::onBodyPartViewDone() { closeList(); }
void FiltersView::onModalitiesViewDone() { closeList(); }

void FiltersView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_list)
        m_list->setGeometry(rect());
}

}
