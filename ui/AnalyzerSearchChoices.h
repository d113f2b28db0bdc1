#pragma once

#include "AnalyzerProbe.h"

#include <QDialog>
#include <QString>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSettings;
class QSpinBox;

namespace ostrik {

// What the window's analyzer search asks: the numbers as ostrik-scan's --units takes
// them, the wait for each number and the framing. Remembered for the next run of the
// window, per user, in the platform's settings store.
struct AnalyzerSearchChoices
{
    static constexpr int LongestWaitMs = 60'000;

    QString numbers = QStringLiteral("1-247");
    int waitMs = ProbeSettings::DefaultUnitTimeoutMs;
    QString framing = QStringLiteral("auto"); // "auto", "tcp" or "rtu"

    // The probe's settings; nullopt, with the reason in *reason, when the numbers are not
    // a list of numbers from 1 to 255 or the wait is out of range.
    std::optional<ProbeSettings> settings(QString* reason = nullptr) const;

    // The choices stored in settings, each one that is missing or unreadable its default.
    static AnalyzerSearchChoices load(QSettings& settings);
    void save(QSettings& settings) const;
    // The store of the user running the window.
    static AnalyzerSearchChoices loadRemembered();
    void remember() const;

    bool operator==(const AnalyzerSearchChoices&) const = default;
};

// "Find Analyzers...": the choices before a search of every converter, filled with the
// remembered ones. Find is refused, with the reason beside it, while the numbers cannot
// be read; Defaults puts the defaults back. Accepted, the choices are remembered.
class AnalyzerSearchDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AnalyzerSearchDialog(QWidget* parent = nullptr);

    void showChoices(const AnalyzerSearchChoices& choices);
    AnalyzerSearchChoices choices() const;

    void accept() override;

private:
    void check();

    QLineEdit* m_numbers;
    QSpinBox* m_wait;
    QComboBox* m_framing;
    QLabel* m_reason;
    QPushButton* m_find;
    QPushButton* m_defaults;
};

} // namespace ostrik
