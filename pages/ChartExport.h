#pragma once
// What the curve page's chart can be saved as: a PNG picture of the chart as shown, and
// the samples it holds as CSV with their local times. Both go through the safe writer.

#include <QByteArray>
#include <QString>
#include <string>

#include "link/SafeFile.h"

class CCurveCtrl;
class QDateTime;
class QWidget;

// The chart as it is on screen, PNG-encoded.
QByteArray ChartPicture(CCurveCtrl* chart);
// "time,returnAirTemp (degC)" and one line per sample slot of curve 0: the slot's local
// time in ISO 8601 with milliseconds and the UTC offset, the value with two decimals.
std::string ChartSamplesCsv(const CCurveCtrl& chart);

// "<stem>-YYYYMMDD-HHMMSS.<suffix>" of a local time.
QString TimedFileName(const char* stem, const QDateTime& time, const char* suffix);

enum class SaveMode { Replace, Append };

// The file dialog's choice, with `suffix` added to a name that has none; empty when the
// user cancelled. Only a file to be replaced asks before an existing one is chosen.
QString AskSavePath(QWidget* owner, const QString& defaultName, const char* filterKey,
                    const char* suffix, SaveMode mode = SaveMode::Replace);

// Replaces `path` with `bytes`; a failure is shown to the user. True when written.
bool SaveChartFile(QWidget* owner, const QString& path, const QByteArray& bytes);
