#pragma once

#include "link/LineAssembler.h"

#include <QObject>
#include <QString>

namespace platform {
class SerialControl;
}

namespace devicelink {

// Commands out, lines in. Commands are sent with one CR and followed by the
// 0.1 s pause that paces the controller; received characters become lines.
class DeviceLink : public QObject {
    Q_OBJECT
public:
    explicit DeviceLink(platform::SerialControl &port, QObject *parent = nullptr);

    // Sends text + CR, then pauses. False (and no pause) when the port refused
    // the data; the failure is in the port's lastFailure().
    bool SendCommand(const QString &text);
    static void PauseAfterCommand();

    const LineAssembler &RxLine() const { return m_rxLine; }

signals:
    void lineReceived(const QString &line);

private:
    void ReceiveChars();

    platform::SerialControl &m_port;
    LineAssembler m_rxLine;
};

} // namespace devicelink
