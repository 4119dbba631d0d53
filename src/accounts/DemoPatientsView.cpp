/*
 * Lists demo patients in a read-only table inside a card and reports which one is clicked. The
 * constructor keeps a copy of the patient list and fills one row per entry from rowTexts. A click
 * on any cell goes to selectRow, which looks the row up in that same copy and emits the patient's
 * name. The close button only forwards closeDemoPatients. Row and list indices line up because
 * rows are filled in list order.
 */
#include "accounts/DemoPatientsView.h"

#include "accounts/PanelStyle.h"
#include "ui_DemoPatientsView.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>

namespace lumora {

DemoPatientsView::DemoPatientsView(const QVariantList &patients, QWidget *parent)
    : CardPanel(900, parent)
    , m_patients(patients)
{
    Ui::DemoPatientsView ui;
    ui.setupUi(this);
    m_table = ui.table;
    m_close = ui.closeButton;
    setupCard(ui.card);
    m_table->setColumnCount(5);
    m_table->setRowCount(int(patients.size()));
    m_table->setHorizontalHeaderLabels({tr("Name"), tr("MRN"), tr("Gender"), tr("Date of Birth"), tr("Records")});
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(kRowHeight);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Each column's item carries one of these names under Qt::UserRole, from column 0 "nameLabel"
    // to column 4 "countLabel", so the array order must follow the header labels.
    static const char *const names[] = {"nameLabel", "mrnLabel", "genderLabel", "dobLabel", "countLabel"};
    for (int row = 0; row < patients.size(); ++row) {
        const QStringList texts = rowTexts(patients[row]);
        for (int column = 0; column < 5; ++column) {
            auto *item = new QTableWidgetItem(texts[column]);
            item->setData(Qt::UserRole, QString::fromLatin1(names[column]));
            item->setToolTip(texts[column]);   // the column may show it elided
            m_table->setItem(row, column, item);
        }
    }
    connect(m_table, &QTableWidget::cellClicked, this, [this](int row, int) { selectRow(row); });

    m_close->setStyleSheet(style::secondaryButton());
    connect(m_close, &QPushButton::clicked, this, &DemoPatientsView::closeDemoPatients);
}

QStringList DemoPatientsView::rowTexts(const QVariant &patient)
{
    const QVariantMap p = patient.toMap();
    // An absent RecordCount leaves the fifth text empty rather than "0"; a present one is shown as
    // a whole number.
    const QVariant count = p.value(QStringLiteral("RecordCount"));
    return {p.value(QStringLiteral("PatientName")).toString(), p.value(QStringLiteral("MRN")).toString(),
            p.value(QStringLiteral("Gender")).toString(), p.value(QStringLiteral("DOB")).toString(),
            count.isValid() ? QString::number(count.toLongLong()) : QString()};
}

void DemoPatientsView::selectRow(int row)
{
    // A row outside the stored list, such as -1, emits nothing.
    if (row < 0 || row >= m_patients.size())
        return;
    emit selectedPatient(m_patients[row].toMap().value(QStringLiteral("PatientName")).toString());
}

}
