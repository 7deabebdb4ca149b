/*
 * Keeps a sliding window of sampled values and paints it as a chart with grid, axes, markers,
 * buttons and a floating read-out box. AppendSamples stores values and maps them to pixels at
 * once; a new range or plot size only sets rescalePending, and DrawCurves maps the points again
 * before using them. MarkDirty and its timer merge several changes into one update. paintEvent
 * then chooses between a whole drawing, a redraw of the newest stretch and a plain copy of the
 * stored surface. The mapping both ways rests on plotRect, so UpdateLayout must run before points
 * are mapped or drawn.
 */
#include "controls/CurveCtrl.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTimerEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

namespace {

// The insets leave room outside the plot for axis labels and, on the right, for the button column,
// which starts one pixel beyond the plot's right edge.
constexpr int PLOT_INSET_LEFT = 30;
constexpr int PLOT_INSET_TOP = 30;
constexpr int PLOT_INSET_RIGHT = 50;
constexpr int PLOT_INSET_BOTTOM = 40;
constexpr int GRID_DIVISIONS = 10;
// Inclusive on both sides, so a marker line can be picked within a band of 9 pixels.
constexpr int MARKER_PICK_DISTANCE = 4;
// The box height counts 16 pixels per row while its text advances by 15, which leaves a little
// slack at the bottom of the box.
constexpr int INFO_ROW = 16;
constexpr int INFO_TEXT_ROW = 15;
constexpr int TITLE_HEIGHT = 24;      // pixels, character height
constexpr int TITLE_CHAR_WIDTH = 12;  // pixels, average character width

// Repeating on/off pixel runs of the grid's cosmetic pens.
constexpr std::uint8_t DASH_DOT_DOT[] = {4, 2, 1, 2, 1, 2};
// One pixel on, two off, so a minor grid line repeats after 3 pixels.
constexpr std::uint8_t DOTTED[] = {1, 2};

// Truncation toward zero that stays defined for values no int holds (a value far
// outside the range, a zero-height plot).
int TruncToInt(double value) {
    // NaN has to be caught first: it fails both comparisons below and would reach the cast, which
    // is undefined for it. It arises from 0/0, for instance when the value equals yMin and the
    // range is empty.
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// For sums and absolute values worked out in 64 bits that may not fit an int; they stop at the
// limit instead of wrapping.
int ClampToInt(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

// Cuts a NUL-terminated UTF-8 buffer that vsnprintf filled to the brim back to the
// last whole character.
void CutToCharacter(std::array<char, CCurveCtrl::CURVE_NAME_SIZE>& text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Index of the terminator; the text's last byte is just before it. From there the loop steps
    // back over continuation bytes (10xxxxxx) to the byte that starts the last character.
    const std::size_t end = text.size() - 1;
    std::size_t start = end - 1;
    while (start > 0 && (byte(start) & 0xC0) == 0x80) --start;
    const unsigned char lead = byte(start);
    std::size_t length = 1;
    if ((lead & 0xE0) == 0xC0)
        length = 2;
    else if ((lead & 0xF0) == 0xE0)
        length = 3;
    else if ((lead & 0xF8) == 0xF0)
        length = 4;
    // Cuts only if the last character is incomplete. A three-byte lead at end - 2 would need a
    // byte at end, so it is replaced by the terminator; at end - 3 the character just fits and
    // stays.
    if (start + length > end) text[start] = '\0';
}

// A 2-pixel pen: the 1-pixel line and its neighbour towards the top or left, end
// point included as a wide pen's cap covers it.
void WideLineTo(CGL& gl, int x, int y) {
    const QPoint from = gl.PenPos();
    // The second line lies beside the direction of travel: above a mostly horizontal line, to the
    // left of a mostly vertical or exactly diagonal one.
    const bool flat = std::abs(x - from.x()) > std::abs(y - from.y());
    for (int offset = -1; offset <= 0; ++offset) {
        const int ox = flat ? 0 : offset;
        const int oy = flat ? offset : 0;
        gl.MoveTo(from.x() + ox, from.y() + oy);
        gl.PixelLineTo(x + ox, y + oy);
        // PixelLineTo leaves the end point out, so it is set separately.
        gl.SetPixel(x + ox, y + oy);
    }
    // Puts the pen on the true end point, without the offset, so that another WideLineTo can
    // continue from here, as the arrow heads do.
    gl.MoveTo(x, y);
}

// The end point is not drawn: a line from x = 5 to 195 covers 5 to 194.
void Line(CGL& gl, int x0, int y0, int x1, int y1) {
    gl.MoveTo(x0, y0);
    gl.PixelLineTo(x1, y1);
}

void WideLine(CGL& gl, int x0, int y0, int x1, int y1) {
    gl.MoveTo(x0, y0);
    WideLineTo(gl, x1, y1);
}

// Rectangle outline on l..r-1, t..b-1, as a 1-pixel pen draws it.
void Frame(CGL& gl, int l, int t, int r, int b) {
    // The first corner is repeated at the end to close the outline.
    const QPoint corners[] = {{l, t}, {r - 1, t}, {r - 1, b - 1}, {l, b - 1}, {l, t}};
    gl.Polyline(corners);
}

// Takes exclusive right and bottom edges. QRect's constructor from two points counts them as
// inside, so the width and height form is used.
QRect ToQRect(int l, int t, int r, int b) {
    return QRect(l, t, r - l, b - t);
}

// TimeLabel separates date and time with CR LF, while QPainter breaks lines at LF; without this
// the CR would be passed on to the text drawing.
QString TwoLines(const QString& label) {
    QString text = label;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

}  // namespace

CurveClock CurveClock::System() {
    return {[] { return static_cast<std::int64_t>(std::time(nullptr)); },
            [](std::int64_t seconds, std::tm& out) {
                const auto t = static_cast<std::time_t>(seconds);
                // The result tells the caller whether `out` was filled; on false TimeLabel keeps
                // its own default fields.
                return localtime_r(&t, &out) != nullptr;
            }};
}

CCurveCtrl::CCurveCtrl(QWidget* parent, CurveClock timeSource)
    : QWidget(parent),
      clock(std::move(timeSource)),
      points(CURVE_COUNT, std::vector<QPoint>(CURVE_CAPACITY)),
      values(CURVE_COUNT, std::vector<double>(CURVE_CAPACITY, 0.0)),
      slotColumn(CURVE_CAPACITY, 0) {
    // The two functions are replaced separately, so a caller may supply just one of them. This has
    // to happen before PreSubclassWindow, which already reads the clock.
    const CurveClock system = CurveClock::System();
    if (!clock.now) clock.now = system.now;
    if (!clock.toLocal) clock.toLocal = system.toLocal;
    curveColor.fill(QColor(0, 0, 0));
    // Every pixel is painted from the off-screen picture: no erase, no flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Delivers moves with no button down as well, which the tracking row of the box needs to
    // follow the pointer.
    setMouseTracking(true);
    // Mouse input is routed by the window system to the widget that was pressed; the
    // chart watches the application's windows to see moves over it after a press
    // elsewhere.
    qApp->installEventFilter(this);
    PreSubclassWindow();
}

// QObject's own destructor removes the application event filter and stops a running timer.
CCurveCtrl::~CCurveCtrl() = default;

// Sets the starting state: all curves hidden and unnamed, slot 0 at the present time, 10 ms
// between samples. It runs from the constructor once the clock functions are in place.
void CCurveCtrl::PreSubclassWindow() {
    CreateFonts();
    curveState.fill(0);
    for (auto& name : curveName) name.fill('\0');
    curveColor.fill(QColor(0, 0, 0));
    UpdateLayout();
    startTime = clock.now();
    samplePeriodMs = 10;
}

// The timer runs only while a repaint is pending, so an idle chart never wakes the
// program.
void CCurveCtrl::MarkDirty() {
    // An empty dirtyArea together with dirty means the whole widget. A timer id of 0 means none is
    // running, so calls made while one is pending join the same repaint.
    InvalidatePicture();
    dirty = true;
    dirtyArea = QRect();
    if (repaintTimer == 0) repaintTimer = startTimer(REPAINT_PERIOD_MS);
}

// Joins a pending repaint of the whole chart or of other parts.
void CCurveCtrl::MarkDirtyArea(const QRect& area) {
    // If a whole repaint is already pending (dirty with an empty area), the area is not added,
    // since that would shrink the repaint to this part.
    if (!dirty || !dirtyArea.isEmpty()) dirtyArea |= area;
    dirty = true;
    if (repaintTimer == 0) repaintTimer = startTimer(REPAINT_PERIOD_MS);
}

// The normal, bold and box fonts derive from the widget's font, so this runs again when that font
// changes. The title keeps its own face and size.
void CCurveCtrl::CreateFonts() {
    normalFont = font();
    boldFont = font();
    boldFont.setWeight(QFont::Bold);
    boxFont = boldFont;
    titleFont = QFont(QStringLiteral("Arial"));
    titleFont.setStyleHint(QFont::SansSerif);
    titleFont.setPixelSize(TITLE_HEIGHT);
    titleFont.setWeight(QFont::Bold);
    // The title asks for 12-pixel-wide characters on a 24-pixel body; the face's own
    // width is about 15. Narrow it by its stretch until the average width matches.
    const int natural = QFontMetrics(titleFont).averageCharWidth();
    // With a natural width of 15 the stretch is 100 * 12 / 15 = 80 percent. The clamp keeps to the
    // range QFont accepts, and a width of 0 is skipped to avoid dividing by it.
    if (natural > 0)
        titleFont.setStretch(std::clamp(qRound(100.0 * TITLE_CHAR_WIDTH / natural), 1, 4000));
}

// Cheap to call repeatedly: the column table is rebuilt and a remap requested only when the plot
// rectangle has really changed.
void CCurveCtrl::UpdateLayout() {
    const int w = width();
    const int h = height();
    const CurveRect plot{PLOT_INSET_LEFT, PLOT_INSET_TOP, w - PLOT_INSET_RIGHT,
                         h - PLOT_INSET_BOTTOM};
    if (plot != plotRect) {
        // Must be assigned before the loop below, because SlotX reads plotRect.
        plotRect = plot;
        rescalePending = true;  // cached points belong to the old plot area
        for (int j = 0; j < CURVE_CAPACITY; ++j) slotColumn[static_cast<std::size_t>(j)] = SlotX(j);
    }
    // Top and bottom rows of the buttons, indexed by the Button values. They are fixed, so only
    // the column moves with the widget's width.
    static constexpr std::array<std::pair<int, int>, BUTTON_COUNT> rows{
        {{30, 60}, {65, 95}, {100, 130}, {135, 170}, {175, 210}}};
    for (std::size_t b = 0; b < rows.size(); ++b)
        buttonRect[b] = {w - 49, rows[b].first, w - 1, rows[b].second};
}

// ---- programming interface ----

void CCurveCtrl::SetYRange(int minValue, int maxValue) {
    // Sets both the current range, which the wheel changes, and the default one, from which
    // wheelEvent derives its zoom limit. Stored values are untouched; only their points are mapped
    // again.
    yMin = minValue;
    yMax = maxValue;
    defaultYMin = minValue;
    defaultYMax = maxValue;
    rescalePending = true;
    MarkDirty();
}

void CCurveCtrl::SetTitle(const QString& text) {
    title = text;
    MarkDirty();
}

void CCurveCtrl::SetXUnit(const QString& text) {
    xUnit = text;
    MarkDirty();
}

void CCurveCtrl::SetYUnit(const QString& text) {
    yUnit = text;
    MarkDirty();
}

void CCurveCtrl::SetCurveName(int index, const char* format, ...) {
    if (index < 0 || index >= CURVE_COUNT) return;
    std::array<char, CURVE_NAME_SIZE> text{};
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the full text would have had, so a result of CURVE_NAME_SIZE or
    // more means it was cut, perhaps inside a UTF-8 character. A negative result is an error and
    // gives an empty name.
    const int length = std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    if (length < 0)
        text[0] = '\0';
    else if (length >= CURVE_NAME_SIZE)
        CutToCharacter(text);
    curveName[Index(index)] = text;
    MarkDirty();
}

// AppendSamples stores nothing for hidden curves, so a curve shown later starts with what its
// slots already hold: zeros if it was never shown before.
void CCurveCtrl::ShowCurve(int index, QColor colour) {
    if (index < 0 || index >= CURVE_COUNT) return;
    curveState[Index(index)] = CURVE_SHOWN;
    curveColor[Index(index)] = colour;
    MarkDirty();
}

void CCurveCtrl::SetInfoTransparency(int percent) {
    // The clamp comes before the cast, so a negative or large argument cannot wrap in the 8-bit
    // field, and the blend factor stays within 0 to 256.
    infoTransparency = static_cast<std::uint8_t>(std::clamp(percent, 0, 100));
    MarkDirty();
}

void CCurveCtrl::SetSamplePeriod(int ms) {
    // Times are derived from slot numbers when labels are made, so a new period also applies to
    // samples already stored.
    samplePeriodMs = ms;
}

void CCurveCtrl::ClearSamples() {
    // Only the count is reset. Old contents stay in the vectors, but slots at or beyond the count
    // are overwritten before they are drawn.
    sampleCount = 0;
}

void CCurveCtrl::Restart(std::int64_t now) {
    // startTime is the time of slot 0, the origin for the time labels.
    startTime = now;
    sampleCount = 0;
}

// A shifting window, not a ring: once full, the oldest samples fall off the left edge
// and slot 0 moves forward in time.
void CCurveCtrl::AppendSamples(unsigned n, double value, std::int64_t now) {
    UpdateLayout();  // a hidden widget learns of a new size only when shown
    std::uint64_t shift = 0;
    if (sampleCount == CURVE_CAPACITY) {
        shift = n;
    } else {
        // Added in 64 bits so that a very large n cannot wrap. With two slots free and n = 5 the
        // total is 3 over capacity: shift becomes 3, the window is full, and the last five slots
        // take the new value.
        const std::uint64_t total = std::uint64_t{sampleCount} + n;
        if (total > CURVE_CAPACITY) shift = total - CURVE_CAPACITY;
        sampleCount = static_cast<std::uint16_t>(std::min<std::uint64_t>(total, CURVE_CAPACITY));
    }
    // Once samples drop out, slot 0 is dated back from `now` by the length of a full window. The
    // division drops fractions of a second.
    if (shift > 0) startTime = now - std::int64_t{samplePeriodMs} * CURVE_CAPACITY / 1000;

    // More than a window's worth of new samples simply fills every slot.
    const int first = static_cast<int>(std::max<std::int64_t>(0, std::int64_t{sampleCount} - n));
    // Can be negative when n exceeds the window, but it is used only in the branch where shift is
    // below the capacity.
    const int kept = CURVE_CAPACITY - static_cast<int>(shift);
    for (std::size_t c = 0; c < CURVE_COUNT; ++c) {
        if (curveState[c] != CURVE_SHOWN) continue;
        auto& v = values[c];
        auto& p = points[c];
        if (shift > 0 && shift < CURVE_CAPACITY) {
            // Source and destination overlap. Copying forwards is valid because the destination
            // starts before the source; the loop over the points likewise reads slot + shift
            // before that slot is overwritten.
            std::copy(v.begin() + static_cast<std::ptrdiff_t>(shift), v.end(), v.begin());
            // A sample's row depends on its value only: the moved points keep theirs,
            // unless the next paint remaps every point anyway.
            for (int k = 0; k < kept; ++k) {
                const auto slot = static_cast<std::size_t>(k);
                p[slot] = rescalePending ? MapSample(k, v[slot])
                                         : QPoint(slotColumn[slot], p[slot + shift].y());
            }
        }
        // One value fills all the new slots of all shown curves, so a call with n above 1 adds a
        // level stretch.
        for (int j = first; j < sampleCount; ++j) {
            v[static_cast<std::size_t>(j)] = value;
            p[static_cast<std::size_t>(j)] = MapSample(j, value);
        }
    }
    // Painted with the window's next update (the lamp's of the same answer) when shown.
    // Added on the right with nothing else moved, only the new stretch of the curves is
    // painted again; a shift moves every point and the time labels.
    const bool whole = shift > 0 || rescalePending;
    // An empty rectangle stands for the whole widget here, as it does in dirtyArea.
    const QRect area = whole ? QRect() : SegmentArea(first);
    if (whole)
        InvalidatePicture();
    else
        appendedArea |= area;
    // A repaint already waiting for the timer takes this change along, and a hidden chart goes the
    // same way because update() has no effect on it. Otherwise the update is requested directly
    // and repaintRequested records that until the next paint.
    if (dirty || !isVisible()) {
        if (whole)
            MarkDirty();
        else
            MarkDirtyArea(area);
    } else {
        repaintRequested = true;
        if (whole)
            update();
        else
            update(area);
    }
}

// Around the curves from the last old point to the newest, with the pixel a line
// may set beyond either end.
QRect CCurveCtrl::SegmentArea(int firstSlot) const {
    QRect area;
    // Starts one slot early because the line from the last old point to the first new one is new
    // as well. With first = 0 there is no earlier point.
    const int from = std::max(firstSlot - 1, 0);
    for (std::size_t c = 0; c < CURVE_COUNT; ++c) {
        if (curveState[c] != CURVE_SHOWN) continue;
        for (int j = from; j < sampleCount; ++j) {
            const QPoint p = points[c][static_cast<std::size_t>(j)];
            // A 5 by 5 square centred on the point. The united squares form a rectangle that also
            // encloses the lines between the points.
            area |= QRect(p.x() - 2, p.y() - 2, 5, 5);
        }
    }
    return area;
}

// Slot 0 lies on the plot's left edge and the last slot just short of the right one. When the plot
// has fewer columns than the window has slots, neighbouring slots share a column.
int CCurveCtrl::SlotX(int slot) const {
    const double left = plotRect.left;
    const double right = plotRect.right;
    return TruncToInt(slot / static_cast<double>(CURVE_CAPACITY) * (right - left) + left);
}

// Rows grow downwards, so yMin falls on the bottom row and yMax on the top. With rows 30 to 430
// and a range of 0 to 100, the value 25 gives 430 - 25 * 400 / 100 = 330. Values outside the range
// land outside the plot and are not clamped to it. An empty range divides by zero, which
// TruncToInt turns into a defined int.
QPoint CCurveCtrl::MapSample(int slot, double value) const {
    const double top = plotRect.top;
    const double bottom = plotRect.bottom;
    const int x = SlotX(slot);
    const int y =
        TruncToInt(bottom - (value - yMin) * (bottom - top) / (static_cast<double>(yMax) - yMin));
    return {x, y};
}

// The inverse of SlotX, in milliseconds after slot 0: a column halfway across the plot gives half
// the window's duration.
int CCurveCtrl::SlotTimeMs(int x) const {
    return TruncToInt(static_cast<double>(x - plotRect.left) * samplePeriodMs * CURVE_CAPACITY /
                      (plotRect.right - plotRect.left));
}

// The inverse of MapSample before rounding. With rows 30 to 430 and a range of 0 to 100, row 330
// gives (330 - 430) / 400 * (0 - 100) = 25.
double CCurveCtrl::ValueAtRow(int y) const {
    return yMin + static_cast<double>(y - plotRect.bottom) / (plotRect.bottom - plotRect.top) *
                      (static_cast<double>(yMin) - yMax);
}

void CCurveCtrl::RecomputePoints() {
    // Hidden curves are mapped too. rescalePending is one flag for all of them, so a curve skipped
    // here would show points of the old scale when it is shown later.
    for (std::size_t c = 0; c < CURVE_COUNT; ++c)
        for (int j = 0; j < sampleCount; ++j)
            points[c][static_cast<std::size_t>(j)] =
                MapSample(j, values[c][static_cast<std::size_t>(j)]);
    rescalePending = false;
}

QString CCurveCtrl::TimeLabel(std::int64_t ms) const {
    const std::int64_t seconds = startTime + ms / 1000;
    // What is left below a second, in hundredths: 12345 ms adds 12 seconds and leaves 345, shown
    // as 34.
    const int hundredths = static_cast<int>((ms - 1000 * (ms / 1000)) / 10);
    // These values are printed if the conversion to local time fails: date 0-0-0 and time
    // -1:-1:-1.
    int year = 0, month = 0, day = 0, hour = -1, minute = -1, second = -1;
    std::tm local{};
    if (clock.toLocal(seconds, local)) {
        year = local.tm_year + 1900;
        month = local.tm_mon + 1;
        day = local.tm_mday;
        hour = local.tm_hour;
        minute = local.tm_min;
        second = local.tm_sec;
    }
    char text[96];
    std::snprintf(text, sizeof text, "%d-%d-%d\r\n%d:%d:%d(%d)", year, month, day, hour, minute,
                  second, hundredths);
    return QString::fromLatin1(text);
}

// The time at the start of the i-th tenth of the window. The product is formed in double, since
// period times capacity times i may exceed an int.
QString CCurveCtrl::TimeAxisLabel(int i) const {
    const auto ms =
        static_cast<std::int64_t>(samplePeriodMs * static_cast<double>(CURVE_CAPACITY) / 10 * i);
    return TimeLabel(ms);
}

// The label is a whole number, cut towards zero: a range of 0 to 5 gives 0 for i = 1 (0.5) and 1
// for i = 3 (1.5).
int CCurveCtrl::ValueAxisLabel(int i) const {
    return TruncToInt(i * (static_cast<double>(yMax) - yMin) / 10 + yMin);
}

int CCurveCtrl::MarkerSpanMs() const {
    const int span = TruncToInt(static_cast<double>(markerX2 - markerX1) * samplePeriodMs *
                                CURVE_CAPACITY / (plotRect.right - plotRect.left));
    // The markers may stand in either order, hence the absolute value. It is taken in 64 bits
    // because the smallest int has no positive counterpart, then limited to int again.
    return ClampToInt(std::llabs(std::int64_t{span}));
}

// Signed, unlike the time span: positive when the second marker is above the first. With a plot
// height of 400 and a range of 0 to 100, rows 330 and 230 give -100 / 400 * -100 = 25.
double CCurveCtrl::MarkerDy() const {
    return (markerY2 - markerY1) / static_cast<double>(plotRect.bottom - plotRect.top) *
           (static_cast<double>(yMin) - yMax);
}

// The comparisons are strict, so a limit itself still uses the smaller unit: 1000 gives
// "dt=1000ms" and 60000 gives "dt=60s". Rests are cut and not padded: 61500 gives "dt=1:1".
QString CCurveCtrl::MarkerSpanText(int k) {
    char text[48];
    if (k > 3600000)
        std::snprintf(text, sizeof text, "dt=%d:%d:%d", k / 3600000, (k / 60000) % 60,
                      (k / 1000) % 60);
    else if (k > 60000)
        std::snprintf(text, sizeof text, "dt=%d:%d", k / 60000, (k / 1000) % 60);
    else if (k > 1000)
        std::snprintf(text, sizeof text, "dt=%ds", k / 1000);
    else
        std::snprintf(text, sizeof text, "dt=%dms", k);
    return QString::fromLatin1(text);
}

// ---- painting ----

const QImage& CCurveCtrl::RenderChart() {
    // Marks the picture as up to date and drops the pending stretch, which the whole drawing
    // covers. Later steps paint over earlier ones, so their order is the stacking order.
    // DrawCurves must also precede DrawInfoBox, which needs its count of shown curves.
    pictureCurrent = true;
    appendedArea = QRect();
    UpdateLayout();
    surface.Create(width(), height());
    surface.FillAll(PLOT_COLOR);
    if (ShowGrid()) DrawGrid(surface);
    DrawCurves(surface);
    FillMargins(surface);  // also hides what curves draw outside the plot
    {
        // Opened only after Create, which may replace the image, and closed by the block before
        // the image is handed out.
        QPainter painter(&surface.Image());
        DrawAxes(surface, painter);
        DrawTitle(painter);
        if (ShowInfo()) DrawInfoBox(surface);
        if (ShowMarkers()) DrawMarkers(surface);
        DrawButtons(surface, painter);
    }
    return surface.Image();
}

void CCurveCtrl::InvalidatePicture() {
    // The appended stretch is dropped as well, since the whole drawing that must follow includes
    // it.
    pictureCurrent = false;
    appendedArea = QRect();
}

// Where a stretch of new curve can be drawn again on its own: inside the plot, clear of
// the axes with their arrow heads and of the title, which a whole drawing puts over the
// curves.
QRect CCurveCtrl::RedrawableArea() const {
    // Arrow heads reach 5 pixels into the plot and are drawn with a 2-pixel pen; 8 pixels keep
    // clear of them.
    constexpr int AXIS_CLEARANCE = 8;
    // The title hangs from the widget's top edge, so a tall title font can reach below the top of
    // the plot.
    const int top = std::max(plotRect.top, QFontMetrics(titleFont).height());
    return QRect(QPoint(plotRect.left + AXIS_CLEARANCE, top + AXIS_CLEARANCE),
                 QPoint(plotRect.right - AXIS_CLEARANCE - 1, plotRect.bottom - AXIS_CLEARANCE - 1));
}

// CurveRect edges are exclusive while QRect's corner points are inclusive, hence the - 1. The
// position is the one DrawInfoBox last settled on.
QRect CCurveCtrl::InfoArea() const {
    return QRect(QPoint(infoRect.left, infoRect.top),
                 QPoint(infoRect.right - 1, infoRect.bottom - 1));
}

// Draws `area` of the picture again, pixel for pixel as a whole drawing draws it there:
// the plot's ground, the grid, every curve, and the box and markers over them.
void CCurveCtrl::RenderArea(const QRect& area) {
    surface.Create(width(), height());
    // The drawing below still walks full lines and relies on the clip to limit the writes. That
    // keeps grid dashes in step with the rest of the picture and stops the box from being blended
    // twice outside the area.
    surface.SetClip(area);
    surface.FillAll(PLOT_COLOR);
    if (ShowGrid()) DrawGrid(surface);
    DrawCurves(surface);
    // Building and blending the box is skipped when it does not touch the area. Axes, title and
    // buttons are absent here because paintEvent uses this path only inside RedrawableArea.
    if (ShowInfo() && InfoArea().intersects(area)) DrawInfoBox(surface);
    if (ShowMarkers()) DrawMarkers(surface);
    // Without this a later whole drawing could stay confined to the stretch.
    surface.ClearClip();
}

// A paint that changes nothing copies the picture; new samples alone draw their
// stretch again; anything else draws the whole picture.
void CCurveCtrl::paintEvent(QPaintEvent*) {
    repaintRequested = false;
    // A partial redraw or a copy needs a surface of the present size; after a size change its old
    // pixels are of no use.
    const bool sameSize =
        surface.Width() == std::max(width(), 1) && surface.Height() == std::max(height(), 1);
    if (!pictureCurrent || !sameSize ||
        (!appendedArea.isEmpty() && !RedrawableArea().contains(appendedArea))) {
        RenderChart();
        ++wholePaints;
    } else if (!appendedArea.isEmpty()) {
        RenderArea(appendedArea);
        appendedArea = QRect();
        ++stretchPaints;
    }
    QPainter painter(this);
    // The whole image is passed, but Qt clips painting to the region being updated.
    painter.drawImage(0, 0, surface.Image());
}

void CCurveCtrl::DrawGrid(CGL& gl) {
    const auto [left, top, right, bottom] = plotRect;
    const double ystep = (bottom - top) / 10.0;
    const double xstep = (right - left) / 10.0;
    gl.SetLineColor(GRID_COLOR);
    for (int i = 0; i < GRID_DIVISIONS; ++i) {
        // Starts one step above the bottom, where the axis runs, and ends on the top edge. With a
        // height of 400 the major lines are 40 pixels apart and the four minor ones between them
        // 8.
        const int y = bottom - TruncToInt((i + 1) * ystep);
        gl.MoveTo(left, y);
        gl.PatternLineTo(right, y, DASH_DOT_DOT);
        for (int k = 1; k <= 4; ++k) {
            const int minorY = bottom - TruncToInt(k * ystep / 5 + i * ystep);
            gl.MoveTo(left, minorY);
            gl.PatternLineTo(right, minorY, DOTTED);
        }
    }
    for (int i = 0; i < GRID_DIVISIONS; ++i) {
        const int x = left + TruncToInt((i + 1) * xstep);
        gl.MoveTo(x, bottom);
        gl.PatternLineTo(x, top, DASH_DOT_DOT);
        for (int k = 1; k <= 4; ++k) {
            const int minorX = left + TruncToInt(k * xstep / 5 + i * xstep);
            gl.MoveTo(minorX, bottom);
            gl.PatternLineTo(minorX, top, DOTTED);
        }
    }
}

void CCurveCtrl::DrawCurves(CGL& gl) {
    // Counted afresh with each drawing; DrawInfoBox sizes its curve list by it.
    shownCount = 0;
    // Last chance to map stored values to the current range and plot; after a change of either,
    // the cached points would be drawn at the old scale.
    if (rescalePending) RecomputePoints();
    for (std::size_t c = 0; c < CURVE_COUNT; ++c) {
        if (curveState[c] != CURVE_SHOWN) continue;
        ++shownCount;
        gl.SetLineColor(curveColor[c].rgb());
        // Only the filled slots are passed on; the vectors themselves have the full capacity.
        gl.Polyline(std::span<const QPoint>(points[c].data(), sampleCount));
    }
}

// Four strips, overlapping at the corners, cover all but the plot. It runs before the axes and
// labels, which lie partly in the margins and would otherwise be painted over.
void CCurveCtrl::FillMargins(CGL& gl) {
    const int w = gl.Width();
    const int h = gl.Height();
    gl.FillRect(0, 0, w, plotRect.top, MARGIN_COLOR);
    gl.FillRect(0, 0, plotRect.left, h, MARGIN_COLOR);
    gl.FillRect(0, plotRect.bottom, w, h, MARGIN_COLOR);
    gl.FillRect(plotRect.right, 0, w, h, MARGIN_COLOR);
}

void CCurveCtrl::DrawAxes(CGL& gl, QPainter& painter) {
    const auto [left, top, right, bottom] = plotRect;
    const double ystep = (bottom - top) / 10.0;
    const double xstep = (right - left) / 10.0;
    gl.SetLineColor(AXIS_COLOR);
    painter.setPen(QColor(AXIS_COLOR));

    // time axis with its arrow head
    WideLine(gl, left, bottom, right + 5, bottom);
    // Continues from the tip that the axis line has just reached; the other half of the arrow head
    // has to start at the tip anew.
    WideLineTo(gl, right, bottom - 5);
    WideLine(gl, right + 5, bottom, right, bottom + 5);

    painter.setFont(boldFont);
    const int labelTop = bottom + 5;
    const int labelBottom = bottom + 35;
    for (int i = 0; i < GRID_DIVISIONS; ++i) {
        const int off = TruncToInt(i * xstep);
        WideLine(gl, left + off, bottom, left + off, bottom + 5);
        // Each label has the width of one tenth of the axis, and drawText cuts off what does not
        // fit in its rectangle.
        painter.drawText(ToQRect(left + off, labelTop, TruncToInt(left + xstep + off), labelBottom),
                         Qt::AlignLeft | Qt::AlignTop, TwoLines(TimeAxisLabel(i)));
        for (int k = 1; k <= 4; ++k) {
            const int x = left + TruncToInt(k * xstep / 5 + i * xstep);
            Line(gl, x, bottom, x, bottom + 4);
        }
    }
    // The unit stands where an eleventh label would, as the loop labels only the starts of the ten
    // divisions.
    const int unitLeft = TruncToInt(10 * xstep + left);
    painter.drawText(ToQRect(unitLeft, labelTop, TruncToInt(unitLeft + 0.5 * xstep), labelBottom),
                     Qt::AlignLeft | Qt::AlignTop, xUnit);

    // value axis with its arrow head
    WideLine(gl, left, bottom, left, top - 5);
    WideLineTo(gl, left - 5, top);
    WideLine(gl, left, top - 5, left + 5, top);

    // Value labels are written upwards, the top of the letters facing the axis' left.
    const int ascent = QFontMetrics(boldFont).ascent();
    // After the turn by -90 degrees text runs up the screen. Placing the baseline one ascent
    // further along puts the tops of the letters at x. save and restore keep the turn from
    // affecting later text.
    const auto upwards = [&](int x, int y, const QString& text) {
        painter.save();
        painter.translate(x, y);
        painter.rotate(-90);
        painter.drawText(0, ascent, text);
        painter.restore();
    };
    for (int i = 0; i < GRID_DIVISIONS; ++i) {
        const int off = TruncToInt(i * ystep);
        WideLine(gl, left, bottom - off, left - 5, bottom - off);
        upwards(left - 25, bottom - off, QString::number(ValueAxisLabel(i)));
        for (int k = 1; k <= 4; ++k) {
            const int y = bottom - TruncToInt(k * ystep / 5 + i * ystep);
            Line(gl, left, y, left - 4, y);
        }
    }
    // Ten steps above the bottom is the top of the plot, the position after the last numbered
    // tick.
    upwards(left - 25, TruncToInt(bottom - 10 * ystep), yUnit);
}

void CCurveCtrl::DrawTitle(QPainter& painter) {
    painter.setFont(titleFont);
    painter.setPen(QColor(TITLE_COLOR));
    // Centred on the whole widget, not on the plot, whose side margins differ.
    painter.drawText(rect(), Qt::AlignHCenter | Qt::AlignTop, title);
}

void CCurveCtrl::DrawInfoBox(CGL& gl) {
    // The height must agree with the rows drawn below. With tracking, markers and two listed
    // curves it is 16 * 3 + 32 + 16 = 96, while the text rows end at 90.
    int h = ShowCurveList() ? INFO_ROW * (shownCount + 1) : INFO_ROW;
    if (ShowTrack()) h += 2 * INFO_ROW;
    if (ShowMarkers()) h += INFO_ROW;

    const auto [left, top, right, bottom] = plotRect;
    // A corner outside the plot, after dragging or a resize, goes back to the top or left edge.
    // The checks below then push a box that overhangs on the right or bottom back in, keeping its
    // size.
    if (infoRect.top < top || infoRect.top > bottom) infoRect.top = top;
    if (infoRect.left < left || infoRect.left > right) infoRect.left = left;
    infoRect.right = infoRect.left + INFO_WIDTH;
    infoRect.bottom = infoRect.top + h;
    if (infoRect.right > right) {
        infoRect.right = right;
        infoRect.left = right - INFO_WIDTH;
    }
    if (infoRect.bottom > bottom) {
        infoRect.bottom = bottom;
        infoRect.top = bottom - h;
    }

    // The box is composed on a surface of its own, so that text, lines and ground are blended
    // together with one transparency.
    infoSurface.Create(INFO_WIDTH, h);
    infoSurface.FillAll(INFO_BACK_COLOR);
    infoSurface.SetLineColor(INFO_LINE_COLOR);
    {
        QPainter painter(&infoSurface.Image());
        painter.setFont(boxFont);
        painter.setPen(QColor(INFO_TEXT_COLOR));
        const auto lineUnder = [&](int l, int r, int y) { Line(infoSurface, l, y, r, y); };

        int rl = 5, rt = 0, rr = 195, rb = INFO_TEXT_ROW;
        const int mid = rl + (rr - rl) / 2;
        painter.drawText(ToQRect(rl, rt, rr, rb), Qt::AlignHCenter | Qt::AlignTop,
                         QStringLiteral("View"));
        lineUnder(rl, rr, rb);

        if (ShowTrack()) {
            // The tracking row is twice as high, 15 to 45: date and time on the left, the value in
            // the upper half on the right. The second step of rt, after drawing, leaves it at 30,
            // so the next row starts at 45.
            rt += 15;
            rb += 30;
            const int ms = SlotTimeMs(cursorPos.x());
            painter.drawText(ToQRect(rl, rt, rr, rb), Qt::AlignLeft | Qt::AlignTop,
                             TwoLines(TimeLabel(ms)));
            lineUnder(rl, rr, rb);
            Line(infoSurface, mid, rt, mid, rb);
            char text[64];
            std::snprintf(text, sizeof text, "y=%.2f", ValueAtRow(cursorPos.y()));
            painter.drawText(ToQRect(mid, rt, rr, rt + (rb - rt) / 2),
                             Qt::AlignHCenter | Qt::AlignTop, QString::fromLatin1(text));
            rt += 15;
        }
        if (ShowMarkers()) {
            rt += 15;
            rb += 15;
            char text[64];
            std::snprintf(text, sizeof text, "dy=%.2f", MarkerDy());
            painter.drawText(ToQRect(rl, rt, mid, rb), Qt::AlignHCenter | Qt::AlignTop,
                             QString::fromLatin1(text));
            painter.drawText(ToQRect(mid, rt, rr, rb), Qt::AlignHCenter | Qt::AlignTop,
                             MarkerSpanText(MarkerSpanMs()));
            lineUnder(rl, rr, rb);
        }
        if (ShowCurveList()) {
            for (std::size_t c = 0; c < CURVE_COUNT; ++c) {
                // The same test as in DrawCurves, so the number of rows matches shownCount and
                // with it the box height.
                if (curveState[c] != CURVE_SHOWN) continue;
                rt += 15;
                rb += 15;
                painter.setPen(curveColor[c]);
                painter.drawText(ToQRect(rl, rt, rr, rb), Qt::AlignHCenter | Qt::AlignTop,
                                 QString::fromUtf8(curveName[c].data()));
                lineUnder(rl, rr, rb);
            }
        }
    }
    // Comes after the block above has closed the painter on infoSurface, so the finished pixels
    // are read.
    infoSurface.BlendOnto(gl, infoRect.left, infoRect.top, infoTransparency);
}

void CCurveCtrl::DrawMarkers(CGL& gl) {
    const auto [left, top, right, bottom] = plotRect;
    const auto outsideY = [&](int y) { return y < top || y > bottom; };
    const auto outsideX = [&](int x) { return x < left || x > right; };
    // A marker outside the plot is stored back at an edge, the top for the horizontal pair and the
    // right for the vertical pair, where it can be picked up again. Positions on the edges count
    // as inside.
    if (outsideY(markerY1)) markerY1 = top;
    if (outsideY(markerY2)) markerY2 = top;
    if (outsideX(markerX1)) markerX1 = right;
    if (outsideX(markerX2)) markerX2 = right;
    gl.SetLineColor(MARKER_COLOR);
    Line(gl, left, markerY1, right, markerY1);
    Line(gl, left, markerY2, right, markerY2);
    Line(gl, markerX1, top, markerX1, bottom);
    Line(gl, markerX2, top, markerX2, bottom);
}

void CCurveCtrl::DrawButtons(CGL& gl, QPainter& painter) {
    // In the order of the Button values, since the index also selects buttonRect and buttonOn.
    static constexpr const char* captions[BUTTON_COUNT] = {"Grid", "Test", "Track", "Info",
                                                           "Curve"};
    painter.setFont(normalFont);
    painter.setPen(QColor(BUTTON_TEXT_COLOR));
    const QFontMetrics metrics(normalFont);
    constexpr int flags = Qt::TextWordWrap | Qt::AlignHCenter;
    for (std::size_t b = 0; b < BUTTON_COUNT; ++b) {
        const auto [l, t, r, bt] = buttonRect[b];
        gl.FillRect(l, t, r, bt, BUTTON_FACE_COLOR);
        // A button that is off looks raised, with light top and left edges and dark bottom and
        // right ones; one that is on is white with a double frame.
        if (!buttonOn[b]) {
            const auto edge = [&](QRgb colour, std::initializer_list<QPoint> corners) {
                gl.SetLineColor(colour);
                gl.Polyline(std::span<const QPoint>(corners.begin(), corners.size()));
            };
            edge(EDGE_OUTER_LIGHT, {{l, bt - 1}, {l, t}, {r - 1, t}});
            edge(EDGE_INNER_LIGHT, {{l + 1, bt - 2}, {l + 1, t + 1}, {r - 2, t + 1}});
            // This edge runs on row bt and column r, just outside the filled face, whose right and
            // bottom are exclusive.
            edge(EDGE_OUTER_DARK, {{l, bt}, {r, bt}, {r, t}});
            edge(EDGE_INNER_DARK, {{l + 1, bt - 1}, {r - 1, bt - 1}, {r - 1, t + 1}});
        } else {
            gl.FillRect(l, t, r, bt, qRgb(255, 255, 255));
            gl.SetLineColor(qRgb(0, 0, 0));
            Frame(gl, l, t, r, bt);
            gl.SetLineColor(EDGE_OUTER_DARK);
            Frame(gl, l + 1, t + 1, r - 1, bt - 1);
        }
        const QString caption = QString::fromLatin1(captions[b]);
        QRect area = ToQRect(l, t, r, bt);
        const int textHeight = metrics.boundingRect(area, flags, caption).height();
        // Centres the caption by moving only the top edge: 14 pixels of text in a button of 30
        // start 8 lower. Text taller than the button starts at its top.
        if (area.height() > textHeight) area.setTop(area.top() + (area.height() - textHeight) / 2);
        painter.drawText(area, flags | Qt::AlignTop, caption);
    }
}

// ---- events ----

void CCurveCtrl::resizeEvent(QResizeEvent* event) {
    // No update is requested, since Qt repaints a resized widget by itself.
    InvalidatePicture();
    UpdateLayout();
    QWidget::resizeEvent(event);
}

void CCurveCtrl::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        CreateFonts();
        MarkDirty();
    }
    QWidget::changeEvent(event);
}

void CCurveCtrl::timerEvent(QTimerEvent* event) {
    if (repaintTimer != 0 && event->timerId() == repaintTimer) {
        // Qt timers repeat, so this one is stopped on its first tick; the next change starts it
        // again.
        killTimer(repaintTimer);
        repaintTimer = 0;
        if (dirty) {
            if (dirtyArea.isEmpty())
                update();
            else
                update(dirtyArea);
            // Cleared only after the area has been used. From here the next change counts as a new
            // repaint.
            dirty = false;
            dirtyArea = QRect();
        }
        return;
    }
    QWidget::timerEvent(event);
}

void CCurveCtrl::wheelEvent(QWheelEvent* event) {
    const int zDelta = event->angleDelta().y();
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (zDelta != 0) {
        // Turning forward halves both limits with Ctrl, which enlarges the curves, and otherwise
        // moves the range up by 3.
        const bool forward = zDelta >= 0;
        const double factor = forward ? 0.5 : 2.0;
        const int step = forward ? 3 : -3;
        if (mods & Qt::ControlModifier) {
            // Scales about the value 0, not about the middle of the range.
            const std::int64_t newMax = TruncToInt(yMax * factor);
            const std::int64_t newMin = TruncToInt(yMin * factor);
            const std::int64_t limit = 10 * (std::int64_t{defaultYMax} - defaultYMin);
            // Zooming out stops below ten times the default span: with a default of 0 to 100, 0 to
            // 800 is accepted and 0 to 1600 refused. The second test refuses a range that
            // truncation has made empty, as 0 to 1 halved would be, because MapSample divides by
            // the span.
            if (newMax - newMin < limit && newMax != newMin) {
                yMax = static_cast<int>(newMax);
                yMin = static_cast<int>(newMin);
                rescalePending = true;
                MarkDirty();
            }
        } else if ((mods & (Qt::ShiftModifier | Qt::ControlModifier)) == 0 &&
                   event->buttons() == Qt::NoButton) {
            // Added in 64 bits and limited, so scrolling at the end of the int range stops there
            // and does not wrap.
            yMax = ClampToInt(std::int64_t{yMax} + step);
            yMin = ClampToInt(std::int64_t{yMin} + step);
            rescalePending = true;
            MarkDirty();
        }
    }
    // The base class ignores the event, so it also travels on to the parent widget.
    QWidget::wheelEvent(event);
}

void CCurveCtrl::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint p = event->position().toPoint();
        if (plotRect.Contains(p)) {
            if (ShowMarkers() && dragMode == DRAG_NONE) {
                const auto near = [](int a, int b) {
                    return std::abs(a - b) <= MARKER_PICK_DISTANCE;
                };
                // The first match wins, so where lines cross or coincide the order of these tests
                // decides: with both vertical markers in one place the first is picked.
                if (near(p.x(), markerX1))
                    dragMode = DRAG_X1;
                else if (near(p.y(), markerY2))
                    dragMode = DRAG_Y2;
                else if (near(p.x(), markerX2))
                    dragMode = DRAG_X2;
                else if (near(p.y(), markerY1))
                    dragMode = DRAG_Y1;
            }
            // Tested apart from the markers, so one press can start dragging both a marker and the
            // box beneath it.
            if (infoRect.Contains(p)) infoDragging = true;
        }
        for (Button b : {BTN_GRID, BTN_TEST, BTN_TRACK, BTN_CURVE, BTN_INFO}) {
            if (buttonRect[b].Contains(p)) {
                // Buttons switch on the press, not on the release.
                buttonOn[b] = !buttonOn[b];
                MarkDirty();
                break;
            }
        }
    }
    QWidget::mousePressEvent(event);
}

