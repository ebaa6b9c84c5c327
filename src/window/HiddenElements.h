#pragma once

#include <QGroupBox>
#include <array>

class QLabel;
class QLineEdit;
namespace config {
struct Config;
}
namespace session {
struct SettingsInput;
}

// The elements the window keeps out of sight ("frmNevidi"): the third and
// fourth process values, the labels 2..4 and the four factors the settings
// keep, and two buttons that carry operations by name: "cmdKasnjenje" (the
// pause after a command) and "cmdInicijalizacija" (open the port and probe).
class HiddenElements : public QGroupBox {
    Q_OBJECT
public:
    explicit HiddenElements(QWidget *parent);

    void showConfig(const config::Config &config);
    // Labels 2..4 and the factors, as typed.
    void fillInput(session::SettingsInput &input) const;

signals:
    void pauseRequested();
    void probeRequested();

private:
    // Indexed from 1, as labelled.
    std::array<QLabel *, 5> m_valueNames{};
    std::array<QLineEdit *, 5> m_labelFields{};
    std::array<QLineEdit *, 5> m_factorFields{};
};
