// The reusable status message: texts, its two buttons and Escape close it, and a close
// requested from inside its own modal loop keeps it counted as present until the loop
// has returned.
#include <QAbstractButton>
#include <QLabel>

#include "tests/app/CalyxDlgFixture.h"

using namespace calyxtest;

namespace {

class MessageBoxDlgTest : public CalyxDlgFixture {};

TEST_F(MessageBoxDlgTest, ShowsItsTextWithAnEmptyCaptionAndClosesEveryWay) {
    LoadLanguageFile(nullptr);
    // One box serves all three rounds, so each later round also shows that the dialog can be
    // opened again after the previous way of closing it.
    CMessageBoxDlg box;
    box.SetMessageText(QStringLiteral("Port not present"));

    struct Way {
        const char* name;
        // Runs inside the modal loop with the dialog on screen and has to end that loop, or
        // DoModal would not return.
        std::function<void(CMessageBoxDlg*)> close;
    };
    const Way ways[] = {
        {"OK", [](CMessageBoxDlg* shown) { ClickButton(shown, IDOK); }},
        {"Cancel", [](CMessageBoxDlg* shown) { ClickButton(shown, IDCANCEL); }},
        {"Escape", [](CMessageBoxDlg* shown) { QTest::keyClick(shown, Qt::Key_Escape); }},
    };
    for (const Way& way : ways) {
        QString text;
        // Starts with a text so that the later check for an empty caption can pass just when the
        // callback has really run and overwritten it.
        QString caption = QStringLiteral("unset");
        QString okText;
        bool presentWhileShown = false;
        // Has to be set up before DoModal, which blocks until the box is closed. The callback
        // copies what it sees into the locals, and the checks follow once the loop has ended.
        WhenModal<CMessageBoxDlg>([&](CMessageBoxDlg* shown) {
            text = qobject_cast<QLabel*>(ControlById(shown, 1015))->text();
            caption = shown->windowTitle();
            okText = qobject_cast<QAbstractButton*>(ControlById(shown, IDOK))->text();
            presentWhileShown = shown->HasWindow();
            // Comes last, so that the values above are read while the box is still open.
            way.close(shown);
        });
        box.DoModal();
        EXPECT_EQ(text, QStringLiteral("Port not present")) << way.name;
        EXPECT_TRUE(caption.isEmpty()) << way.name;
        EXPECT_EQ(okText, QStringLiteral("OK")) << way.name;
        EXPECT_TRUE(presentWhileShown) << way.name;
        // DoModal has returned by now, so the box no longer counts as present, in contrast to the
        // value taken inside the loop.
        EXPECT_FALSE(box.HasWindow()) << way.name;
        EXPECT_FALSE(box.isVisible()) << way.name;
    }
}

TEST_F(MessageBoxDlgTest, ACloseFromInsideItsLoopCountsUntilTheLoopReturns) {
    CMessageBoxDlg box;
    bool presentAfterClose = false;
    WhenModal<CMessageBoxDlg>([&](CMessageBoxDlg* shown) {
        shown->CloseFromOutside();
        // Read directly after the close request, while DoModal is still on the stack. The dialog
        // has to answer true here, and false once DoModal has returned.
        presentAfterClose = shown->HasWindow();
    });
    box.DoModal();
    EXPECT_TRUE(presentAfterClose);
    EXPECT_FALSE(box.HasWindow());
    box.CloseFromOutside();  // no window: nothing happens
    EXPECT_FALSE(box.isVisible());
}

}  // namespace

// A text longer than the template's two lines moves the buttons down instead of being
// cut off; a short text afterwards gets the template's size back.
TEST_F(MessageBoxDlgTest, ALongTextPushesTheButtonsDownAndAShortOneRestoresTheSize) {
    LoadLanguageFile(nullptr);
    CMessageBoxDlg box;
    // Measurements are copied while the dialog is shown, so that three showings of the same box
    // can be compared after each has closed.
    struct Seen {
        QRect label;
        // The height the text asks for at the width the label was given, to be compared with the
        // height the label really got.
        int labelNeeds = 0;
        QRect okButton;
        QSize size;
    };
    // Captures the box by reference: all showings share one dialog, and just so can the third one
    // prove that the enlargement by the second is undone.
    auto show = [&box](const QString& text) {
        Seen seen;
        box.SetMessageText(text);
        WhenModal<CMessageBoxDlg>([&seen](CMessageBoxDlg* shown) {
            auto* label = qobject_cast<QLabel*>(ControlById(shown, 1015));
            seen.label = label->geometry();
            seen.labelNeeds = label->heightForWidth(label->width());
            seen.okButton = ControlById(shown, IDOK)->geometry();
            seen.size = shown->size();
            ClickButton(shown, IDOK);
        });
        box.DoModal();
        return seen;
    };
    const Seen shortText = show(QStringLiteral("Port not present"));
    const Seen longText =
        show(QStringLiteral("Port cannot be opened\n"
                            "The device server refused the connection.\n"
                            "TCP 192.0.2.10:4001 (COM9)\nA fourth line"));
    // Three separate conditions: the label is tall enough for its text, the OK button starts below
    // the label, and the dialog has grown to make room. A label that grew over the buttons would
    // fail the second.
    EXPECT_GE(longText.label.height(), longText.labelNeeds);
    EXPECT_GT(longText.okButton.top(), longText.label.bottom());
    EXPECT_GT(longText.size.height(), shortText.size.height());
    // The same text as in the first showing has to give exactly the same geometry. A dialog that
    // kept its enlarged size, or computed the next layout from it, would differ here.
    const Seen again = show(QStringLiteral("Port not present"));
    EXPECT_EQ(again.size, shortText.size);
    EXPECT_EQ(again.okButton, shortText.okButton);
    EXPECT_EQ(again.label, shortText.label);
}
