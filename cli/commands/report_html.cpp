// The plate report's page: summary, plate map, table and each read, in one
// HTML document with its style, its pictures and its little script inline, so
// that it can be mailed, archived and opened anywhere without a network.
#include "commands/report_html.h"

#include "common/text.h"

#include <seqtrace/analysis.h>
#include <seqtrace/version.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>

namespace seqtrace_cli {

namespace {

// Text from a file or the command line, shown so that it can neither steer a
// terminal (printable) nor break or script the page.
std::string html(const std::string &text) {
    // Passing the text through printable first keeps control characters out. Then escaping all
    // five characters makes it safe both as text and inside an attribute quoted with either kind
    // of quote.
    const std::string shown = printable(text);
    std::string out;
    // The result is at least as long as the input, since each character is kept or expanded.
    out.reserve(shown.size());
    for (const char c : shown) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The colour scale of the plate map, by contiguous read length.
struct Shade {
    // An exclusive upper bound; -1 marks the last shade, which has no bound.
    long below; // the first CRL past this shade
    const char *label;
};
// Six shades whose indexes match the classes .s0 to .s5 in kStyle and the six entries of legend's
// loop.
const Shade kShades[] = {{100, "below 100"},  {200, "100 to 199"}, {400, "200 to 399"},
                         {600, "400 to 599"}, {800, "600 to 799"}, {-1, "800 and more"}};

// Steps past each shade whose bound the CRL reaches. For 250: 250 >= 100 gives 1, 250 >= 200 gives
// 2, 250 < 400 stops, so the shade is 2, "200 to 399". Any CRL of 800 or more stops at the -1 of
// shade 5.
int shade_of(long crl) {
    int k = 0;
    while (kShades[k].below >= 0 && crl >= kShades[k].below)
        ++k;
    return k;
}

// The page's inline stylesheet. Class p384 shrinks the cells of a 16 by 24 plate, and the print
// rules keep the shading and hide closed details such as the chromatograms.
const char kStyle[] =
    "body{font-family:system-ui,sans-serif;color:#222;line-height:1.4;max-width:84em;"
    "margin:1.5em auto;padding:0 1em}\n"
    "h1{font-size:1.6em;margin:0}h2{font-size:1.25em;margin:1.6em 0 .5em;"
    "border-bottom:1px solid #ccc}h3{font-size:1em;margin:.2em 0}\n"
    ".figures{display:flex;flex-wrap:wrap;gap:.6em;list-style:none;padding:0}\n"
    ".figures li{border:1px solid #ccc;border-radius:4px;padding:.3em .8em;min-width:6em}\n"
    ".figures b{display:block;font-size:1.5em}\n"
    ".status-pass{background:#d9f0d3}.status-weak{background:#fff0b3}"
    ".status-fail{background:#f6c9c9}\n"
    "table.plate{border-collapse:collapse;table-layout:fixed}\n"
    "table.plate caption{text-align:left;font-size:.85em;color:#555;padding:.2em 0}\n"
    "table.plate th{font-weight:normal;color:#555;font-size:.8em;padding:2px 4px}\n"
    "table.plate td{width:4.6em;height:3.6em;border:1px solid #aaa;text-align:center;"
    "font-size:.8em;line-height:1.15;padding:1px}\n"
    "table.p384 td{width:3.6em;height:3.4em;font-size:.62em}\n"
    "td.well a{color:inherit;font-weight:bold;text-decoration:none}\n"
    "td.well span{display:block;white-space:nowrap}\n"
    ".s0{background:#d73027;color:#fff}.s1{background:#fc8d59}.s2{background:#fee08b}"
    ".s3{background:#d9ef8b}.s4{background:#91cf60}.s5{background:#1a9850;color:#fff}\n"
    ".legend{display:flex;flex-wrap:wrap;gap:.3em 1.2em;list-style:none;padding:0;"
    "font-size:.85em}\n"
    ".legend i{display:inline-block;width:1.3em;height:1em;border:1px solid #999;"
    "vertical-align:middle;margin-right:.3em}\n"
    "table.reads{border-collapse:collapse;font-size:.85em}\n"
    "table.reads th,table.reads td{border-bottom:1px solid #ddd;padding:.2em .5em;"
    "text-align:right;white-space:nowrap}\n"
    "table.reads th{background:#f2f2f2;position:sticky;top:0}\n"
    "table.reads .text{text-align:left}\n"
    "th button{font:inherit;font-weight:bold;border:0;background:none;padding:0;"
    "cursor:pointer}\n"
    "th[aria-sort=ascending] button::after{content:\" \\25B2\"}"
    "th[aria-sort=descending] button::after{content:\" \\25BC\"}\n"
    "tr:target,article:target{outline:2px solid #3b73b9}\n"
    "article.read{border-top:1px solid #ddd;padding:.4em 0}\n"
    ".profile{margin:.4em 0}.profile svg{display:block;width:100%;max-width:600px;"
    "height:auto}\n"
    ".wide,.chromatogram{overflow-x:auto}.chromatogram svg{max-width:100%;height:auto}\n"
    ".mixed{font-family:monospace;font-size:.9em}.note{color:#8a4b00}\n"
    "@media print{body{max-width:none;margin:0}"
    "td.well,.legend i,.status-pass,.status-weak,.status-fail{-webkit-print-color-adjust:"
    "exact;print-color-adjust:exact}article.read{break-inside:avoid}"
    "details:not([open]){display:none}table.reads th{position:static}}\n";

// Sorting the table by a column when its header is clicked: numbers as
// numbers, ties in the order given. Without the script the table stays in
// that order.
const char kScript[] =
    "(function () {\n"
    "  'use strict';\n"
    "  var table = document.getElementById('reads');\n"
    "  if (table && table.tHead && table.tBodies.length) {\n"
    "    var body = table.tBodies[0];\n"
    "    var heads = table.tHead.rows[0].cells;\n"
    "    var value = function (row, column, numeric) {\n"
    "      var cell = row.cells[column];\n"
    "      var text = cell.hasAttribute('data-value') ? cell.getAttribute('data-value')\n"
    "                                                 : cell.textContent;\n"
    "      return numeric ? parseFloat(text) : text;\n"
    "    };\n"
    "    var sortBy = function (column) {\n"
    "      var head = heads[column];\n"
    "      var numeric = head.getAttribute('data-type') === 'number';\n"
    "      var down = head.getAttribute('aria-sort') === 'ascending';\n"
    "      var rows = Array.prototype.slice.call(body.rows);\n"
    "      rows.sort(function (a, b) {\n"
    "        var x = value(a, column, numeric), y = value(b, column, numeric);\n"
    "        var order = numeric ? x - y : x.localeCompare(y, undefined, {numeric: true});\n"
    "        if (order === 0 || order !== order) {\n"
    "          return value(a, 0, true) - value(b, 0, true);\n"
    "        }\n"
    "        return down ? -order : order;\n"
    "      });\n"
    "      rows.forEach(function (row) { body.appendChild(row); });\n"
    "      Array.prototype.forEach.call(heads, function (h) { h.removeAttribute('aria-sort'); });\n"
    "      head.setAttribute('aria-sort', down ? 'descending' : 'ascending');\n"
    "    };\n"
    "    Array.prototype.forEach.call(heads, function (head, column) {\n"
    "      var button = document.createElement('button');\n"
    "      button.type = 'button';\n"
    "      while (head.firstChild) { button.appendChild(head.firstChild); }\n"
    "      head.appendChild(button);\n"
    "      button.addEventListener('click', function () { sortBy(column); });\n"
    "    });\n"
    "  }\n"
    "  document.body.setAttribute('data-ready', 'yes');\n"
    "})();\n";

// The middle value of values, the mean of the middle two of an even count; a
// dash for none.
std::string median(std::vector<long> values) {
    // values is taken by value, so sorting it leaves the caller's vector alone.
    if (values.empty())
        return "\u2013";
    std::sort(values.begin(), values.end());
    const size_t half = values.size() / 2;
    if (values.size() % 2 == 1)
        return std::to_string(values[half]);
    // For an even count the halves' sum is halved in integers, and ".5" is added for an odd sum,
    // e.g. 100 and 201 give 301, shown as "150.5".
    const long sum = values[half - 1] + values[half];
    return std::to_string(sum / 2) + (sum % 2 != 0 ? ".5" : "");
}

// One card of the summary; a status adds the status-pass, status-weak or status-fail class for its
// colour, and the default "" adds no class.
std::string figure(const std::string &label, const std::string &value, const char *status = "") {
    const std::string style =
        *status != '\0' ? std::string(" class=\"status-") + status + "\"" : "";
    return "<li" + style + "><b>" + value + "</b>" + label + "</li>\n";
}

// States the thresholds, the trimming cutoff and the mixed-call ratio this page was judged by, so
// the counts can be read against them.
std::string criteria(const Judging &j) {
    const Thresholds &t = j.thresholds;
    return "<p>A read passes with a contiguous read length (CRL) of at least " +
           std::to_string(t.pass_crl) + " calls and a mean quality of at least " +
           real_number(t.pass_quality) + " over its clear range; it is weak with at least " +
           std::to_string(t.weak_crl) + " and " + real_number(t.weak_quality) +
           ", and fails below. The clear range is trimmed at an error probability of " +
           real_number(j.cutoff) + "; a call is mixed where its secondary peak is at least " +
           real_number(j.ratio) + " of the called peak's height.</p>\n";
}

// Read entries are counted by status and give their CRL and QV20+ to the medians; entries that
// were not read are only listed with their error.
std::string summary(const std::vector<ReportEntry> &entries, const Judging &judging) {
    std::vector<long> crl, qv20;
    size_t pass = 0, weak = 0, fail = 0;
    std::string failures;
    for (const ReportEntry &e : entries) {
        if (!e.read) {
            failures += "<li>" + html(e.input) + ": " + html(e.error) + "</li>\n";
            continue;
        }
        const std::string_view status = e.facts.judged.status;
        (status == "pass" ? pass : status == "weak" ? weak : fail) += 1;
        crl.push_back(e.facts.judged.metrics.crl);
        qv20.push_back(e.facts.judged.metrics.qv20);
    }
    std::string out = "<section id=\"summary\">\n<h2>Summary</h2>\n<ul class=\"figures\">\n";
    out += figure("reads", std::to_string(crl.size()));
    out += figure("pass", std::to_string(pass), "pass");
    out += figure("weak", std::to_string(weak), "weak");
    out += figure("fail", std::to_string(fail), "fail");
    out += figure("median CRL", median(crl));
    out += figure("median QV20+", median(qv20));
    // crl has one value for each read entry, so the difference is the number of entries that could
    // not be read.
    const size_t unread = entries.size() - crl.size();
    if (unread > 0)
        out += figure("could not be read", std::to_string(unread), "fail");
    out += "</ul>\n" + criteria(judging);
    if (unread > 0)
        out +=
            "<h3>Files that could not be read</h3>\n<ul class=\"unread\">\n" + failures + "</ul>\n";
    return out + "</section>\n";
}

// The plate map's cells, reads by well, and the reads without a place on it.
struct Plate {
    // A 96-well plate (8 by 12) unless plate_of finds a well beyond H12, and then 384 wells (16 by
    // 24).
    int rows = 8;
    int columns = 12;
    // Flattened as row * columns + column, e.g. P24 on the 384 plate is 15 * 24 + 23 = 383.
    std::vector<std::vector<size_t>> wells; // entries' indexes, rows * columns
    std::vector<size_t> unplaced;
};

// Two passes are needed, because a well's index depends on the column count, which only the first
// pass settles; e.g. a single I1 or A13 switches the whole map to 16 by 24.
Plate plate_of(const std::vector<ReportEntry> &entries) {
    Plate plate;
    for (const ReportEntry &e : entries)
        if (const auto place = e.read ? well_place(e.facts.judged.metrics.well) : std::nullopt;
            place && (place->first >= 8 || place->second >= 12)) {
            plate.rows = 16;
            plate.columns = 24;
        }
    plate.wells.resize(static_cast<size_t>(plate.rows * plate.columns));
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].read)
            continue;
        const auto place = well_place(entries[i].facts.judged.metrics.well);
        // Reads sharing a well are appended in input order, so the first one given colours the
        // cell.
        if (place)
            plate.wells[static_cast<size_t>(place->first * plate.columns + place->second)]
                .push_back(i);
        else
            plate.unplaced.push_back(i);
    }
    return plate;
}

