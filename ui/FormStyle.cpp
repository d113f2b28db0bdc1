#include "FormStyle.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace ostrik {

namespace {

const QString kFamily = QStringLiteral("Tahoma");

// Debian's fonts-wine installs Tahoma outside fontconfig's search path. Only its
// regular face is taken: Wine's bold file draws regular-weight strokes on wider
// advances, while the emboldened regular face looks bold and stays narrow enough
// for captions laid out for Tahoma Bold.
const char* const kWineTahomaFile = "/usr/share/wine/fonts/tahoma.ttf";

enum Style { Regular, Bold, BoldItalic };

// `target` is the form itself, a class name (every widget of that class) or an
// object name. Rules apply in order, so the later, narrower ones win.
struct FontRule
{
    const char* form;
    const char* target;
    int pixelSize;
    Style style;
};

const FontRule kRules[] = {
    {"TfMain", "TfMain", 13, Regular},
    {"TfMain", "QPushButton", 13, Bold},
    {"TfMain", "QTabBar", 13, Bold},
    {"TfMain", "QHeaderView", 13, Bold},
    {"TfMain", "Label4", 21, Bold},
    {"TfMain", "lVersion", 13, Bold},
    {"TfMain", "lBrandFirst", 19, BoldItalic},
    {"TfMain", "lBrandSecond", 19, Regular},

    {"TfRegUpdate", "TfRegUpdate", 13, Regular},
    {"TfRegUpdate", "QLabel", 13, Bold},
    {"TfRegUpdate", "QPushButton", 13, Bold},

    {"TfAnalyzerReg", "TfAnalyzerReg", 11, Regular},
    {"TfAnalyzerReg", "QLineEdit", 13, Regular},
    {"TfAnalyzerReg", "QPushButton", 13, Bold},
};

// A condensed face stays readable down to about this width.
constexpr int kNarrowestStretch = 75;

bool loadFamily()
{
    if (QFontDatabase::families().contains(kFamily))
        return true;
    QFontDatabase::addApplicationFont(QString::fromLatin1(kWineTahomaFile));
    return QFontDatabase::families().contains(kFamily);
}

bool matches(const QWidget* widget, const char* target)
{
    return widget->objectName() == QLatin1String(target) || widget->inherits(target);
}

void condenseToFit(QLabel* label)
{
    const int available = label->contentsRect().width();
    const int needed = QFontMetrics(label->font()).horizontalAdvance(label->text());
    if (label->wordWrap() || needed <= available || needed == 0)
        return;
    QFont font = label->font();
    const int stretch = static_cast<int>(std::floor(100.0 * available / needed));
    font.setStretch(std::max(kNarrowestStretch, stretch));
    label->setFont(font);
}

} // namespace

QString formFontFamily()
{
    static const bool available = loadFamily();
    if (available)
        return kFamily;
    QFont sans;
    sans.setStyleHint(QFont::SansSerif);
    return QFontInfo(sans).family();
}

QFont formFont(int pixelSize, bool bold, bool italic)
{
    QFont font(formFontFamily());
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

void applyFormFonts(QWidget* form)
{
    const QList<QWidget*> children = form->findChildren<QWidget*>();
    for (const FontRule& rule : kRules) {
        if (form->objectName() != QLatin1String(rule.form))
            continue;
        const QFont font = formFont(rule.pixelSize, rule.style != Regular, rule.style == BoldItalic);
        if (form->objectName() == QLatin1String(rule.target))
            form->setFont(font);
        for (QWidget* child : children) {
            if (matches(child, rule.target))
                child->setFont(font);
        }
    }
    for (QLabel* label : form->findChildren<QLabel*>())
        condenseToFit(label);
}

} // namespace ostrik