// The window system hands the release to the chart even outside it; a release out
// there must leave a drag in progress, as it does where the mouse is not captured.
void CCurveCtrl::mouseReleaseEvent(QMouseEvent* event) {
    // While a drag stays open after a release outside, nothing moves, because mouseMoveEvent also
    // requires the left button to be down.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        dragMode = DRAG_NONE;
        infoDragging = false;
    }
    QWidget::mouseReleaseEvent(event);
}

void CCurveCtrl::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    // Moves outside the plot are ignored, so cursorPos and the tracking row keep the last position
    // inside it.
    if (plotRect.Contains(p)) {
        if (event->buttons() & Qt::LeftButton) {
            if (ShowMarkers()) {
                switch (dragMode) {
                    case DRAG_X1:
                        markerX1 = p.x();
                        break;
                    case DRAG_Y2:
                        markerY2 = p.y();
                        break;
                    case DRAG_X2:
                        markerX2 = p.x();
                        break;
                    case DRAG_Y1:
                        markerY1 = p.y();
                        break;
                    default:
                        dragMode = DRAG_NONE;
                        break;
                }
            }
            if (infoDragging) {
                // Moves the box by the distance since the last handled position; cursorPos must
                // therefore be updated only afterwards. DrawInfoBox brings the box back if it
                // leaves the plot.
                infoRect.left += p.x() - cursorPos.x();
                infoRect.top += p.y() - cursorPos.y();
            }
        }
        cursorPos = p;
        MarkDirty();
    }
    QWidget::mouseMoveEvent(event);
}

