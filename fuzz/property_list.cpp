// A property list (XML or binary): the settings files, the endpoint table, the record
// server's tables.
#include "FuzzSupport.h"

#include "platform/PropertyList.h"

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::setUp();
    const std::optional<QVariantMap> dict = PropertyList::parse(fuzz::bytes(data, size));
    if (!dict)
        return 0;
    // What was read is saved again by the settings code; it must read back.
    const QByteArray xml = PropertyList::toXml(*dict);
    const std::optional<QVariantMap> again = PropertyList::parse(xml);
    fuzz::check(again.has_value(), "a dictionary written by toXml does not read back");
    fuzz::check(again->keys() == dict->keys(), "keys lost in the round trip");
    return 0;
}
