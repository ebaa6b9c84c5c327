#include "link/DeviceLink.h"

#include "platform/EventPause.h"
#include "platform/SerialControl.h"

namespace devicelink {

using namespace std::chrono_literals;

DeviceLink::DeviceLink(platform::SerialControl &port, QObject *parent)
    : QObject(parent), m_port(port)
{
    connect(&m_port, &platform::SerialControl::onComm, this, &DeviceLink::ReceiveChars);
}

bool DeviceLink::SendCommand(const QString &text)
{
    if (!m_port.setOutput(text.toLatin1() + '\r'))
        return false;
    PauseAfterCommand();
    return true;
}

void DeviceLink::PauseAfterCommand()
{
    platform::pauseProcessingEvents(100ms);
}

void DeviceLink::ReceiveChars()
{
    if (m_port.commEvent() != platform::SerialControl::ReceiveEvent)
        return;
    // Each line is handed on before the next character is read, so a handler
    // sees the lines in order and can close the port between two of them.
    while (m_port.inBufferCount() > 0) {
        for (const char c : m_port.input()) {
            if (auto line = m_rxLine.push(c))
                emit lineReceived(*line);
        }
    }
}

} // namespace devicelink
