#pragma once

#include <memory>

namespace ostrik {

class TDM;
class TfAnalyzerReg;
class TfMain;
class TfRegUpdate;

// The tool's objects, created in their fixed order: the data holder, the main window
// (whose creation runs the start-up), the register dialog and the analyzer dialog.
class Program
{
public:
    Program();
    ~Program();

    // Returns 0 with the main window shown, or 1 when the datagram listener could not
    // be bound (after the "Application Error" box; no window is shown).
    int start();

    TDM& dm() { return *m_dm; }
    TfMain* fMain() { return m_fMain.get(); }
    TfRegUpdate* fRegUpdate() { return m_fRegUpdate.get(); }
    TfAnalyzerReg* fAnalyzerReg() { return m_fAnalyzerReg.get(); }

private:
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<TfMain> m_fMain;
    std::unique_ptr<TfRegUpdate> m_fRegUpdate;
    std::unique_ptr<TfAnalyzerReg> m_fAnalyzerReg;
};

} // namespace ostrik