// Zero-based row and column, e.g. (0, 0) is "A1" and (15, 23) is "P24".
std::string well_name(int row, int column) {
    return static_cast<char>('A' + row) + std::to_string(column + 1);
}

// The cell takes its colour, link and CRL from the first read in the well, and its tooltip lists
// every read. The link targets row-N with N the entry index plus 1, matching table_row's ids. name
// is made only of a letter and digits, so it goes in unescaped.
std::string well_cell(const std::vector<ReportEntry> &entries, const std::vector<size_t> &reads,
                      const std::string &name) {
    if (reads.empty())
        return "<td class=\"well empty\"></td>";
    const Judged &first = entries[reads.front()].facts.judged;
    std::string title;
    for (const size_t k : reads) {
        const Judged &j = entries[k].facts.judged;
        title += (title.empty() ? "" : "; ") + html(j.file) + " (CRL " +
                 std::to_string(j.metrics.crl) + ", " + j.status + ")";
    }
    std::string cell = "<td class=\"well s" + std::to_string(shade_of(first.metrics.crl)) +
                       "\" title=\"" + name + ": " + title + "\"><a href=\"#row-" +
                       std::to_string(reads.front() + 1) + "\">" + name + "</a><span>" +
                       std::to_string(first.metrics.crl) + "</span>";
    if (reads.size() > 1)
        cell += "<span>" + std::to_string(reads.size()) + " reads</span>";
    return cell + "</td>";
}

