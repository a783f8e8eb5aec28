// The report's three forms: JSON, the terminal table and the HTML page.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "report/engine/record_report.h"

namespace kv::report {

namespace {

using Ordered = nlohmann::ordered_json;

// Yield is JSON null when there are no units, and is left out when withYield is false.
Ordered TallyJson(const Tally& t, bool withYield = true) {
    Ordered j = Ordered::object();
    j["total"] = t.total;
    j["passed"] = t.passed;
    j["failed"] = t.failed;
    if (withYield) j["yield"] = t.yield() ? Ordered(*t.yield()) : Ordered(nullptr);
    return j;
}

// ordered_json keeps insertion order and TextMap iterates sorted, so keys come out in sorted
// order.
Ordered TallyMap(const TextMap<Tally>& map, bool withYield = true) {
    Ordered j = Ordered::object();
    for (const auto& [key, t] : map) j[key] = TallyJson(t, withYield);
    return j;
}

// 0.9876 gives "98.8 %"; no units give "-".
std::string Percent(const std::optional<double>& yield) {
    if (!yield) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", *yield * 100.0);
    return text;
}

// Replaces the five characters that are markup in HTML text and quoted attributes; every other
// byte, non-ASCII UTF-8 included, is copied unchanged.
std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// One decimal for SVG coordinates: 123.456 gives "123.5".
std::string Num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// Green at full yield through yellow to red: the colour a bar of this yield gets.
const char* YieldColour(const std::optional<double>& yield) {
    if (!yield) return "#9aa5b1";
    if (*yield >= 0.99) return "#2f9e5b";
    if (*yield >= 0.95) return "#8bbf3f";
    if (*yield >= 0.90) return "#e6a823";
    return "#d64541";
}

struct BarRow {
    std::string label;
    double fraction = 0;  // of the bar's full length
    std::string colour;
    std::string value;  // shown right of the bar
};

// Horizontal bars, one row each: the label left of the bar (none when
// kLabel is 0), the value right of it.
std::string BarChart(const std::vector<BarRow>& rows, const char* caption, int kLabel = 230, int kBar = 520,
                     int kValue = 190) {
    // Each row is 26 pixels high with 4 pixels above and below all rows, so three rows make an SVG
    // 86 pixels high; its width is the three columns together.
    constexpr int kRow = 26;
    const int height = static_cast<int>(rows.size()) * kRow + 8;
    std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" width=\"" +
                    std::to_string(kLabel + kBar + kValue) + "\" height=\"" + std::to_string(height) +
                    "\" aria-label=\"" + Escape(caption) + "\">\n";
    int y = 4;
    for (const BarRow& r : rows) {
        // The fraction is clamped to 0..1 so a bar stays within its track: 0.5 with the 520-pixel
        // default draws 260.0 pixels.
        const double w = std::clamp(r.fraction, 0.0, 1.0) * kBar;
        // The label ends 8 pixels before the bar; with kLabel 0 no label is written and the bar
        // starts at the left edge.
        if (kLabel > 0)
            s += "<text x=\"" + std::to_string(kLabel - 8) + "\" y=\"" + std::to_string(y + 17) +
                 "\" text-anchor=\"end\" class=\"label\">" + Escape(r.label) + "</text>";
        // A full-length grey track is drawn first and the coloured bar over it, so the unfilled
        // part shows as track.
        s += "<rect x=\"" + std::to_string(kLabel) + "\" y=\"" + std::to_string(y + 3) + "\" width=\"" +
             std::to_string(kBar) + "\" height=\"18\" rx=\"3\" fill=\"#edf0f3\"/>";
        s += "<rect x=\"" + std::to_string(kLabel) + "\" y=\"" + std::to_string(y + 3) + "\" width=\"" + Num(w) +
             "\" height=\"18\" rx=\"3\" fill=\"" + r.colour + "\"/>";
        s += "<text x=\"" + std::to_string(kLabel + kBar + 8) + "\" y=\"" + std::to_string(y + 17) +
             "\" class=\"value\">" + Escape(r.value) + "</text>\n";
        y += kRow;
    }
    return s + "</svg>\n";
}

// One row per key in sorted order; a tally with no units gets a zero-length grey bar and "-",
// otherwise a value like "98.8 %  (79/80)".
std::vector<BarRow> YieldRows(const TextMap<Tally>& map) {
    std::vector<BarRow> rows;
    for (const auto& [key, t] : map) {
        rows.push_back({key, t.yield().value_or(0), YieldColour(t.yield()),
                        Percent(t.yield()) + "  (" + std::to_string(t.passed) + "/" + std::to_string(t.total) + ")"});
    }
    return rows;
}

// Units per hour: a column per hour, passed below failed.
std::string HourChart(const TextMap<Tally>& hours) {
    // All columns share one scale up to the busiest hour; most starts at 1 so the divisions below
    // never divide by zero.
    if (hours.empty()) return "<p class=\"none\">No units.</p>\n";
    uint64_t most = 1;
    for (const auto& [key, t] : hours) most = std::max(most, t.total);
    const int columns = static_cast<int>(hours.size());
    constexpr int kLeft = 50, kTop = 16, kPlot = 220, kBottom = 44;
    // Columns share about 880 pixels, kept between 14 and 84 each: 24 hours give 36, 5 hours 84,
    // 100 hours 14, widening the picture.
    const int step = std::clamp(880 / std::max(columns, 1), 14, 84);
    const int width = kLeft + columns * step + 20;
    std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" width=\"" + std::to_string(width) +
                    "\" height=\"" + std::to_string(kTop + kPlot + kBottom) + "\" aria-label=\"units per hour\">\n";
    // Scale lines at 0, half and the most units of an hour.
    for (const uint64_t mark : {uint64_t{0}, most / 2, most}) {
        // 0 maps to the plot's bottom, most to its top and most / 2, rounded down, about halfway.
        const double y = kTop + kPlot - static_cast<double>(mark) / static_cast<double>(most) * kPlot;
        s += "<line x1=\"" + std::to_string(kLeft) + "\" x2=\"" + std::to_string(width - 10) + "\" y1=\"" + Num(y) +
             "\" y2=\"" + Num(y) + "\" stroke=\"#d5dbe1\"/>";
        s += "<text x=\"" + std::to_string(kLeft - 6) + "\" y=\"" + Num(y + 4) + "\" text-anchor=\"end\" class=\"axis\">" +
             std::to_string(mark) + "</text>\n";
    }
    int x = kLeft + 4;
    std::string day;
    for (const auto& [key, t] : hours) {
        // Failed sits on top of passed in the same scale as the axis, so the column's full height
        // stands for its total.
        const double passedH = static_cast<double>(t.passed) / static_cast<double>(most) * kPlot;
        const double failedH = static_cast<double>(t.failed) / static_cast<double>(most) * kPlot;
        const double base = kTop + kPlot;
        // 6 pixels are left between columns, but no bar is narrower than 6 pixels.
        const int barW = std::max(step - 6, 6);
        // The title gives a hover text such as "2026-12-14T09:00  40 passed, 2 failed".
        s += "<g><title>" + Escape(key) + ":00  " + std::to_string(t.passed) + " passed, " + std::to_string(t.failed) +
             " failed</title>";
        s += "<rect x=\"" + std::to_string(x) + "\" y=\"" + Num(base - passedH) + "\" width=\"" + std::to_string(barW) +
             "\" height=\"" + Num(passedH) + "\" fill=\"#2f9e5b\"/>";
        s += "<rect x=\"" + std::to_string(x) + "\" y=\"" + Num(base - passedH - failedH) + "\" width=\"" +
             std::to_string(barW) + "\" height=\"" + Num(failedH) + "\" fill=\"#d64541\"/></g>";
        // In a "YYYY-MM-DDTHH" key the hour sits at 11 and 12; a shorter key, as from a date-only
        // time, is shown whole.
        const std::string hour = key.size() >= 13 ? key.substr(11, 2) : key;
        s += "<text x=\"" + std::to_string(x + barW / 2) + "\" y=\"" + std::to_string(kTop + kPlot + 15) +
             "\" text-anchor=\"middle\" class=\"axis\">" + Escape(hour) + "</text>";
        const std::string thisDay = key.substr(0, 10);
        // The date is written only under the first column of each day; sorted keys keep a day's
        // hours together.
        if (thisDay != day) {
            s += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(kTop + kPlot + 32) +
                 "\" class=\"axis\">" + Escape(thisDay) + "</text>";
            day = thisDay;
        }
        s += "\n";
        x += step;
    }
    return s + "</svg>\n";
}

// The count cells and a coloured dot before the yield for one row of the HTML totals table.
std::string TallyCells(const Tally& t) {
    return "<td>" + std::to_string(t.total) + "</td><td>" + std::to_string(t.passed) + "</td><td>" +
           std::to_string(t.failed) + "</td><td><span class=\"dot\" style=\"background:" + YieldColour(t.yield()) +
           "\"></span>" + Percent(t.yield()) + "</td>";
}

}  // namespace

// ordered_json keeps the keys in the order set below.
std::string ReportJson(const ReportTotals& t) {
    Ordered j = Ordered::object();
    j["records"] = t.records;
    j["malformed"] = t.malformed;
    j["units"] = TallyJson(t.units);
    j["by_tool"] = TallyMap(t.byTool);
    j["by_port"] = TallyMap(t.byPort);
    j["by_channel"] = TallyMap(t.byChannel);
    Ordered firmware = Ordered::object();
    // Each image is keyed by its full SHA-256, with its name beside flat counts and yield.
    for (const auto& [sha, f] : t.byFirmware) {
        Ordered& entry = firmware[sha];
        entry["name"] = f.name;
        entry["total"] = f.units.total;
        entry["passed"] = f.units.passed;
        entry["failed"] = f.units.failed;
        entry["yield"] = f.units.yield() ? Ordered(*f.units.yield()) : Ordered(nullptr);
    }
    j["by_firmware"] = std::move(firmware);
    Ordered reasons = Ordered::object();
    for (const auto& [reason, count] : t.byReason) reasons[reason] = count;
    j["by_reason"] = std::move(reasons);
    // Hours carry counts only, without yield.
    j["by_hour"] = TallyMap(t.byHour, false);
    // Texts from the records may hold bytes that are not UTF-8: replace them
    // rather than fail.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Rows go through a 512-byte buffer, so a longer row is cut short by snprintf; a name wider than
// 28 columns pushes the numbers right.
std::string ReportTable(const ReportTotals& t) {
    std::string out;
    char line[512];
    std::snprintf(line, sizeof line, "records %llu, malformed lines %llu", static_cast<unsigned long long>(t.records),
                  static_cast<unsigned long long>(t.malformed));
    out += line;
    // The time range is shown only once some record was kept.
    if (!t.firstTime.empty()) out += ", " + t.firstTime + " .. " + t.lastTime;
    out += "\n\n";
    const auto row = [&](const std::string& name, const Tally& tally) {
        std::snprintf(line, sizeof line, "%-28s %8llu %8llu %8llu %9s\n", name.c_str(),
                      static_cast<unsigned long long>(tally.total), static_cast<unsigned long long>(tally.passed),
                      static_cast<unsigned long long>(tally.failed), Percent(tally.yield()).c_str());
        out += line;
    };
    std::snprintf(line, sizeof line, "%-28s %8s %8s %8s %9s\n", "", "units", "passed", "failed", "yield");
    out += line;
    row("all", t.units);
    // Tools with no units are left out here, though the JSON and the HTML table list them all.
    for (const auto& [key, tally] : t.byTool)
        if (tally.total > 0) row(key, tally);
    for (const auto& [key, tally] : t.byPort) row("port " + key, tally);
    for (const auto& [key, tally] : t.byChannel) row("channel " + key, tally);
    // An image is named by its file name and the first 8 hex digits of its SHA-256.
    for (const auto& [sha, f] : t.byFirmware) row("firmware " + f.name + " " + sha.substr(0, 8), f.units);
    if (!t.byReason.empty()) {
        out += "\nfailed units by reason\n";
        std::vector<std::pair<uint64_t, std::string>> reasons;
        for (const auto& [reason, count] : t.byReason) reasons.emplace_back(count, reason);
        // Most failures first; stable_sort keeps equal counts in the map's alphabetical order.
        std::stable_sort(reasons.begin(), reasons.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& [count, reason] : reasons) {
            std::snprintf(line, sizeof line, "%8llu  ", static_cast<unsigned long long>(count));
            // The reason is appended after the formatted count, so a long reason is not cut by the
            // buffer.
            out += line + reason + "\n";
        }
    }
    return out;
}

// Builds the page in one string: the head with inline style, the header, summary cards, then port,
// channel, reason and hour sections and the totals table, in that order.
std::string ReportHtml(const ReportTotals& t, const std::string& title) {
    std::string h;
    h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n<title>Production yield - " +
         Escape(title) + "</title>\n<style>\n"
         "body{font-family:'Segoe UI','Noto Sans','WenQuanYi Micro Hei',Helvetica,Arial,sans-serif;margin:0;"
         "background:#f5f7f9;color:#1f2933}\n"
         "header{background:#243b53;color:#fff;padding:18px 32px}\nheader h1{margin:0;font-size:24px;font-weight:600}\n"
         "header p{margin:4px 0 0;color:#bcccdc;font-size:14px}\nmain{padding:20px 32px;max-width:1100px}\n"
         "section{background:#fff;border-radius:8px;box-shadow:0 1px 3px rgba(0,0,0,.08);padding:14px 20px;"
         "margin:0 0 18px}\nh2{font-size:17px;margin:0 0 10px;color:#334e68}\n"
         ".cards{display:flex;gap:14px;flex-wrap:wrap;margin:0 0 18px}\n"
         ".card{background:#fff;border-radius:8px;box-shadow:0 1px 3px rgba(0,0,0,.08);padding:12px 18px;"
         "min-width:130px}\n.card .n{font-size:30px;font-weight:600}\n.card .k{font-size:13px;color:#627d98}\n"
         "svg text{font-size:13px;fill:#334e68}\nsvg text.value{fill:#1f2933}\nsvg text.axis{font-size:11px;"
         "fill:#627d98}\ntable{border-collapse:collapse;font-size:14px}\n"
         "th,td{padding:4px 12px;text-align:right;border-bottom:1px solid #e4e7eb}\n"
         "th:first-child,td:first-child{text-align:left}\n.dot{display:inline-block;width:10px;height:10px;"
         "border-radius:5px;margin-right:6px}\n.legend span{margin-right:14px;font-size:12px;color:#627d98}\n"
         ".none{color:#627d98}\n</style>\n</head>\n<body>\n";
    h += "<header><h1>Production yield</h1><p>" + Escape(title);
    // The time range appears only once a record was kept; the title and record texts are escaped
    // before they enter the page.
    if (!t.firstTime.empty()) h += " &#183; " + Escape(t.firstTime) + " to " + Escape(t.lastTime);
    h += "</p></header>\n<main>\n";

    // Values and labels enter the page unescaped; every call below passes numbers, percentages or
    // fixed words.
    const auto card = [&](const std::string& id, const std::string& value, const char* what, const char* colour) {
        h += "<div class=\"card\" id=\"" + id + "\"><div class=\"n\" style=\"color:" + colour + "\">" + value +
             "</div><div class=\"k\">" + what + "</div></div>\n";
    };
    h += "<div class=\"cards\">\n";
    card("yield", Percent(t.units.yield()), "yield", YieldColour(t.units.yield()));
    card("units", std::to_string(t.units.total), "units", "#243b53");
    card("passed", std::to_string(t.units.passed), "passed", "#2f9e5b");
    card("failed", std::to_string(t.units.failed), "failed", "#d64541");
    card("records", std::to_string(t.records), "records", "#243b53");
    // Skipped lines show in yellow when there are any, grey otherwise.
    card("malformed", std::to_string(t.malformed), "lines skipped", t.malformed > 0 ? "#e6a823" : "#9aa5b1");
    h += "</div>\n";

    // One legend, written under both the port and the channel charts.
    const char* legend =
        "<p class=\"legend\"><span><span class=\"dot\" style=\"background:#2f9e5b\"></span>&#8805; 99 %</span>"
        "<span><span class=\"dot\" style=\"background:#8bbf3f\"></span>&#8805; 95 %</span>"
        "<span><span class=\"dot\" style=\"background:#e6a823\"></span>&#8805; 90 %</span>"
        "<span><span class=\"dot\" style=\"background:#d64541\"></span>below 90 %</span></p>\n";
    h += "<section id=\"by-port\"><h2>Yield per port (boot and RF)</h2>\n";
    h += t.byPort.empty() ? "<p class=\"none\">No units.</p>\n" : BarChart(YieldRows(t.byPort), "yield per port");
    h += legend;
    h += "</section>\n<section id=\"by-channel\"><h2>Yield per channel (production downloader)</h2>\n";
    h += t.byChannel.empty() ? "<p class=\"none\">No units.</p>\n"
                             : BarChart(YieldRows(t.byChannel), "yield per channel");
    h += legend;
    h += "</section>\n<section id=\"by-reason\"><h2>Failures by reason</h2>\n";
    if (t.byReason.empty()) {
        h += "<p class=\"none\">No failures.</p>\n";
    } else {
        std::vector<std::pair<uint64_t, std::string>> reasons;
        for (const auto& [reason, count] : t.byReason) reasons.emplace_back(count, reason);
        std::stable_sort(reasons.begin(), reasons.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        // Bars are scaled to the largest count, first after the descending sort and at least 1, so
        // the top reason fills its bar and the others follow in proportion.
        std::vector<BarRow> rows;
        // The reason after its count: reasons are long texts.
        for (const auto& [count, reason] : reasons)
            rows.push_back({"", static_cast<double>(count) / static_cast<double>(reasons.front().first), "#d64541",
                            std::to_string(count) + "   " + reason});
        // No label column and a wide value column: count and reason are written right of a
        // 360-pixel bar.
        h += BarChart(rows, "failures by reason", 0, 360, 640);
    }
    h += "</section>\n<section id=\"by-hour\"><h2>Units per hour</h2>\n" + HourChart(t.byHour);
    h += "<p class=\"legend\"><span><span class=\"dot\" style=\"background:#2f9e5b\"></span>passed</span>"
         "<span><span class=\"dot\" style=\"background:#d64541\"></span>failed</span></p>\n</section>\n";

    h += "<section id=\"by-tool\"><h2>Totals</h2>\n<table>\n<tr><th></th><th>units</th><th>passed</th><th>failed</th>"
         "<th>yield</th></tr>\n";
    h += "<tr><td>all</td>" + TallyCells(t.units) + "</tr>\n";
    // Every tool is listed, including one with no units, whose yield shows "-".
    for (const auto& [key, tally] : t.byTool) h += "<tr><td>" + Escape(key) + "</td>" + TallyCells(tally) + "</tr>\n";
    // Here 12 hex digits of the SHA-256 are shown, against 8 in the terminal table.
    for (const auto& [sha, f] : t.byFirmware)
        h += "<tr><td>firmware " + Escape(f.name) + " <code>" + Escape(sha.substr(0, 12)) + "</code></td>" +
             TallyCells(f.units) + "</tr>\n";
    h += "</table>\n</section>\n</main>\n</body>\n</html>\n";
    return h;
}

}  // namespace kv::report
