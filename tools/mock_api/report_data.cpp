/*
 * Builds default JSON answers from fixed tables and arithmetic, with no clock, random source or
 * stored state, so the same arguments give the same text. DefaultBody drives it: Rows picks a
 * builder by report name, the builder turns row numbers into labels and counts, and RowObject
 * files them under the member names of the report's definition. ScaleCounts then applies the
 * profile's factor, and the rows are wrapped and serialised. The lookups on this path use
 * FindReport's result without testing for null, so a name has to satisfy IsReport before it gets
 * here.
 */
#include "report_data.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "api/reports.h"

namespace fathomly::mock {
namespace {

using nlohmann::json;

// One row as the API sends it: the report's label members with the given
// values, in the order of its definition, and its count member.
json RowObject(std::string_view report, const std::vector<std::string>& labels,
               std::int64_t count) {
  // The report must be in the table, since the result is dereferenced at once.
  const api::ReportDefinition& definition = *api::FindReport(report);
  json row = json::object();
  for (std::size_t i = 0; i < definition.fields.size(); ++i) {
    // Labels are matched to members by position, so a builder must list them in the definition's
    // order. Too few labels make at() throw std::out_of_range; surplus ones are ignored. The
    // position does not set the output order, because nlohmann::json keeps object members sorted
    // by name.
    row[std::string(definition.fields[i].member)] = labels.at(i);
  }
  row[std::string(definition.count_member)] = count;
  return row;
}

// Query counts that fall off with rank like real traffic does, with a little
// fixed jitter so that neighbouring rows differ.
std::int64_t CountFor(std::size_t rank, double top) {
  // The sine of the rank stands in for a random number, so the jitter stays within 7 percent
  // either way and repeats exactly. At rank 0 it is 1, which makes top the first row's count.
  const double jitter = 1.0 + 0.07 * std::sin(static_cast<double>(rank) * 12.9898);
  // With top 4200, rank 0 gives 4200 and rank 1 gives 4200 * 1.029 / 2^0.9, about 2315. Far down
  // the list the jitter can outweigh the fall between neighbours (rank 45 comes out slightly above
  // rank 44), so do not rely on strictly descending counts. The floor of 1 keeps long lists free
  // of zero counts.
  return std::max<std::int64_t>(
      1, std::llround(top * jitter / std::pow(static_cast<double>(rank + 1), 0.9)));
}

// A root domain and the tracker name reported with it, used as the second and third labels of a
// blocked domain's row.
struct Tracker {
  const char* root;
  const char* tracker;
};

// The position decides the rank, as row i starts from entry i % 25. Keep the array size equal to
// the number of entries: a larger size would leave null pointers at the end, which Domains would
// turn into strings.
constexpr std::array<Tracker, 25> kTrackers{{
    {"doubleclick.net", "google"},
    {"googlesyndication.com", "google"},
    {"google-analytics.com", "google"},
    {"app-measurement.com", "google"},
    {"facebook.net", "facebook"},
    {"graph.facebook.com", "facebook"},
    {"scorecardresearch.com", "comscore"},
    {"criteo.com", "criteo"},
    {"taboola.com", "taboola"},
    {"outbrain.com", "outbrain"},
    {"appsflyer.com", "appsflyer"},
    {"adjust.com", "adjust"},
    {"branch.io", "branch"},
    {"hotjar.com", "hotjar"},
    {"nr-data.net", "new_relic"},
    {"bugsnag.com", "bugsnag"},
    {"amazon-adsystem.com", "amazon"},
    {"ads-twitter.com", "twitter"},
    {"analytics.tiktok.com", "tiktok"},
    {"mc.yandex.ru", "yandex"},
    {"adnxs.com", "xandr"},
    {"rubiconproject.com", "magnite"},
    {"pubmatic.com", "pubmatic"},
    {"casalemedia.com", "index_exchange"},
    {"moatads.com", "oracle"},
}};
// Prefixes for successive passes over kTrackers; 8 prefixes and 25 roots give 200 names before
// Domains has to number them.
constexpr std::array<const char*, 8> kSubdomains{"",         "ads.", "stats.", "pixel.",
                                                 "metrics.", "cdn.", "t.",     "events."};

// Walks all the roots with one prefix before moving to the next, so the top rows show different
// trackers. Row 30 is root 5 in round 1, "ads.graph.facebook.com".
json Domains(std::size_t rows) {
  // An explicit array, so that zero rows serialise as [] and not as null.
  json data = json::array();
  for (std::size_t i = 0; i < rows; ++i) {
    const Tracker& t = kTrackers[i % kTrackers.size()];
    const std::size_t round = i / kTrackers.size();
    std::string domain = std::string(kSubdomains[round % kSubdomains.size()]) + t.root;
    // From round 8 on the prefixes would repeat, so the round number replaces them and keeps names
    // distinct: row 200 is "e8.doubleclick.net".
    if (round >= kSubdomains.size()) domain = fmt::format("e{}.{}", round, t.root);
    data.push_back(RowObject("domains", {domain, t.root, t.tracker}, CountFor(i, 4200)));
  }
  return data;
}

// Without a status filter the API ranks every domain queried: mostly the
// everyday ones a household allows, with a tracker here and there. These rows
// differ from the blocked ones, so that a test can tell which were asked for.
constexpr std::array<const char*, 10> kEverydayRoots{
    "apple.com",   "google.com",   "icloud.com",  "microsoft.com", "netflix.com",
    "youtube.com", "whatsapp.net", "spotify.com", "github.com",    "wikipedia.org"};

json QueriedDomains(std::size_t rows) {
  json data = json::array();
  for (std::size_t i = 0; i < rows; ++i) {
    const char* root = kEverydayRoots[i % kEverydayRoots.size()];
    const std::size_t round = i / kEverydayRoots.size();
    const std::string domain =
        round == 0 ? fmt::format("www.{}", root) : fmt::format("s{}.{}", round, root);
    data.push_back(RowObject("domains", {domain, root, ""}, CountFor(i, 9100)));
  }
  return data;
}

// A device's short name, which goes after its owner's, and the full model label.
struct DeviceKind {
  const char* kind;
  const char* model;
};

// The accented names must stay UTF-8 in the source, because json::dump throws on invalid UTF-8.
constexpr std::array<const char*, 10> kOwners{"Alice", "Bob",   "Chloé", "Dmitri", "Emma",
                                              "Farid", "Grace", "Hiro",  "Inès",   "Jonas"};
constexpr std::array<DeviceKind, 10> kDeviceKinds{{
    {"iPhone", "Apple iPhone 14"},
    {"MacBook Pro", "Apple MacBook Pro (14-inch, 2023)"},
    {"Pixel", "Google Pixel 8"},
    {"Galaxy", "Samsung Galaxy S23"},
    {"iPad", "Apple iPad Air"},
    {"ThinkPad", "Lenovo ThinkPad X1 Carbon"},
    {"Apple TV", "Apple TV 4K"},
    {"Echo", "Amazon Echo Dot"},
    {"Switch", "Nintendo Switch"},
    {"Chromecast", "Google Chromecast"},
}};

// The kind changes with each row, the owner every 10 rows, and a number is added after all 100
// pairs are used: row 0 is Alice's iPhone, row 11 Bob's MacBook Pro, row 100 Alice's iPhone again
// with a 2 at the end.
json Devices(std::size_t rows) {
  static constexpr char kIDAlphabet[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
  json data = json::array();
  for (std::size_t i = 0; i < rows; ++i) {
    const DeviceKind& kind = kDeviceKinds[i % kDeviceKinds.size()];
    const std::size_t owner = (i / kDeviceKinds.size()) % kOwners.size();
    const std::size_t round = i / (kDeviceKinds.size() * kOwners.size());
    std::string name = fmt::format("{}’s {}", kOwners[owner], kind.kind);
    if (round > 0) name += fmt::format(" {}", round + 1);
    std::string id;
    // Writes five base-34 digits of n, the lowest first; row 0 has n = 104729 and becomes "9LN20".
    // The multiplier 7919 shares no factor with 34, so IDs do not repeat until 34^5 rows, over 45
    // million.
    for (std::size_t n = i * 7919 + 104729, digit = 0; digit < 5; ++digit, n /= 34) {
      id += kIDAlphabet[n % 34];
    }
    const std::string local_ip = fmt::format("192.168.{}.{}", 1 + i / 250, 2 + i % 250);
    data.push_back(RowObject("devices", {id, name, kind.model, local_ip}, CountFor(i, 9800)));
  }
  return data;
}

// Countries in rank order, as row i takes entry i % 100; moving an entry changes its count.
constexpr std::array<std::pair<const char*, const char*>, 100> kCountries{{
    {"US", "United States"},
    {"DE", "Germany"},
    {"FR", "France"},
    {"GB", "United Kingdom"},
    {"NL", "Netherlands"},
    {"IE", "Ireland"},
    {"JP", "Japan"},
    {"CA", "Canada"},
    {"SE", "Sweden"},
    {"CH", "Switzerland"},
    {"SG", "Singapore"},
    {"AU", "Australia"},
    {"BE", "Belgium"},
    {"ES", "Spain"},
    {"IT", "Italy"},
    {"FI", "Finland"},
    {"PL", "Poland"},
    {"BR", "Brazil"},
    {"IN", "India"},
    {"KR", "South Korea"},
    {"HK", "Hong Kong"},
    {"TW", "Taiwan"},
    {"AT", "Austria"},
    {"DK", "Denmark"},
    {"NO", "Norway"},
    {"CZ", "Czechia"},
    {"LU", "Luxembourg"},
    {"PT", "Portugal"},
    {"RO", "Romania"},
    {"UA", "Ukraine"},
    {"RU", "Russia"},
    {"CN", "China"},
    {"ZA", "South Africa"},
    {"MX", "Mexico"},
    {"AR", "Argentina"},
    {"CL", "Chile"},
    {"CO", "Colombia"},
    {"PE", "Peru"},
    {"IL", "Israel"},
    {"TR", "Türkiye"},
    {"AE", "United Arab Emirates"},
    {"SA", "Saudi Arabia"},
    {"EG", "Egypt"},
    {"NG", "Nigeria"},
    {"KE", "Kenya"},
    {"MA", "Morocco"},
    {"TN", "Tunisia"},
    {"GR", "Greece"},
    {"HU", "Hungary"},
    {"BG", "Bulgaria"},
    {"RS", "Serbia"},
    {"HR", "Croatia"},
    {"SI", "Slovenia"},
    {"SK", "Slovakia"},
    {"LT", "Lithuania"},
    {"LV", "Latvia"},
    {"EE", "Estonia"},
    {"IS", "Iceland"},
    {"NZ", "New Zealand"},
    {"ID", "Indonesia"},
    {"MY", "Malaysia"},
    {"TH", "Thailand"},
    {"VN", "Vietnam"},
    {"PH", "Philippines"},
    {"PK", "Pakistan"},
    {"BD", "Bangladesh"},
    {"LK", "Sri Lanka"},
    {"NP", "Nepal"},
    {"KZ", "Kazakhstan"},
    {"GE", "Georgia"},
    {"AM", "Armenia"},
    {"AZ", "Azerbaijan"},
    {"MD", "Moldova"},
    {"BY", "Belarus"},
    {"CY", "Cyprus"},
    {"MT", "Malta"},
    {"AL", "Albania"},
    {"MK", "North Macedonia"},
    {"BA", "Bosnia and Herzegovina"},
    {"ME", "Montenegro"},
    {"QA", "Qatar"},
    {"KW", "Kuwait"},
    {"BH", "Bahrain"},
    {"OM", "Oman"},
    {"JO", "Jordan"},
    {"LB", "Lebanon"},
    {"IR", "Iran"},
    {"IQ", "Iraq"},
    {"GH", "Ghana"},
    {"CI", "Côte d’Ivoire"},
    {"SN", "Senegal"},
    {"ET", "Ethiopia"},
    {"TZ", "Tanzania"},
    {"UY", "Uruguay"},
    {"PY", "Paraguay"},
    {"BO", "Bolivia"},
    {"EC", "Ecuador"},
    {"VE", "Venezuela"},
    {"CR", "Costa Rica"},
    {"PA", "Panama"},
}};

// Row 0 is "US", "United States"; row 100 starts the second round as "US1", "United States (region
// 1)".
json Destinations(std::size_t rows) {
  json data = json::array();
  for (std::size_t i = 0; i < rows; ++i) {
    const auto& [code, name] = kCountries[i % kCountries.size()];
    const std::size_t round = i / kCountries.size();
    // Beyond the list, made-up regions keep every row distinct.
    const std::string row_code = round == 0 ? code : fmt::format("{}{}", code, round);
    const std::string row_name = round == 0 ? name : fmt::format("{} (region {})", name, round);
    data.push_back(RowObject("destinations", {row_code, row_name}, CountFor(i, 61000)));
  }
  return data;
}

// The fixed set of statuses, independent of list_rows; the counts are constants that only the
// profile's factor changes later.
json Status() {
  return json::array(
      {RowObject("status", {"default"}, 148213), RowObject("status", {"blocked"}, 23871),
       RowObject("status", {"allowed"}, 1342), RowObject("status", {"relayed"}, 57)});
}

json Protocols() {
  constexpr std::array<const char*, 6> kProtocols{
      "DNS-over-HTTPS", "DNS-over-TLS", "DNS-over-QUIC", "UDP", "TCP", "DNSCrypt"};
  json data = json::array();
  for (std::size_t i = 0; i < kProtocols.size(); ++i) {
    // Squaring the index gives ranks 0, 1, 4, 9, 16 and 25, so a few protocols carry nearly all
    // the traffic.
    data.push_back(RowObject("protocols", {kProtocols[i]}, CountFor(i * i, 98000)));
  }
  return data;
}

// Pairs the DNS type number, sent as a string, with its name. Doubling the index uses ranks 0, 2,
// 4 up to 38, a steeper fall than in the list reports.
json QueryTypes() {
  constexpr std::array<std::pair<const char*, const char*>, 20> kTypes{{
      {"1", "A"},     {"28", "AAAA"},   {"65", "HTTPS"}, {"5", "CNAME"},  {"12", "PTR"},
      {"16", "TXT"},  {"33", "SRV"},    {"15", "MX"},    {"2", "NS"},     {"6", "SOA"},
      {"64", "SVCB"}, {"48", "DNSKEY"}, {"43", "DS"},    {"257", "CAA"},  {"35", "NAPTR"},
      {"255", "ANY"}, {"46", "RRSIG"},  {"47", "NSEC"},  {"13", "HINFO"}, {"52", "TLSA"},
  }};
  json data = json::array();
  for (std::size_t i = 0; i < kTypes.size(); ++i) {
    data.push_back(
        RowObject("queryTypes", {kTypes[i].first, kTypes[i].second}, CountFor(i * 2, 81000)));
  }
  return data;
}

// For reports with a single label member; a second member in the definition would make RowObject
// throw.
json TwoRows(std::string_view report, const char* first, std::int64_t first_count,
             const char* second, std::int64_t second_count) {
  return json::array(
      {RowObject(report, {first}, first_count), RowObject(report, {second}, second_count)});
}

// The rows of a report without believable data of its own here: each
// member's name and the row's number ("model-2"), so that a new report is
// served with rows from the moment it is in the table.
json RowsFromMembers(std::string_view report) {
  constexpr std::size_t kRows = 3;
  const api::ReportDefinition& definition = *api::FindReport(report);
  json data = json::array();
  for (std::size_t i = 0; i < kRows; ++i) {
    // One label for each field of the definition, so RowObject cannot run out of them whatever the
    // report looks like.
    std::vector<std::string> labels;
    for (const api::LabelField& field : definition.fields) {
      labels.push_back(fmt::format("{}-{}", field.member, i + 1));
    }
    data.push_back(RowObject(report, labels, CountFor(i, 10000)));
  }
  return data;
}

// A factor in [0.5, 1.5) drawn from the profile ID (FNV-1a), the same on
// every run.
double ProfileScale(std::string_view profile) {
  std::uint32_t hash = 2166136261u;
  for (const char c : profile) {
    // The cast keeps bytes above 127 from being sign-extended, which would flip the hash's upper
    // bits where char is signed and give other figures there.
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  // The remainder is 0 to 999, so factors go from 0.5 to 1.499 in steps of 0.001, and two IDs can
  // share one.
  return 0.5 + static_cast<double>(hash % 1000) / 1000.0;
}

// Every row's count times the factor, rounded, and never below 1.
void ScaleCounts(json& rows, std::string_view report, double scale) {
  // Copied into a std::string because the rows are indexed with it as a key.
  const std::string count_member(api::FindReport(report)->count_member);
  for (json& row : rows) {
    const auto count = row.at(count_member).get<std::int64_t>();
    // Halves round away from zero: a count of 57 with factor 0.5 is 28.5 and becomes 29.
    row[count_member] = std::max<std::int64_t>(1, std::llround(static_cast<double>(count) * scale));
  }
}

// Only the domains report looks at status, and only the list reports use list_rows. A report not
// named here falls through to RowsFromMembers, so believable data for a new one needs a branch
// above that line.
json Rows(std::string_view report, std::string_view status, std::size_t list_rows) {
  if (report == "status") return Status();
  if (report == "domains")
    return status == "blocked" ? Domains(list_rows) : QueriedDomains(list_rows);
  if (report == "devices") return Devices(list_rows);
  if (report == "protocols") return Protocols();
  if (report == "queryTypes") return QueryTypes();
  if (report == "ipVersions") return TwoRows("ipVersions", "4", 119502, "6", 53981);
  if (report == "dnssec") return TwoRows("dnssec", "false", 151230, "true", 22253);
  if (report == "encryption") return TwoRows("encryption", "true", 171004, "false", 2479);
  if (report == "destinations") return Destinations(list_rows);
  return RowsFromMembers(report);
}

}  // namespace

// The test to make before DefaultBody, whose helpers dereference the same lookup.
bool IsReport(std::string_view name) { return api::FindReport(name) != nullptr; }

// The first extra parameter follows a '?', later ones an '&'. Names and values are copied as they
// stand, without percent-encoding, and the last line ends in a newline too.
std::string ReportList() {
  std::string list;
  for (const api::ReportDefinition& report : api::Reports()) {
    list += report.path;
    for (std::size_t i = 0; i < report.extra_query.size(); ++i) {
      list += fmt::format("{}{}={}", i == 0 ? '?' : '&', report.extra_query[i].name,
                          report.extra_query[i].value);
    }
    list += '\n';
  }
  return list;
}

std::string DefaultBody(std::string_view report, std::string_view profile, std::string_view status,
                        std::size_t list_rows) {
  json rows = Rows(report, status, list_rows);
  // Scaling comes before the move below, which leaves rows without its contents.
  ScaleCounts(rows, report, ProfileScale(profile));
  // The doubled braces matter: nlohmann::json reads {{"cursor", nullptr}} as an object but
  // {"cursor", nullptr} as a two-element array. The null cursor means that there is no further
  // page.
  const json answer = {{"data", std::move(rows)},
                       {"meta", {{"pagination", {{"cursor", nullptr}}}}}};
  return answer.dump();
}

}  // namespace fathomly::mock
