// A DOCX document from the record server -> the HTML the document view shows.
#include "FuzzSupport.h"

#include "records/DocumentConverter.h"

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::setUp();
    QString error;
    const auto html = DocumentConverter::docxToHtml(fuzz::scratchFile(data, size, QStringLiteral(".docx")), &error);
    fuzz::check(html.has_value() || !error.isEmpty(), "an unreadable DOCX without a reason");
    return 0;
}
