/*
 * Turns the chart into bytes, asks where to put them and writes them. The PNG and the CSV are
 * built whole in memory, so a file dialog can run between taking the data and writing it without
 * changing what is saved; SaveChartFile hands the finished bytes to ReplaceFileContent.
 */
#include "pages/ChartExport.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <cstdio>

#include "controls/CurveCtrl.h"
#include "link/MonitorRow.h"
#include "pages/EepromDump.h"
#include "shell/LanguageTables.h"

QByteArray ChartPicture(CCurveCtrl* chart) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // A failed encoding gives an empty array, not the part that had already reached the buffer.
    if (!chart->grab().save(&buffer, "PNG")) return {};
    return png;
}

std::string ChartSamplesCsv(const CCurveCtrl& chart) {
    std::string csv = "time,returnAirTemp (degC)\n";
    // StartTime is in seconds, the slot offsets are in milliseconds: with a period of 100, slot 25
    // is stamped 2500 ms after the start.
    const std::int64_t startMs = chart.StartTime() * 1000;
    for (int slot = 0; slot < chart.SampleCount(); ++slot) {
        char value[32];
        std::snprintf(value, sizeof value, "%.2f", chart.Value(0, slot));
        csv += IsoLocalTime(startMs + static_cast<std::int64_t>(slot) * chart.SamplePeriodMs());
        csv += ',';
        csv += value;
        csv += '\n';
    }
    return csv;
}

QString TimedFileName(const char* stem, const QDateTime& time, const char* suffix) {
    return QString::fromLatin1(stem) + time.toString(QStringLiteral("-yyyyMMdd-HHmmss.")) +
           QString::fromLatin1(suffix);
}

QString AskSavePath(QWidget* owner, const QString& defaultName, const char* filterKey,
                    const char* suffix, SaveMode mode) {
    QFileDialog dialog(owner);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, mode == SaveMode::Append);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QString::fromLatin1(suffix));
    const QString pattern = QStringLiteral("*.") + QString::fromLatin1(suffix);
    dialog.setNameFilters(
        {LookupString(filterKey) + QStringLiteral(" (") + pattern + QLatin1Char(')'),
         LookupString("IDC_FILTER_ALL") + QStringLiteral(" (*)")});
    dialog.selectFile(defaultName);
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    // An accepted dialog without a file is treated like a cancelled one.
    return chosen.isEmpty() ? QString() : chosen.first();
}

bool SaveChartFile(QWidget* owner, const QString& path, const QByteArray& bytes) {
    // The temporary from encodeName lives until this statement ends, so its pointer stays valid
    // throughout the call.
    const FileResult result =
        ReplaceFileContent(QFile::encodeName(path).constData(), bytes.constData(),
                           static_cast<std::size_t>(bytes.size()));
    if (!result.Ok()) ShowWriteFailure(owner, "IDD_CURVE_a", path, result);
    return result.Ok();
}
