// A study manifest as the series list and the sample data installer read it.
#include "FuzzSupport.h"

#include "server/StudyManifest.h"

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::setUp();
    QString error;
    const auto elements = StudyManifest::read(fuzz::bytes(data, size), &error);
    if (!elements) {
        fuzz::check(!error.isEmpty(), "a refused manifest without a reason");
        return 0;
    }
    for (const StudyManifest::Element &element : *elements) {
        if (!StudyManifest::isSeries(element))
            continue;
        Series series;
        for (const auto &[name, value] : element.attributes)
            StudyManifest::applySeriesAttribute(series, name, value);
    }
    return 0;
}
