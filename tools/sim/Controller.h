#pragma once

#include "ControllerCore.h"
#include "LoadProfile.h"
#include "PseudoTerminal.h"
#include "ScaleInUse.h"
#include "SimOptions.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QRandomGenerator>
#include <QTimer>
#include <array>
#include <optional>

// The EEPROM of the virtual controller: it lasts as long as the process.
class MemoryEeprom : public controller::Eeprom {
public:
    MemoryEeprom() { m_bytes.fill(0xFF); }
    uint8_t read(uint16_t address) override { return m_bytes.at(address); }
    void write(uint16_t address, uint8_t value) override { m_bytes.at(address) = value; }

private:
    std::array<uint8_t, 1024> m_bytes;
};

// The controller's side of the line: the firmware's own core, fed by a
// simulated load cell whose load is a scale in use (or a steady load, or a
// profile), behind the simulator's fault options.
class Controller : public QObject {
    Q_OBJECT
public:
    explicit Controller(const SimOptions &options, QObject *parent = nullptr);

    bool start(QString *error);
    QString devicePath() const { return m_pty.devicePath(); }
    void stop();

private:
    void received(const QByteArray &bytes);
    void lineEnded();
    void queueLine(QByteArray line, int delayMs);
    void queueBytes(const QByteArray &bytes, int delayMs);
    void feedReading();
    void afterCore();
    void sendNoiseLine();
    void sendNoiseBytes();
    void floodTick();
    void unplug();
    void replug();
    void log(const QString &command);

    SimOptions m_options;
    PseudoTerminal m_pty;
    QRandomGenerator m_random;
    QFile m_log;
    QByteArray m_partial; // the line coming in, for the log and the start-up probes
    QElapsedTimer m_clock;
    qint64 m_nextSendAt = 0;
    int m_probesSeen = 0;

    MemoryEeprom m_eeprom;
    controller::ControllerCore m_core;
    qint64 m_lastReadingAt = -1;
    std::optional<LoadProfile> m_profile;
    std::optional<ScaleInUse> m_scaleInUse; // when given no load
    uint8_t m_outputs = 0;

    QTimer m_readingTimer;
    QTimer m_noiseLineTimer;
    QTimer m_noiseByteTimer;
    QTimer m_floodTimer;
    qint64 m_floodSent = 0;
    QElapsedTimer m_floodClock;
};
