#pragma once
// Checks a page's controls against its dialog template: every control at its rectangle
// in dialog units, a width or height of 0 left to the style.

#include <gtest/gtest.h>

#include <QWidget>
#include <span>

#include "shell/DialogLayout.h"

struct TemplateRect {
    int id, x, y, w, h;
};

inline void ExpectTemplateRects(QWidget& page, QSize dialogUnits,
                                std::span<const TemplateRect> rects) {
    QWidget scratch;
    const DialogLayout layout(&scratch, 8);
    EXPECT_EQ(page.size(), layout.ToPixels(dialogUnits.width(), dialogUnits.height()));
    for (const TemplateRect& r : rects) {
        QWidget* control = ControlById(&page, r.id);
        ASSERT_NE(control, nullptr) << r.id;
        const QRect want = layout.ToPixels(r.x, r.y, r.w, r.h);
        const QRect got = control->geometry();
        EXPECT_EQ(got.topLeft(), want.topLeft()) << r.id;
        if (r.w != 0) {
            EXPECT_EQ(got.width(), want.width()) << r.id;
        }
        if (r.h != 0) {
            EXPECT_EQ(got.height(), want.height()) << r.id;
        }
    }
}
