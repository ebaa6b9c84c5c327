#pragma once

#include <QGroupBox>
#include <array>

class QLabel;
class QLineEdit;
class QPushButton;
namespace config {
struct Config;
}
namespace session {
struct SettingsInput;
}

// The settings panel, over the main view until saved: the port's settings and
// the first label, kept with "SAVE-CLOSE", and the controller's set values,
// read and sent (and the calibration opened) once the controller has
// answered. It shows and collects; the window hands the requests on.
class SettingsPanel : public QGroupBox {
    Q_OBJECT
public:
    // Set values 1..SetValueCount, as the controller numbers them; 7 (the
    // division) and 8 (the motion band) only with a controller that reports
    // its weighing status.
    static constexpr int SetValueCount = 8;
    using SetValues = std::array<QString, SetValueCount + 1>;

    explicit SettingsPanel(QWidget *parent);

    // Where typing starts when the panel opens.
    QLineEdit *firstField() const { return m_settingFields[1]; }

    void showConfig(const config::Config &config);
    // The COM field as typed.
    QString portText() const;
    // The port fields and the first label, as typed.
    void fillInput(session::SettingsInput &input) const;

    void showSetValue(int index, const QString &shown);
    SetValues setValues() const;
    // The set values and the calibration are usable once the controller has
    // answered.
    void enableControllerData();
    // The rows of the division and the motion band, for a controller that
    // reports its status; without them the frame is laid out as ever.
    void showWeighingSetValues(bool shown);

signals:
    void saveRequested();
    void readRequested();
    void sendRequested();
    void calibrateRequested();
    void portChoiceRequested();

private:
    struct SetValueRow {
        QLabel *caption = nullptr;
        QLineEdit *field = nullptr;
    };
    void addSetValueRow(int index, const QString &caption, const QString &initial);
    void placeSetValueRows(bool weighingShown);

    std::array<QLineEdit *, 6> m_settingFields{}; // port, baud, password, sample time, app
    QLineEdit *m_labelField = nullptr;
    QGroupBox *m_controllerFrame = nullptr;
    std::array<SetValueRow, SetValueCount + 1> m_setValueRows{};
    QPushButton *m_readButton = nullptr;
    QPushButton *m_sendButton = nullptr;
    QPushButton *m_calibrateButton = nullptr;
};
