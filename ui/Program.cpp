#include "Program.h"

#include "Failure.h"
#include "MessageBoxes.h"
#include "data.h"
#include "uAnalyzerReg.h"
#include "uMain.h"
#include "uRegUpdate.h"

namespace ostrik {

Program::Program()
    : m_dm(std::make_unique<TDM>())
{
}

// The dialogs go before the main window, which they are placed over.
Program::~Program()
{
    m_fAnalyzerReg.reset();
    m_fRegUpdate.reset();
    m_fMain.reset();
}

int Program::start()
{
    // Any failure while the objects are built ends the tool: the main window's own
    // start-up handler reports what goes wrong in the registry.
    const bool started = runHandler(
        [this] {
            m_fMain = std::make_unique<TfMain>(*m_dm);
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