// The chart does not capture the mouse and nothing routes the mouse to where a press
// happened: a move or the release over the chart counts as the chart's own even when the
// left button went down elsewhere (on the page's background, say). A press on a control
// that takes the mouse keeps it, as such controls capture it while the button is down.
bool CCurveCtrl::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // The filter is installed on the application and sees the events of all its objects, so other
    // types leave at once, before the cast to a mouse event.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
        type != QEvent::MouseButtonRelease)
        return QWidget::eventFilter(watched, event);
    if (!watched->isWindowType()) return false;  // seen once per window, before the widgets
    const auto* mouse = static_cast<const QMouseEvent*>(event);
    const QPointF global = mouse->globalPosition();
    if (type == QEvent::MouseButtonPress) {
        // True only if no other button was already down. A second button pressed during a drag
        // does not change the decision.
        if (mouse->buttons() == mouse->button()) {  // the first button down picks the receiver
            const QWidget* pressed = QApplication::widgetAt(global.toPoint());
            const bool takesMouse = pressed != nullptr && pressed->isEnabled() &&
                                    (pressed->focusPolicy() & Qt::ClickFocus) != 0;
            // A press on the chart itself gives false: its moves and release arrive through the
            // normal handlers and would otherwise be handled twice.
            pressedElsewhere = pressed != this && !takesMouse && mouse->button() == Qt::LeftButton;
        }
        return false;
    }
    if (!pressedElsewhere) return false;
    if (UnderPointer(global)) FollowPointer(*mouse);
    // Reset only after FollowPointer has had the release, so that it can still end a drag.
    // Returning false lets the event go on to its usual receiver.
    if (type == QEvent::MouseButtonRelease && mouse->buttons() == Qt::NoButton)
        pressedElsewhere = false;
    return false;
}

bool CCurveCtrl::UnderPointer(QPointF globalPos) const {
    // widgetAt names the topmost widget at the point, so a chart covered there by another widget
    // does not count.
    return isVisible() && QApplication::widgetAt(globalPos.toPoint()) == this;
}

void CCurveCtrl::FollowPointer(const QMouseEvent& event) {
    const QPointF global = event.globalPosition();
    // The event carries positions relative to another window, while the handlers expect chart
    // coordinates, so a copy with the mapped position is made. Presses do not get this far, so
    // what is not a move is a release.
    QMouseEvent local(event.type(), mapFromGlobal(global), global, event.button(), event.buttons(),
                      event.modifiers(), event.pointingDevice());
    if (event.type() == QEvent::MouseMove)
        mouseMoveEvent(&local);
    else
        mouseReleaseEvent(&local);
}