// The six CRL shades in order, then one entry for empty wells.
std::string legend() {
    std::string out = "<ul class=\"legend\"><li>Wells coloured by CRL:</li>";
    for (int k = 0; k < 6; ++k)
        out += "<li><i class=\"s" + std::to_string(k) + "\"></i>" + kShades[k].label + "</li>";
    return out + "<li><i class=\"none\"></i>no read</li></ul>\n";
}

// Read entries whose well is empty or not a letter and number on the plate, each linked to its
// table row and told apart by whether it has a well at all.
std::string unplaced(const std::vector<ReportEntry> &entries, const Plate &plate) {
    if (plate.unplaced.empty())
        return "";
    std::string out = "<h3>Reads without a well on the plate</h3>\n<ul class=\"unplaced\">\n";
    for (const size_t k : plate.unplaced) {
        const Judged &j = entries[k].facts.judged;
        const std::string well = j.metrics.well;
        out += "<li><a href=\"#row-" + std::to_string(k + 1) + "\">" + html(j.file) + "</a>: " +
               (well.empty() ? std::string("no well")
                             : "well \"" + html(well) + "\" is not on the plate") +
               "</li>\n";
    }
    return out + "</ul>\n";
}

// The table class is p96 or p384 from the plate size; one header row numbers the columns, and each
// row starts with its letter.
std::string plate_map(const std::vector<ReportEntry> &entries) {
    const Plate plate = plate_of(entries);
    std::string out = "<section id=\"plate\">\n<h2>Plate</h2>\n<table class=\"plate p" +
                      std::to_string(plate.rows * plate.columns) + "\">\n<caption>" +
                      std::to_string(plate.rows * plate.columns) +
                      " wells; each links to its read in the table</caption>\n<tr><th></th>";
    for (int c = 0; c < plate.columns; ++c)
        out += "<th scope=\"col\">" + std::to_string(c + 1) + "</th>";
    out += "</tr>\n";
    for (int r = 0; r < plate.rows; ++r) {
        out += "<tr><th scope=\"row\">" + std::string(1, static_cast<char>('A' + r)) + "</th>";
        for (int c = 0; c < plate.columns; ++c)
            out += well_cell(entries, plate.wells[static_cast<size_t>(r * plate.columns + c)],
                             well_name(r, c));
        out += "</tr>\n";
    }
    return out + "</table>\n" + legend() + unplaced(entries, plate) + "</section>\n";
}

