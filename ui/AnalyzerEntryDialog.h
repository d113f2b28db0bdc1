#pragma once

#include "AnalyzerEntry.h"

#include <QDialog>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ostrik {

// "Add Analyzer" / "Edit Analyzer": the converter (by MAC address and registered name),
// the MODBUS number, the name, the registered CTRF and the description. Store hands the
// entry to the given store; what it refuses is shown beside its field and the dialog
// stays open; once stored, the dialog is accepted. Cancel, the close button and Escape
// store nothing.
class AnalyzerEntryDialog : public QDialog
{
    Q_OBJECT

public:
    struct ConverterChoice
    {
        qint64 id;
        QString text; // "MAC  name"
    };
    // What Store did: the refusals, or whether the entry was stored (a failure of the
    // file is told by the store itself and leaves the dialog open).
    struct StoreOutcome
    {
        AnalyzerEntryRefusals refusals;
        bool stored = false;
    };
    using Store = std::function<StoreOutcome(const AnalyzerEntry&)>;

    AnalyzerEntryDialog(const QList<ConverterChoice>& converters, const AnalyzerEntry& entry, Store store,
                        QWidget* parent = nullptr);

    AnalyzerEntry entry() const;

private:
    void store();

    AnalyzerEntry m_entry;
    Store m_store;
    QComboBox* m_converter;
    QLabel* m_converterRefusal;
    QLineEdit* m_modbusNo;
    QLabel* m_modbusNoRefusal;
    QLineEdit* m_name;
    QLineEdit* m_ctrf;
    QLineEdit* m_description;
};

} // namespace ostrik
