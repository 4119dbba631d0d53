// A DICOM file from a server or a user's folder -> the header maps the header panel lists.
#include "FuzzSupport.h"

#include "dicom/iiDcmDictionary.h"

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::setUp();
    iiDcmDictionary dictionary(fuzz::scratchFile(data, size, QStringLiteral(".dcm")));
    const bool failed = dictionary.readDicomDictionary();
    const auto dataSet = dictionary.metaDataSet();
    const auto meta = dictionary.metaInformation();
    // The read happened in the first call; later calls see its maps (empty after a failure).
    fuzz::check(dataSet.has_value() && meta.has_value(), "maps missing after the read");
    fuzz::check(!failed || (dataSet->isEmpty() && meta->isEmpty()), "a failed read left values");
    for (auto it = dataSet->cbegin(); it != dataSet->cend(); ++it) {
        (void)iiDcmDictionary::tagOfName(it.key());
        fuzz::check(dictionary.metaDataSetValueByKey(it.key()) == it.value(), "data set lookup differs from the map");
    }
    for (auto it = meta->cbegin(); it != meta->cend(); ++it)
        fuzz::check(dictionary.metaInformationValueByKey(it.key()) == it.value(), "meta lookup differs from the map");
    (void)dictionary.seriesUid();
    const auto properties = dictionary.metaDictionaryAllForImageKitProperties();
    fuzz::check(!properties || properties->contains(QStringLiteral("Filename")), "properties without Filename");
    return 0;
}
