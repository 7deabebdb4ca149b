// The shipped Grafana dashboard: a well-formed dashboard model that shows every metric of
// the exporter, and each of its queries answered by a real Prometheus scraping
// calyx-cli export with a simulated unit, with data where the unit is up.

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <fstream>
#include <string>

#include "tests/cli/ExportHarness.h"

namespace {

using namespace export_test;

// A missing file and a document whose top level is no object both come back as an empty object, so
// callers assert on emptiness before they rely on the content. A parse error is recorded as a
// failure here, without stopping the caller.
QJsonObject Dashboard() {
    QFile file(QStringLiteral(CALYX_SOURCE_DIR "/res/grafana/calyx-fleet.json"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    return document.object();
}

// Only the top-level panels array is walked, in file order. A target without "expr" adds an empty
// string rather than being skipped.
QStringList Queries(const QJsonObject& dashboard) {
    QStringList queries;
    for (const QJsonValue panel : dashboard[QStringLiteral("panels")].toArray())
        for (const QJsonValue target : panel[QStringLiteral("targets")].toArray())
            queries << target[QStringLiteral("expr")].toString();
    return queries;
}

// Grafana's own variables, and the dashboard's.
bool KnownVariables(const QString& query, const QSet<QString>& declared) {
    // The capture leaves out the dollar sign: unit=~"$unit" yields the name unit. Being static,
    // the pattern is compiled once for all calls.
    static const QRegularExpression variable(QStringLiteral("\\$(\\w+)"));
    for (const QRegularExpressionMatch& match : variable.globalMatch(query)) {
        const QString name = match.captured(1);
        // Names with two leading underscores, such as __rate_interval, are built in and so are not
        // looked for among the declared ones. The first name found nowhere decides the result.
        if (!name.startsWith(QStringLiteral("__")) && !declared.contains(name)) return false;
    }
    return true;
}

// PromQL is full of characters that mean something in a URL, so a{b="c"} becomes
// a%7Bb%3D%22c%22%7D. The encoded bytes are plain ASCII, so the Latin-1 conversion loses nothing.
std::string Percent(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text)).toStdString();
}

TEST(FleetDashboard, IsADashboardModelShowingEveryMetric) {
    const QJsonObject dashboard = Dashboard();
    ASSERT_FALSE(dashboard.isEmpty());
    EXPECT_FALSE(dashboard[QStringLiteral("title")].toString().isEmpty());
    EXPECT_FALSE(dashboard[QStringLiteral("uid")].toString().isEmpty());
    // toInt() gives 0 for a version that is absent or no number, which fails here too.
    EXPECT_GE(dashboard[QStringLiteral("schemaVersion")].toInt(), 36);

    // The names declared here are what KnownVariables accepts for each query further down.
    QSet<QString> declared;
    for (const QJsonValue variable :
         dashboard[QStringLiteral("templating")][QStringLiteral("list")].toArray())
        declared << variable[QStringLiteral("name")].toString();
    EXPECT_TRUE(declared.contains(QStringLiteral("unit")));
    EXPECT_TRUE(declared.contains(QStringLiteral("datasource")));

    // Panels with unique ids on the 24-column grid, none over another.
    QSet<int> ids;
    // Each grid cell covered by the panels seen so far, as column and row.
    QSet<QPair<int, int>> cells;
    const QJsonArray panels = dashboard[QStringLiteral("panels")].toArray();
    ASSERT_FALSE(panels.isEmpty());
    for (const QJsonValue panel : panels) {
        const QString title = panel[QStringLiteral("title")].toString();
        EXPECT_FALSE(title.isEmpty());
        EXPECT_FALSE(panel[QStringLiteral("type")].toString().isEmpty()) << title.toStdString();
        const int id = panel[QStringLiteral("id")].toInt();
        EXPECT_FALSE(ids.contains(id)) << "panel id " << id << " twice";
        ids << id;
        const QJsonObject at = panel[QStringLiteral("gridPos")].toObject();
        // 0 is a valid coordinate, so a missing one has to read as -1 to be caught; a missing
        // width or height reads as 0 and fails the test for a positive size. A panel at x 12 with
        // w 12 ends at 24 and just fits.
        const int x = at[QStringLiteral("x")].toInt(-1), y = at[QStringLiteral("y")].toInt(-1);
        const int w = at[QStringLiteral("w")].toInt(), h = at[QStringLiteral("h")].toInt();
        EXPECT_TRUE(x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= 24) << title.toStdString();
        // A panel of 12 by 8 claims 96 cells. Each cell it shares with an earlier panel is
        // reported on its own.
        for (int column = x; column < x + w; ++column)
            for (int row = y; row < y + h; ++row) {
                EXPECT_FALSE(cells.contains({column, row})) << title.toStdString() << " overlaps";
                cells << QPair<int, int>{column, row};
            }
        const QJsonArray targets = panel[QStringLiteral("targets")].toArray();
        EXPECT_FALSE(targets.isEmpty()) << title.toStdString();
        // Started afresh for each panel, as a refId must be unique only among the targets of its
        // own panel.
        QSet<QString> refIds;
        for (const QJsonValue target : targets) {
            const QString refId = target[QStringLiteral("refId")].toString();
            EXPECT_FALSE(refId.isEmpty() || refIds.contains(refId)) << title.toStdString();
            refIds << refId;
            const QString query = target[QStringLiteral("expr")].toString();
            // KnownVariables also accepts a query without variables, so the unit filter needs its
            // own check. The query test below relies on this text when it puts a unit's name in
            // place of $unit.
            EXPECT_TRUE(query.contains(QStringLiteral("unit=~\"$unit\""))) << query.toStdString();
            EXPECT_TRUE(KnownVariables(query, declared)) << query.toStdString();
        }
    }

    const QString all = Queries(dashboard).join(QLatin1Char('\n'));
    // The brace appended to each name marks where the name ends: calyx_alarm is not satisfied by a
    // query over calyx_alarms. It also means that each metric must be used with a label filter.
    for (const char* metric :
         {"calyx_up", "calyx_alarm", "calyx_return_air_temperature_celsius",
          "calyx_hot_side_temperature_celsius", "calyx_supply_voltage_volts",
          "calyx_tec_current_amperes", "calyx_inner_fan_speed_rpm", "calyx_outer_fan_speed_rpm",
          "calyx_tec_drive_ratio", "calyx_polls_total", "calyx_poll_failures_total",
          "calyx_last_success_timestamp_seconds", "calyx_setting"})
        EXPECT_TRUE(all.contains(QLatin1String(metric) + QLatin1Char('{'))) << metric;
}

// Results of one instant query; -1 when Prometheus refused it.
int ResultCount(std::uint16_t port, const QString& query) {
    // An answer that is no JSON object has no status and so counts as -1 as well. 0 is different:
    // the query was accepted but found no series.
    const std::string answer = HttpGet(port, "/api/v1/query?query=" + Percent(query));
    const QJsonObject reply = QJsonDocument::fromJson(QByteArray::fromStdString(answer)).object();
    if (reply[QStringLiteral("status")].toString() != QStringLiteral("success")) return -1;
    return static_cast<int>(
        reply[QStringLiteral("data")][QStringLiteral("result")].toArray().size());
}

// The chain is built from its far end, as each stage needs the address of the one before:
// simulated unit, exporter, Prometheus, queries. The directory is declared first and therefore
// destroyed last, after the programs that use files in it.
TEST(FleetDashboard, EveryQueryIsAnsweredWithDataForAUnitThatIsUp) {
    TempDir dir;
    SimHostOptions options = StillUnit();
    options.linkPath = dir.File("unit");
    CPtyHost unit(options);
    ASSERT_TRUE(unit.Start());
    Exporter exporter({"--interval", "200", "--unit", "cabinet=" + options.linkPath});
    ASSERT_NE(exporter.Port(), 0);
    // The unit's settings are served only by exporters that read them; where they are,
    // the queries over them must find them too.
    const bool settingsServed =
        MetricsWhen(exporter.Port(), UpIs("cabinet", 1)).find("calyx_setting{") !=
        std::string::npos;

    const std::uint16_t webPort = FreePort();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before Prometheus starts and reads it. The short interval matters because a rate needs two
    // samples, which must arrive well within the deadline below.
    std::ofstream(dir.File("prometheus.yml"))
        << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
        << "scrape_configs:\n  - job_name: calyx\n    static_configs:\n"
        << "      - targets: ['127.0.0.1:" << exporter.Port() << "']\n";
    Program server({"prometheus", "--config.file=" + dir.File("prometheus.yml"),
                    "--storage.tsdb.path=" + dir.File("data"),
                    "--web.listen-address=127.0.0.1:" + std::to_string(webPort)},
                   {}, dir.File("prometheus.log"));
    ASSERT_TRUE(server.Started());

    // As Grafana sends them with the unit chosen; a rate over 15 s has samples after 2 s.
    QStringList queries = Queries(Dashboard());
    // With no queries the loop below would end at once and the test would pass without asking
    // anything.
    ASSERT_FALSE(queries.isEmpty());
    for (QString& query : queries)
        query.replace(QStringLiteral("$unit"), QStringLiteral("cabinet"))
            .replace(QStringLiteral("$__rate_interval"), QStringLiteral("15s"));
    // Where the exporter serves no settings, a query over them may come back empty, but it must
    // still be accepted.
    const auto needsData = [settingsServed](const QString& query) {
        return settingsServed || !query.contains(QStringLiteral("calyx_setting"));
    };
    // Only queries without a satisfactory answer are asked again, so each has to succeed once, not
    // all in the same pass.
    QStringList waiting = queries;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!waiting.isEmpty() && std::chrono::steady_clock::now() < end) {
        QStringList still;
        for (const QString& query : waiting) {
            const int count = ResultCount(webPort, query);
            // A refusal is retried like an empty result, since a server that is still starting up
            // gives no valid answer either.
            if (count < 0 || (count == 0 && needsData(query))) still << query;
        }
        waiting = still;
        if (!waiting.isEmpty()) std::this_thread::sleep_for(500ms);
    }
    // The unanswered queries and the server's log are put into the message only when the
    // expectation fails.
    EXPECT_TRUE(waiting.isEmpty()) << "no answer with data: " << waiting.join('\n').toStdString()
                                   << std::ifstream(dir.File("prometheus.log")).rdbuf();
}

}  // namespace
