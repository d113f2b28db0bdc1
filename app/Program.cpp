#include "Program.h"

#include "ConverterView.h"
#include "Failure.h"
#include "MessageBoxes.h"
#include "ToolState.h"
#include "data.h"
#include "uAnalyzerReg.h"
#include "uMain.h"
#include "uRegUpdate.h"

namespace ostrik {

Program::Program()
    : m_dm(std::make_unique<TDM>())
    , m_toolState(std::make_unique<ToolState>(m_dm->converters()))
{
}

// The dialogs go before the main window, which they are placed over; the tool state
// before the registry it works on.
Program::~Program()
{
    m_fAnalyzerReg.reset();
    m_fRegUpdate.reset();
    m_fMain.reset();
    m_toolState.reset();
}

int Program::start()
{
    // Any failure while the objects are built ends the tool: the main window's own
    // start-up handler reports what goes wrong in the registry.
    const bool started = runHandler(
        [this] {
            m_fMain = std::make_unique<TfMain>(*m_dm, *m_toolState);
            m_fMain->FormCreate();
            m_fRegUpdate = std::make_unique<TfRegUpdate>(m_fMain.get());
            m_fAnalyzerReg = std::make_unique<TfAnalyzerReg>(m_fMain.get());
            m_fMain->setRegisterDialog(m_fRegUpdate.get());
            m_fMain->show();
        },
        showApplicationError);
    return started ? 0 : 1;
}

} // namespace ostrik
