#pragma once
// Self-drawn strip chart: up to eight curves of time-stamped samples in fixed
// buffers, a wall-clock time axis, wheel zoom and pan of the value axis, two
// measurement markers, a draggable information box and five built-in toggles.
// Repaints are coalesced: setters only mark the chart dirty and a 10 ms timer
// repaints at most once per tick; new samples alone repaint only where they are drawn.

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

#include "controls/CGL.h"

class QPainter;

// Time source of the chart: seconds since 1970 and their local calendar reading
// (false when the conversion fails). Tests pass a fixed clock and zone.
struct CurveClock {
    std::function<std::int64_t()> now;
    std::function<bool(std::int64_t, std::tm&)> toLocal;
    static CurveClock System();
};

// A rectangle as the chart computes with it: right and bottom are exclusive.
struct CurveRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool Contains(QPoint p) const {
        return p.x() >= left && p.x() < right && p.y() >= top && p.y() < bottom;
    }
    bool operator==(const CurveRect&) const = default;
};

class CCurveCtrl : public QWidget {
    Q_OBJECT
public:
    static constexpr int CURVE_COUNT = 8;
    static constexpr int CURVE_CAPACITY = 4096;
    static constexpr std::uint8_t CURVE_SHOWN = 5;
    static constexpr int REPAINT_PERIOD_MS = 10;
    static constexpr int CURVE_NAME_SIZE = 32;  // bytes with the terminator
    static constexpr int INFO_WIDTH = 200;

    enum Button { BTN_GRID, BTN_TEST, BTN_TRACK, BTN_INFO, BTN_CURVE, BUTTON_COUNT };
    enum DragMode : std::uint8_t { DRAG_NONE, DRAG_X1, DRAG_Y2, DRAG_X2, DRAG_Y1 };

    static constexpr QRgb PLOT_COLOR = qRgb(0, 0, 0);
    static constexpr QRgb MARGIN_COLOR = qRgb(191, 201, 217);
    static constexpr QRgb AXIS_COLOR = qRgb(44, 61, 90);
    static constexpr QRgb TITLE_COLOR = qRgb(168, 78, 169);
    static constexpr QRgb GRID_COLOR = qRgb(60, 60, 60);
    static constexpr QRgb MARKER_COLOR = qRgb(0, 250, 250);
    static constexpr QRgb INFO_BACK_COLOR = qRgb(128, 128, 128);
    static constexpr QRgb INFO_TEXT_COLOR = qRgb(0, 0, 255);
    static constexpr QRgb INFO_LINE_COLOR = qRgb(255, 255, 255);
    static constexpr QRgb BUTTON_FACE_COLOR = qRgb(235, 233, 237);
    static constexpr QRgb EDGE_OUTER_LIGHT = qRgb(255, 255, 255);
    static constexpr QRgb EDGE_INNER_LIGHT = qRgb(220, 223, 228);
    static constexpr QRgb EDGE_OUTER_DARK = qRgb(133, 135, 140);
    static constexpr QRgb EDGE_INNER_DARK = qRgb(167, 166, 170);
    static constexpr QRgb BUTTON_TEXT_COLOR = qRgb(0, 0, 0);

    explicit CCurveCtrl(QWidget* parent = nullptr, CurveClock clock = CurveClock::System());
    ~CCurveCtrl() override;

