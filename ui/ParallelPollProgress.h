#pragma once

#include "LaneProgressDialog.h"

namespace ostrik {

class ToolState;

// Get Config (Parallel)'s progress, as the analyzer search shows its own: converters
// read of all, the time left, and Stop.
class ParallelPollProgress : public LaneProgressDialog
{
    Q_OBJECT

public:
    ParallelPollProgress(ToolState& toolState, QWidget* parent = nullptr);

    void showForPoll();

private:
    LaneProgress progress() const override;
    void requestStop() override;

    ToolState& m_toolState;
};

} // namespace ostrik