// The fields of a qc row, tab-separated and shown through printable.
std::vector<std::string> fields_of(const std::string &row) {
    // A trailing newline is dropped before splitting at tabs, e.g. "a\tb\n" gives "a" and "b"; an
    // empty row gives one empty field.
    std::vector<std::string> fields;
    size_t from = 0;
    const size_t end = row.size() - (!row.empty() && row.back() == '\n' ? 1 : 0);
    // Only tabs before end split; once find returns npos the loop stops and the rest becomes the
    // last field.
    for (size_t tab; (tab = row.find('\t', from)) < end; from = tab + 1)
        fields.push_back(row.substr(from, tab - from));
    fields.push_back(row.substr(from, end - from));
    return fields;
}

// A leading # column, then kQcHeader's names; the first three (file, name, well) sort as text and
// the rest as numbers, including status, whose cells carry a numeric rank.
std::string table_head() {
    std::string out = "<thead><tr><th data-type=\"number\">#</th>";
    const std::vector<std::string> names = fields_of(kQcHeader);
    for (size_t k = 0; k < names.size(); ++k) {
        const bool text = k < 3;
        out += std::string("<th") + (text ? " class=\"text\"" : " data-type=\"number\"") +
               " scope=\"col\">" + names[k] + "</th>";
    }
    return out + "</tr></thead>\n";
}

