#pragma once

#include <memory>

namespace ostrik {

class TDM;
class TfAnalyzerReg;
class TfMain;
class TfRegUpdate;
class ToolState;

// The tool's objects, created in their fixed order: the data holder and the tool state,
// the main window (whose creation opens the listener and runs the start-up), the
// register dialog and the analyzer dialog.
class Program
{
public:
    Program();
    ~Program();

    // Returns 0 with the main window shown, or 1 when the tool cannot start (the
    // datagram listener could not be bound, or anything else failed while the
    // windows were built), after the "Application Error" box; no window is shown.
    int start();

    TDM& dm() { return *m_dm; }
    ToolState& toolState() { return *m_toolState; }
    TfMain* fMain() { return m_fMain.get(); }

private:
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<ToolState> m_toolState;
    std::unique_ptr<TfMain> m_fMain;
    std::unique_ptr<TfRegUpdate> m_fRegUpdate;
    std::unique_ptr<TfAnalyzerReg> m_fAnalyzerReg;
};

} // namespace ostrik
