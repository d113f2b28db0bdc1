#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace ostrik {

class AnalyzerView;
class ConverterView;
class SqliteDatabase;

// The data holder: the registry file's connection, its statements and both views.
class TDM : public QObject
{
    Q_OBJECT

public:
    static constexpr const char* DatabaseFileName = "Data.db";

    // What the connection issues when it opens, in that order.
    static const QStringList& connectionSettings();

    explicit TDM(QObject* parent = nullptr);
    ~TDM() override;

    // Opens an existing file read-write (never creates it) and issues the connection
    // settings. Throws Failure with the engine's message.
    void connectTo(const QString& fileName = QString::fromLatin1(DatabaseFileName));
    // The same, waiting up to `busyTimeout` for a file another program holds (the
    // command-line programs'; the window fails at once, as it always has), and in the
    // normal locking mode: the file is held only while a transaction lasts.
    void connectTo(const QString& fileName, std::chrono::milliseconds busyTimeout);
    // A registry of this run only, in memory, made from the schema's statements, with
    // the same connection settings: for a program that records what it found without a
    // registry file. Throws Failure with the engine's message.
    void connectToScratch(const QString& schemaSql);
    bool isConnected() const;
    void runReset();  // wipes the actual values of every converter
    void openViews(); // ConverterView, then AnalyzerView in all-analyzers mode

    ConverterView& converters();
    AnalyzerView& analyzers();
    SqliteDatabase& database(); // the open connection; throws Failure when not connected

private:
    void closeConnection();

    std::unique_ptr<SqliteDatabase> m_database;
    ConverterView* m_converters;
    AnalyzerView* m_analyzers;
};

} // namespace ostrik