// The first three columns are built here: the input links to its article, and the well gets a sort
// key. Fields 3 up to the one before last are copied from qc_row, and the last field, the status,
// becomes a cell ranked for sorting.
std::string table_row(const ReportEntry &e, size_t index) {
    const std::string n = std::to_string(index + 1);
    const std::vector<std::string> f = fields_of(qc_row(e.facts.judged));
    const auto place = well_place(e.facts.judged.metrics.well);
    // Wells sort in the plate's order, A1, A2, ..., B1; the others after them
    // (collation puts punctuation first, so they go after Z).
    std::string key = "Z";
    if (place) {
        const int column = place->second + 1;
        // Columns are padded to two digits so that text order follows the plate, e.g. B7 becomes
        // "B07" and sorts before "B10". A well off the plate gets "Z" plus its own text, and no
        // well gets "Z" alone.
        key = std::string(1, static_cast<char>('A' + place->first)) + (column < 10 ? "0" : "") +
              std::to_string(column);
    }
    const char *status = e.facts.judged.status;
    // Only the first letter is tested: p gives 0, w gives 1, anything else 2, so sorting puts
    // pass, weak, then fail.
    const int rank = status[0] == 'p' ? 0 : status[0] == 'w' ? 1 : 2;
    const std::string well = e.facts.judged.metrics.well;
    std::string row = "<tr id=\"row-" + n + "\"><td data-value=\"" + n + "\">" + n +
                      "</td><td class=\"text\"><a href=\"#read-" + n + "\">" + html(e.input) +
                      "</a></td><td class=\"text\">" + html(e.facts.judged.name) +
                      "</td><td class=\"text\" data-value=\"" + html(place ? key : "Z" + well) +
                      "\">" + html(well) + "</td>";
    for (size_t k = 3; k + 1 < f.size(); ++k)
        row += "<td>" + html(f[k]) + "</td>";
    return row + "<td class=\"status-" + status + "\" data-value=\"" + std::to_string(rank) +
           "\">" + status + "</td></tr>\n";
}

// Only read entries get rows, but each keeps its index among all entries, so the # column and the
// row-N ids skip inputs that failed.
std::string table(const std::vector<ReportEntry> &entries) {
    std::string out = "<section id=\"table\">\n<h2>Reads</h2>\n<p>One row a read, in the order "
                      "given; click a column's header to sort by it.</p>\n<div class=\"wide\">"
                      "<table id=\"reads\" class=\"reads\">\n" +
                      table_head() + "<tbody>\n";
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].read)
            out += table_row(entries[i], i);
    return out + "</tbody>\n</table></div>\n</section>\n";
}

