/*
 * Builds the dialog's widgets from its generated form and gives them the common form fonts.
 */
#include "uAnalyzerReg.h"
#include "ui_uAnalyzerReg.h"

#include "FormStyle.h"

namespace ostrik {

TfAnalyzerReg::TfAnalyzerReg(QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TfAnalyzerReg>())
{
    ui->setupUi(this);
    applyFormFonts(this);
}

// Defined here because unique_ptr needs the complete Ui class to delete it.
TfAnalyzerReg::~TfAnalyzerReg() = default;

} // namespace ostrik
