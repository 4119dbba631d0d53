// The demo gateway's JSON replies ("RequestDemo" and "RetrieveDemoPatients").
#include "FuzzSupport.h"

#include "accounts/DemoGatewayRules.h"

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::setUp();
    // The demo request reads the reply as text first, like the gateway's own client.
    const QByteArray body = fuzz::bytes(data, size);
    for (const QByteArray &bytes : {body, QString::fromUtf8(body).toUtf8()}) {
        const std::optional<QJsonObject> reply = DemoGatewayRules::parseObject(bytes);
        if (DemoGatewayRules::isValidDemoReply(reply))
            (void)DemoGatewayRules::demoServer(*reply);
        if (DemoGatewayRules::isValidPatientsReply(reply))
            (void)DemoGatewayRules::patients(*reply);
    }
    return 0;
}