    void SetYRange(int minValue, int maxValue);
    void SetTitle(const QString& text);
    void SetXUnit(const QString& text);
    void SetYUnit(const QString& text);
    // Pass user text only as an argument ("%s"), never as the format. A result of 32
    // bytes or more is cut to 31 bytes on a UTF-8 character boundary.
    void SetCurveName(int index, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void ShowCurve(int index, QColor colour);
    void SetInfoTransparency(int percent);
    void SetSamplePeriod(int ms);
    void ClearSamples();
    void Restart(std::int64_t now);
    void AppendSamples(unsigned n, double value, std::int64_t now);
    void SetDirty() { MarkDirty(); }

    QPoint MapSample(int slot, double value) const;
    int SlotTimeMs(int x) const;
    double ValueAtRow(int y) const;

    // The two-line date/time text of startTime + ms, as the time axis and the track
    // read-out show it.
    QString TimeLabel(std::int64_t ms) const;
    QString TimeAxisLabel(int i) const;  // label under major tick i (0..9)
    int ValueAxisLabel(int i) const;     // label beside major tick i (0..9)
    int MarkerSpanMs() const;            // time between the two vertical markers
    double MarkerDy() const;             // value between the two horizontal markers
    static QString MarkerSpanText(int ms);

    // Builds the whole picture off screen; a paint copies it to the window.
    const QImage& RenderChart();

    std::uint8_t CurveState(int c) const { return curveState[Index(c)]; }
    QColor CurveColor(int c) const { return curveColor[Index(c)]; }
    QString CurveName(int c) const { return QString::fromUtf8(curveName[Index(c)].data()); }
    double Value(int c, int slot) const { return values[Index(c)][static_cast<std::size_t>(slot)]; }
    QPoint Point(int c, int slot) const { return points[Index(c)][static_cast<std::size_t>(slot)]; }
    int SampleCount() const { return sampleCount; }
    std::int64_t StartTime() const { return startTime; }
    int SamplePeriodMs() const { return samplePeriodMs; }
    int YMin() const { return yMin; }
    int YMax() const { return yMax; }
    int InfoTransparency() const { return infoTransparency; }
    const QString& Title() const { return title; }
    const QString& XUnit() const { return xUnit; }
    const QString& YUnit() const { return yUnit; }
    const CurveRect& PlotRect() const { return plotRect; }
    const CurveRect& InfoRect() const { return infoRect; }
    const CurveRect& ButtonRect(Button b) const { return buttonRect[b]; }
    bool ButtonOn(Button b) const { return buttonOn[b]; }
    QPoint CursorPos() const { return cursorPos; }
    int MarkerX1() const { return markerX1; }
    int MarkerY1() const { return markerY1; }
    int MarkerX2() const { return markerX2; }
    int MarkerY2() const { return markerY2; }
    DragMode CurrentDragMode() const { return dragMode; }
    bool InfoDragging() const { return infoDragging; }
    bool IsDirty() const { return dirty || repaintRequested; }
    // Paints that drew the whole picture, and those that drew only new stretches.
    int WholePaints() const { return wholePaints; }
    int StretchPaints() const { return stretchPaints; }
    bool RescalePending() const { return rescalePending; }
    int ShownCount() const { return shownCount; }
    const QFont& TitleFont() const { return titleFont; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void MarkDirty();
    void MarkDirtyArea(const QRect& area);
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool UnderPointer(QPointF globalPos) const;
    void FollowPointer(const QMouseEvent& event);
    static std::size_t Index(int c) { return static_cast<std::size_t>(c); }
    void PreSubclassWindow();
    void CreateFonts();
    void UpdateLayout();
    void RecomputePoints();
    int SlotX(int slot) const;
    QRect SegmentArea(int firstSlot) const;
    bool ShowGrid() const { return buttonOn[BTN_GRID]; }
    bool ShowMarkers() const { return buttonOn[BTN_TEST]; }
    bool ShowTrack() const { return buttonOn[BTN_TRACK]; }
    bool ShowInfo() const { return buttonOn[BTN_INFO]; }
    bool ShowCurveList() const { return buttonOn[BTN_CURVE]; }

    QRect RedrawableArea() const;
    QRect InfoArea() const;
    void RenderArea(const QRect& area);
    void InvalidatePicture();

    void DrawGrid(CGL& gl);
    void DrawCurves(CGL& gl);
    void FillMargins(CGL& gl);
    void DrawAxes(CGL& gl, QPainter& painter);
    void DrawTitle(QPainter& painter);
    void DrawInfoBox(CGL& gl);
    void DrawMarkers(CGL& gl);
    void DrawButtons(CGL& gl, QPainter& painter);

    CurveClock clock;

    std::array<std::uint8_t, CURVE_COUNT> curveState{};
    int yMin = 0;
    int yMax = 0;
    CurveRect plotRect;
    std::vector<std::vector<QPoint>> points;  // CURVE_COUNT x CURVE_CAPACITY, sized once
    std::vector<std::vector<double>> values;  // CURVE_COUNT x CURVE_CAPACITY, sized once
    std::vector<int> slotColumn;              // x of each slot in the current plot area
    std::uint16_t sampleCount = 0;
    QString title;
    QString xUnit;
    QString yUnit;
    std::int64_t startTime = 0;
    int samplePeriodMs = 10;
    bool rescalePending = false;
    std::array<std::array<char, CURVE_NAME_SIZE>, CURVE_COUNT> curveName{};
    std::array<QColor, CURVE_COUNT> curveColor{};
    std::uint8_t infoTransparency = 35;
    QFont normalFont;
    QFont boldFont;  // time-axis labels and unit; drawn turned upwards on the value axis
    QFont boxFont;
    QFont titleFont;
    std::uint8_t shownCount = 0;
    CurveRect infoRect;
    QPoint cursorPos{0, 0};
    int markerX1 = 0;
    int markerY1 = 0;
    int markerX2 = 0;
    int markerY2 = 0;
    bool dirty = false;
    QRect dirtyArea;                // the part to repaint; empty for the whole chart
    bool repaintRequested = false;  // update() called without the timer, until painted
    int defaultYMin = 0;
    int defaultYMax = 0;
    DragMode dragMode = DRAG_NONE;
    bool infoDragging = false;
    std::array<CurveRect, BUTTON_COUNT> buttonRect{};
    std::array<bool, BUTTON_COUNT> buttonOn{true, false, false, true, false};
    int repaintTimer = 0;
    // The left button went down outside the chart on something that does not take the
    // mouse: moves and the release over the chart are the chart's until all buttons are up.
    bool pressedElsewhere = false;

    // The picture last built, for paints that change nothing and for new samples,
    // whose stretch alone is drawn again; false once anything else changed.
    bool pictureCurrent = false;
    QRect appendedArea;  // new stretches of the curves not yet drawn into the picture
    int wholePaints = 0;
    int stretchPaints = 0;
    CGL surface;      // the whole chart
    CGL infoSurface;  // the information box before it is blended onto the chart
};
