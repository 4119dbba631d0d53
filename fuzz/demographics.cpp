// The demographics (PDQ) service's SOAP answers: lookupPatientDemographics and getTargetId.
#include "FuzzSupport.h"

#include "server/Demographics.h"

#include <algorithm>
#include <vector>

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::setUp();
    const QByteArray body = fuzz::bytes(data, size);

    // The bytes are first read as a lookupPatientDemographics answer, and the list branch runs
    // only when resultAs yields a patient record list.
    const ServiceOutcome lookup = readServiceAnswer(body, ResultType::message<VDXPatientRecordTypeList>());
    if (const auto list = lookup.resultAs<VDXPatientRecordTypeList>()) {
        std::vector<std::shared_ptr<VDXPatientRecordType>> records;
        for (int i = 0; i < list->count(); ++i) {
            records.push_back(list->at(i));
            if (const auto ids = records.back()->known_patient_ids())
                for (int k = 0; k < ids->count(); ++k)
                    (void)ids->at(k)->patient_id();
        }
        // Sorting runs sortByLastName over the pairs the sort picks, so records with odd or
        // missing names go through the comparison; stable_sort keeps equal records in input order.
        std::stable_sort(records.begin(), records.end(),
                         [](const auto &a, const auto &b) { return a->sortByLastName(*b) < 0; });
        (void)list->serialize();
        (void)list->hash();
    }

    // The same bytes are then read as a getTargetId answer: a result must convert to QString, and
    // any outcome that is not a result passes.
    const ServiceOutcome target = readServiceAnswer(body, ResultType::of(ResultType::Scalar::Text));
    fuzz::check(!target.isResult() || target.value.canConvert<QString>(), "target id is not text");
    return 0;
}
