#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TfAnalyzerReg;
} // namespace Ui

namespace ostrik {

// Laid out for an analyzer's registered values; created with the tool, never shown.
class TfAnalyzerReg : public QDialog
{
    Q_OBJECT

public:
    explicit TfAnalyzerReg(QWidget* parent = nullptr);
    ~TfAnalyzerReg() override;

private:
    std::unique_ptr<Ui::TfAnalyzerReg> ui;
};

} // namespace ostrik
