// The record locator's SOAP answers (retrieveDocumentSet, retrieveDocument) and the fields
// the ingest turns into names, dates and thumbnail addresses.
#include "FuzzSupport.h"

#include "server/Endpoints.h"
#include "server/RecordLocator.h"
#include "store/RecordFormats.h"

#include <QDate>

using namespace lumora;

namespace {

// Passes one document's fields through the same formatters the ingest uses: the patient name, the
// date of birth and age, the clinical date, and the thumbnail address built from the document id.
void readDocument(const VDXDocumentType &document)
{
    (void)RecordFormats::patientName(document.patient_last_name(), document.patient_first_name(),
                                     document.patient_middle_name());
    const QString dob = RecordFormats::usDateFromServer(document.patient_dob());
    // Age is computed only when the birth date converted to a non-empty text; the fixed reference
    // date makes every run give the same age.
    if (!dob.isEmpty())
        (void)RecordFormats::age(dob, QDate(2026, 12, 15));
    (void)RecordFormats::clinicalDate(RecordFormats::usDateFromServer(document.clinical_date()));
    if (const auto id = document.document_id())
        (void)Endpoints::withIdentifier(QStringLiteral("http://127.0.0.1/thumbnail?id="), id->document_id());
    (void)document.document_size();
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::setUp();
    const QByteArray body = fuzz::bytes(data, size);

    ServiceFault fault;
    const ServiceOutcome set = readServiceAnswer(body, ResultType::message<VDXDocumentTypeList>(), &fault);
    // A reported fault may only come with no value; a fault alongside any other kind of outcome
    // stops the run.
    fuzz::check(!fault.hasFault || set.kind == ServiceOutcome::Kind::NoValue, "a fault with a value");
    if (const auto list = set.resultAs<VDXDocumentTypeList>()) {
        for (int i = 0; i < list->count(); ++i)
            readDocument(*list->at(i));
        (void)list->serialize();
    }

    // The same bytes are read again as a single retrieveDocument answer, so one input exercises
    // both readers.
    const ServiceOutcome one = readServiceAnswer(body, ResultType::message<VDXDocumentType>());
    if (const auto document = one.resultAs<VDXDocumentType>()) {
        readDocument(*document);
        (void)document->serialize();
    }
    return 0;
}
