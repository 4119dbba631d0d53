#include "accounts/DemoPatientsView.h"

#include "accounts/PanelStyle.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace lumora {

DemoPatientsView::DemoPatientsView(const QVariantList &patients, QWidget *parent)
    : CardPanel(QStringLiteral("DemoPatientsView"), tr("Demo Patients"), 680, parent)
    , m_patients(patients)
{
    m_table = new QTableWidget(int(patients.size()), 5, card());
    m_table->setObjectName(QStringLiteral("table"));
    m_table->setHorizontalHeaderLabels({tr("Name"), tr("MRN"), tr("Gender"), tr("Date of Birth"), tr("Records")});
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(kRowHeight);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setMinimumHeight(420);
    static const char *const names[] = {"nameLabel", "mrnLabel", "genderLabel", "dobLabel", "countLabel"};
    for (int row = 0; row < patients.size(); ++row) {
        const QStringList texts = rowTexts(patients[row]);
        for (int column = 0; column < 5; ++column) {
            auto *item = new QTableWidgetItem(texts[column]);
            item->setData(Qt::UserRole, QString::fromLatin1(names[column]));
            m_table->setItem(row, column, item);
        }
    }
    body()->addWidget(m_table);
    connect(m_table, &QTableWidget::cellClicked, this, [this](int row, int) { selectRow(row); });

    m_close = new QPushButton(tr("Close"), card());
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_close->setStyleSheet(style::secondaryButton());
    body()->addWidget(m_close, 0, Qt::AlignRight);
    connect(m_close, &QPushButton::clicked, this, &DemoPatientsView::closeDemoPatients);
}

QStringList DemoPatientsView::rowTexts(const QVariant &patient)
{
    const QVariantMap p = patient.toMap();
    const QVariant count = p.value(QStringLiteral("RecordCount"));
    return {p.value(QStringLiteral("PatientName")).toString(), p.value(QStringLiteral("MRN")).toString(),
            p.value(QStringLiteral("Gender")).toString(), p.value(QStringLiteral("DOB")).toString(),
            count.isValid() ? QString::number(count.toLongLong()) : QString()};
}

void DemoPatientsView::selectRow(int row)
{
    if (row < 0 || row >= m_patients.size())
        return;
    emit selectedPatient(m_patients[row].toMap().value(QStringLiteral("PatientName")).toString());
}

}
