/*
 * Sets up DCMTK once per process. Its log output is sent through a custom appender into the
 * application's log at warning level, and then the JPEG, JPEG-LS, RLE and JPEG 2000 decoders are
 * registered. logLibraryException is the sink that guarded() in DcmtkCall.h reports caught
 * exceptions to.
 */
#include "dicom/DicomCodecs.h"

#include "dicom/DcmtkCall.h"
#include "dicom/Jpeg2000Codec.h"

#include "platform/Log.h"

#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/oflog/spi/logevent.h>

#include <mutex>

namespace lumora::dicom {

namespace {

// Sends DCMTK's own log lines (warnings and above) to our log instead of the terminal.
class LogAppender : public dcmtk::log4cplus::Appender {
public:
    ~LogAppender() override { destructorImpl(); }
    void close() override { closed = true; }

protected:
    void append(const dcmtk::log4cplus::spi::InternalLoggingEvent &event) override
    {
        Log::write(QStringLiteral("DCMTK: ") + QString::fromLocal8Bit(event.getMessage().c_str()));
    }
};

}

void logLibraryException(const char *what, const char *why)
{
    // `what` names the operation, for example "reading modality values", and `why` is the
    // exception's own text.
    LOG(QStringLiteral("Error: DCMTK threw while %1: %2"), QString::fromLatin1(what), QString::fromLocal8Bit(why));
}

void registerCodecs()
{
    static std::once_flag once;
    // call_once makes concurrent first callers wait until set-up has finished, so no thread
    // reaches a decoder before it is registered.
    std::call_once(once, [] {
        OFLog::configure(OFLogger::WARN_LOG_LEVEL);
        dcmtk::log4cplus::Logger root = dcmtk::log4cplus::Logger::getRoot();
        // Removing the existing appenders first means DCMTK's lines reach only the application's
        // log.
        root.removeAllAppenders();
        root.addAppender(dcmtk::log4cplus::SharedAppenderPtr(new LogAppender));
        root.setLogLevel(dcmtk::log4cplus::WARN_LOG_LEVEL);

        DJDecoderRegistration::registerCodecs();
        DJLSDecoderRegistration::registerCodecs();
        DcmRLEDecoderRegistration::registerCodecs();
        registerJpeg2000Codec();
    });
}

}
