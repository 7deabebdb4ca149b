/*
 * Builds an about box of two coloured banners and two plain labels on a fixed-size dialog. The
 * constructor places all the content, and DoModal runs the dialog and reduces its result to IDOK
 * or IDCANCEL.
 */
#include "app/AboutDlg.h"

#include <QLabel>
#include <QPainter>

#include "shell/DialogLayout.h"

namespace {
constexpr int IDC_STATIC_ABOUT_NAME = 1117;
constexpr int IDC_STATIC_ABOUT_LINK = 1118;

const QColor BACKGROUND(168, 193, 221);
const QColor BANNER_BACKGROUND(36, 170, 225);
const QColor BANNER_TEXT(255, 255, 255);

// A static whose text has its own background colour: only the cells of the text are
// coloured, the rest of the static shows the dialog behind it.
class BannerLabel : public QLabel {
public:
    explicit BannerLabel(const QString& text) : QLabel(text) {
        setFont(BoldArial(18));
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, BANNER_BACKGROUND);
        palette.setColor(QPalette::WindowText, BANNER_TEXT);
        setPalette(palette);
    }

protected:
    // Replaces QLabel's own drawing, so the alignment and wrapping passed to drawText apply here,
    // not the label's properties. OpaqueMode makes drawText fill behind the characters with the
    // Window colour; without it the banner colour would not appear.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setBackgroundMode(Qt::OpaqueMode);
        painter.setBackground(palette().color(QPalette::Window));
        painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text());
    }
};
}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Calyx"));
    DialogLayout layout(this, 8);

    layout.Place(
        new BannerLabel(QStringLiteral("Calyx: service tool for TEC air-conditioning units")),
        IDC_STATIC_ABOUT_NAME, 7, 43, 303, 19);
    layout.Place(new BannerLabel(QStringLiteral("YD/T 1363.3 serial link, device type 0x60")),
                 IDC_STATIC_ABOUT_LINK, 7, 68, 303, 19);

    layout.Place(new QLabel(QStringLiteral("Calyx %1").arg(QStringLiteral(CALYX_VERSION))), 0, 7,
                 111, 130, 13);
    auto* contact = layout.Place(
        new QLabel(QStringLiteral("联系我们:\n"
                                  "Questions and fault reports go to whoever gave you this "
                                  "copy of Calyx; README.md in its sources explains the set-up, "
                                  "the ports and the engineer password.")),
        0, 7, 136, 303, 54);
    contact->setWordWrap(true);
    contact->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // The widest controls end at 7 + 303 = 310 and the lowest at 136 + 54 = 190, which leaves the
    // left margin of 7 at the right and bottom too.
    layout.SizeDialog(317, 197);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    // The plain labels inherit this colour. The banners set their own Window colour, and that
    // survives the dialog's palette.
    palette.setColor(QPalette::Window, BACKGROUND);
    setPalette(palette);
}

int CAboutDlg::DoModal() {
    // A dialog that is rejected, by Escape for instance, also comes back as IDCANCEL.
    return exec() == IDOK ? IDOK : IDCANCEL;
}
