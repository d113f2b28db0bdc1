#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>
#include <optional>

namespace Ui {
class TfRegUpdate;
} // namespace Ui

namespace ostrik {

class ConverterView;

// The register dialog: the operator's registered values of one converter.
class TfRegUpdate : public QDialog
{
    Q_OBJECT

public:
    explicit TfRegUpdate(QWidget* parent = nullptr);
    ~TfRegUpdate() override;

    // Shows the current converter's registered values modally; Register writes them
    // back to that converter's row, wherever the view has moved meanwhile.
    // converterId: the converter the main window highlights; none on an empty registry,
    // where Register appends a row.
    void openForUpdate(ConverterView& converters, std::optional<qint64> converterId);

    void Button12Click(); // Register
    void Button1Click();  // Cancel

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void fillFrom(const ConverterView& converters, std::optional<qint64> converterId);
    void placeOverParentOnFirstShow();

    std::unique_ptr<Ui::TfRegUpdate> ui;
    ConverterView* m_converters = nullptr;
    std::optional<qint64> m_converterId; // none: opened on an empty registry
    QPointer<QWidget> m_lastFocus;
    bool m_placed = false;
};

} // namespace ostrik