// The qualities along a read as a small picture, the clear range shaded and a
// dashed line at quality 20. Long reads are drawn as the mean of each stretch
// of calls that falls on one of 600 columns.
std::string profile(const ReportRead &r) {
    const TraceMetrics &m = r.judged.metrics;
    const size_t n = r.qualities.size();
    // Tells a read with calls but no qualities from one with no calls at all.
    if (n == 0)
        return std::string("<p>No ") + (m.calls > 0 ? "qualities" : "calls") + " to draw.</p>\n";
    // A 600 by 64 picture with a 4-unit top margin; qualities are clamped at 60.
    constexpr double kWidth = 600, kHeight = 64, kTop = 4, kScale = 60;
    // Quality 0 maps to 64 (the bottom) and 60 or more to 4, e.g. 20 gives 64 - 60 * 20 / 60 = 44.
    const auto y_of = [&](double q) {
        return kHeight - (kHeight - kTop) * std::min(q, kScale) / kScale;
    };
    // One column a call up to 600 calls; longer reads share 600 columns.
    const size_t columns = std::min<size_t>(n, static_cast<size_t>(kWidth));
    std::string points;
    for (size_t c = 0; c < columns; ++c) {
        // Integer division splits the calls so that each lies in exactly one column, and none is
        // empty because columns never exceeds n, e.g. for 1000 calls column 0 covers call 0 and
        // column 1 calls 1 and 2.
        const size_t from = c * n / columns, to = (c + 1) * n / columns;
        double sum = 0;
        for (size_t i = from; i < to; ++i)
            sum += r.qualities[i];
        // Each point sits at the centre of its column, at the mean quality of its calls.
        points += (c == 0 ? "" : " ") + real_number((c + 0.5) * kWidth / columns, 1) + "," +
                  real_number(y_of(sum / static_cast<double>(to - from)), 1);
    }
    // Width of one call in picture units, for the clear range's rectangle.
    const double per_call = kWidth / static_cast<double>(n);
    std::string out = "<figure class=\"profile\"><svg viewBox=\"0 0 600 64\" width=\"600\" "
                      "height=\"64\" role=\"img\" aria-label=\"qualities along the read\">";
    // clear_begin counts from 0, so the caption shows clear_begin + 1 to clear_end as calls
    // counted from 1.
    if (m.clear_length > 0)
        out += "<rect x=\"" + real_number(m.clear_begin * per_call, 1) + "\" y=\"0\" width=\"" +
               real_number(m.clear_length * per_call, 1) + "\" height=\"64\" fill=\"#cfe8cf\"/>";
    out += "<rect width=\"600\" height=\"64\" fill=\"none\" stroke=\"#bbb\"/>"
           "<line x1=\"0\" x2=\"600\" y1=\"" +
           real_number(y_of(20), 1) + "\" y2=\"" + real_number(y_of(20), 1) +
           "\" stroke=\"#888\" stroke-dasharray=\"4 3\"/>"
           "<polyline fill=\"none\" stroke=\"#2b4c7e\" stroke-width=\"1\" points=\"" +
           points + "\"/></svg><figcaption>Quality along its " + std::to_string(n) +
           " calls (0 to 60; the dashed line at 20)" +
           (m.clear_length > 0 ? "; the clear range, calls " + std::to_string(m.clear_begin + 1) +
                                     " to " + std::to_string(m.clear_end) + ", shaded"
                               : std::string("; no clear range")) +
           ".</figcaption></figure>\n";
    return out;
}

std::string mixed_calls(const ReportRead &r) {
    // total comes from the metrics, which count every mixed call, while r.mixed holds at most the
    // first kMixedShown.
    const int32_t total = r.judged.metrics.mixed;
    if (total == 0)
        return "<p class=\"mixed\">No mixed call in the clear range.</p>\n";
    std::string out =
        "<p class=\"mixed\">Mixed calls in the clear range (" + std::to_string(total) + "): ";
    for (size_t k = 0; k < r.mixed.size(); ++k) {
        const MixedCall &c = r.mixed[k];
        // Each call shows its position from 1, its IUPAC code, both bases and the ratio to two
        // decimals, or an infinity sign when the ratio is not finite.
        out += (k == 0 ? "" : ", ") + std::to_string(c.position) + " " + std::string(1, c.code) +
               " (" + c.primary + "+" + c.secondary + " " +
               (std::isfinite(c.ratio) ? real_number(c.ratio, 2) : std::string("\u221E")) + ")";
    }
    // The mixed calls counted but not listed.
    const size_t more = static_cast<size_t>(total) - r.mixed.size();
    if (more > 0)
        out += " and " + std::to_string(more) + " more";
    return out + ".</p>\n";
}

// The article's id read-N pairs with the table's row-N, and the heading links back to the row.
std::string read_article(const ReportEntry &e, size_t index) {
    const std::string n = std::to_string(index + 1);
    const ReportRead &r = e.facts;
    const TraceMetrics &m = r.judged.metrics;
    const std::string well = m.well;
    std::string out = "<article class=\"read\" id=\"read-" + n + "\">\n<h3><a href=\"#row-" + n +
                      "\">" + n + ". " + html(e.input) + "</a> <span class=\"status-" +
                      r.judged.status + "\">" + r.judged.status + "</span></h3>\n<p>";
    if (!r.judged.name.empty())
        out += "Sample " + html(r.judged.name) + "; ";
    if (!well.empty())
        out += "well " + html(well) + "; ";
    out += std::to_string(m.calls) + " calls; CRL " + std::to_string(m.crl) + "; QV20+ " +
           std::to_string(m.qv20) + "; mean quality " + real_number(m.mean_quality, 2) + ".</p>\n";
    for (const std::string &note : r.notes)
        out += "<p class=\"note\">" + html(note) + "</p>\n";
    out += profile(r) + mixed_calls(r);
    // Without a drawing, the article gives the reason recorded in no_chromatogram.
    if (r.chromatogram.empty())
        return out + "<p>No chromatogram: " + html(r.no_chromatogram) + ".</p>\n</article>\n";
    // The chromatogram sits in a closed details element, so the page stays short and printing
    // leaves it out.
    return out + "<details class=\"chromatogram\"><summary>Chromatogram</summary>\n" +
           r.chromatogram + "</details>\n</article>\n";
}

