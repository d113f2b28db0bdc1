#pragma once

#include <QDialog>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

class QCheckBox;
class QLineEdit;

namespace ostrik {

// The files of "Import Register..." (a converters file and/or an analyzers file, and
// whether analyzers the file does not list are removed) or of "Export Register..."
// (where the converters and the analyzers are written).
class RegisterFilesDialog : public QDialog
{
    Q_OBJECT

public:
    enum class Purpose { Import, Export };

    RegisterFilesDialog(Purpose purpose, const QString& folder, QWidget* parent = nullptr);

    QString convertersPath() const;
    QString analyzersPath() const;
    bool removeMissing() const;

private:
    void browse(QLineEdit* edit, const QString& caption);
    void acceptIfGiven();

    Purpose m_purpose;
    QLineEdit* m_converters;
    QLineEdit* m_analyzers;
    QCheckBox* m_removeMissing = nullptr;
};

// Runs work on a thread of its own while the event loop goes on (without the operator's
// input and the sockets, so that nothing else reaches the registry meanwhile), with a
// busy indicator once it lasts; a failure of the work is thrown here.
void runBesideEventLoop(QWidget* parent, const QString& text, const std::function<void()>& work);

// Frees a large value (many rows, each many small allocations) on a pooled thread, so
// that the event loop does not spend its time on the frees.
template <typename T>
void releaseBesideEventLoop(T&& value)
{
    auto held = std::make_shared<std::decay_t<T>>(std::forward<T>(value));
    QThreadPool::globalInstance()->start([held = std::move(held)]() mutable { held.reset(); });
}

} // namespace ostrik