// The run names the reads carry, when they carry one or two.
std::string runs_of(const std::vector<ReportEntry> &entries) {
    // The set removes repeated run names and sorts them; only one or two distinct runs go into the
    // title.
    std::set<std::string> runs;
    for (const ReportEntry &e : entries)
        if (e.read && e.facts.judged.metrics.run[0] != '\0')
            runs.insert(e.facts.judged.metrics.run);
    if (runs.empty() || runs.size() > 2)
        return "";
    std::string out;
    for (const std::string &run : runs)
        out += (out.empty() ? "" : ", ") + html(run);
    return out;
}

} // namespace

// Accepts a letter A to P, upper or lower case, followed by one or two digits from 1 to 24, and
// returns the zero-based row and column, e.g. "b07" gives (1, 6). "Q1", "A0", "A25" and "A" give
// nullopt.
std::optional<std::pair<int, int>> well_place(const std::string &well) {
    if (well.size() < 2 || well.size() > 3)
        return std::nullopt;
    // Clearing bit 0x20 maps a to p onto A to P; any other character lands outside that range and
    // is refused below.
    const char letter = static_cast<char>(well[0] & ~0x20); // upper case, for ASCII letters
    if (letter < 'A' || letter > 'P')
        return std::nullopt;
    int column = 0;
    for (size_t k = 1; k < well.size(); ++k) {
        if (well[k] < '0' || well[k] > '9')
            return std::nullopt;
        column = column * 10 + (well[k] - '0');
    }
    if (column < 1 || column > 24)
        return std::nullopt;
    return std::make_pair(letter - 'A', column - 1);
}

// Drops a leading XML declaration and the line breaks after it, then removes the SVG namespace
// attribute from the opening svg tag, so the picture can sit inline in HTML. Without "?>" the text
// is left as it is.
std::string embeddable_svg(const char *svg, size_t size) {
    std::string_view text(svg, size);
    if (text.rfind("<?xml", 0) == 0) {
        const size_t end = text.find("?>");
        text.remove_prefix(end == std::string_view::npos ? 0 : end + 2);
        while (!text.empty() && (text.front() == '\n' || text.front() == '\r'))
            text.remove_prefix(1);
    }
    std::string out(text);
    // HTML puts every <svg> in the SVG namespace; the attribute only adds an
    // address to a page that is meant to name none.
    const std::string_view xmlns = " xmlns=\"http://www.w3.org/2000/svg\"";
    const size_t tag_end = out.find('>');
    const size_t at = out.find(xmlns);
    // The attribute is removed only when the text starts with "<svg" and the attribute lies before
    // the first ">", that is, inside the opening tag.
    if (out.rfind("<svg", 0) == 0 && at != std::string::npos && at < tag_end)
        out.erase(at, xmlns.size());
    return out;
}

// The title names the runs, when there are one or two, and counts the read entries. The summary,
// plate, table and articles follow in that order, and the script comes last in the body so that
// the table exists when it runs.
std::string report_page(const std::vector<ReportEntry> &entries, const Judging &judging) {
    const std::string runs = runs_of(entries);
    size_t reads = 0;
    for (const ReportEntry &e : entries)
        reads += e.read ? 1 : 0;
    const std::string title = "Sequencing report" + (runs.empty() ? "" : ": " + runs) + " (" +
                              std::to_string(reads) + (reads == 1 ? " read)" : " reads)");
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<title>" +
                       title + "</title>\n<style>\n" + kStyle + "</style>\n</head>\n<body>\n<h1>" +
                       title + "</h1>\n";
    page += summary(entries, judging) + plate_map(entries) + table(entries);
    page += "<section id=\"each\">\n<h2>Each read</h2>\n";
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].read)
            page += read_article(entries[i], i);
    page += "</section>\n<footer><p>Made by seqtrace " SEQTRACE_VERSION_STRING
            ".</p></footer>\n<script>\n";
    return page + kScript + "</script>\n</body>\n</html>\n";
}

} // namespace seqtrace_cli
