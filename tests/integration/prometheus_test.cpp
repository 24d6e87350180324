// A real Prometheus server scrapes the exporter (which reads the mock API)
// and stores its series: once with Prometheus's default negotiation
// (OpenMetrics text) and once with protocol buffers switched on. Prometheus
// scrapes through a recording proxy, so the test sees which format the
// exporter served: Prometheus falls back to any format it can read and would
// store the same series either way.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <thread>
#include <tuple>

#include "recording_proxy.h"
#include "support/exporter.h"
#include "support/mock_api.h"
#include "support/reports.h"
#include "support/tls_files.h"
#include "webconfig/password_hash.h"

namespace fathomly::testing {
namespace {

using ::testing::HasSubstr;

// Every byte but letters and digits percent-encoded, for a PromQL query in a
// URL.
std::string QueryEscape(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0) {
      escaped += c;
    } else {
      escaped += {'%', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  return escaped;
}

// The configuration of a Prometheus that scrapes one target every second.
// job_settings: more lines of the scrape job, each indented by four spaces
// (scheme, tls_config, basic_auth, ...).
std::string ScrapeOneTarget(int target_port, const std::string& job_settings = "") {
  return "global:\n"
         "  scrape_interval: 1s\n"
         "  scrape_timeout: 1s\n"
         "scrape_configs:\n"
         "  - job_name: fathomly\n" +
         job_settings +
         "    static_configs:\n"
         "      - targets: ['127.0.0.1:" +
         std::to_string(target_port) + "']\n";
}

class PrometheusServer {
 public:
  PrometheusServer(const std::filesystem::path& program, const std::string& configuration,
                   const std::vector<std::string>& extra_args)
      : port_(FreePort()) {
    const auto config = dir_.Write("prometheus.yml", configuration);
    ProcessOptions options;
    options.args = {"--config.file=" + config.string(),
                    "--storage.tsdb.path=" + (dir_.path() / "data").string(),
                    "--web.listen-address=127.0.0.1:" + std::to_string(port_)};
    options.args.insert(options.args.end(), extra_args.begin(), extra_args.end());
    process_ = std::make_unique<Process>(program, options);
  }

  // True once this Prometheus holds its port: only then are the answers
  // there its own.
  bool WaitUntilListening() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && process_->running()) {
      if (process_->ListensOn(port_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Polls an instant query until its answer contains the text.
  // The result of an instant query once pred accepts it (within 60 s); the
  // last result either way. The query is escaped here.
  nlohmann::json WaitForResult(const std::string& query,
                               const std::function<bool(const nlohmann::json&)>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    nlohmann::json result = nlohmann::json::array();
    while (std::chrono::steady_clock::now() < deadline) {
      const nlohmann::json answer = nlohmann::json::parse(
          HTTPGet(URL("/api/v1/query?query=" + QueryEscape(query))).body, nullptr, false);
      if (answer.is_object() && answer.value("status", "") == "success") {
        result = answer.at("data").at("result");
        if (pred(result)) return result;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return result;
  }

  bool WaitForQuery(const std::string& query, const std::string& text, std::string* last) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      *last = HTTPGet(URL("/api/v1/query?query=" + query)).body;
      if (last->find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
  }

  std::string URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  Process& process() { return *process_; }

 private:
  TempDir dir_;
  int port_;
  std::unique_ptr<Process> process_;
};

struct Negotiation {
  const char* name;
  std::vector<std::string> prometheus_args;
  const char* asked_first;  // the first media type of Prometheus's Accept
  const char* served;       // the Content-Type of the exporter's answer
};

// Names the case in test listings instead of its bytes.
void PrintTo(const Negotiation& negotiation, std::ostream* out) { *out << negotiation.name; }

class PrometheusScrapeTest : public ::testing::TestWithParam<Negotiation> {};

TEST_P(PrometheusScrapeTest, StoresTheExportersSeries) {
  const std::optional<std::filesystem::path> program = FindProgram("prometheus");
  if (!program) {
    GTEST_SKIP() << "NOT RUN: no prometheus on PATH (scripts/install-deps.sh --with-tests "
                    "installs it); the exporter was not scraped by a real Prometheus";
  }
  MockAPI mock;
  ASSERT_TRUE(mock.ready());
  ExporterOptions options;
  options.env = mock.ExporterEnv();
  Exporter exporter(options);
  ASSERT_TRUE(exporter.WaitUntilServing()) << exporter.process().Stderr();

  RecordingProxy proxy(exporter.port());
  PrometheusServer prometheus(*program, ScrapeOneTarget(proxy.port()), GetParam().prometheus_args);
  ASSERT_TRUE(prometheus.WaitUntilListening()) << prometheus.process().Stderr();
  std::string answer;
  EXPECT_TRUE(prometheus.WaitForQuery("up", "\"1\"]", &answer))
      << answer << prometheus.process().Stderr();
  EXPECT_TRUE(prometheus.WaitForQuery("nextdns_up", "\"1\"]", &answer)) << answer;
  EXPECT_TRUE(prometheus.WaitForQuery("nextdns_queries_total", "\"profile\":\"abc123\"", &answer))
      << answer;
  EXPECT_TRUE(prometheus.WaitForQuery("count(nextdns_device_queries)", "\"100\"]", &answer))
      << answer;
  EXPECT_TRUE(prometheus.WaitForQuery("promhttp_metric_handler_errors_total",
                                      "\"cause\":\"gathering\"", &answer))
      << answer;
  // The exporter's own families: the build, each report's call, the process
  // (comparisons URL-escaped: "%3D" is "=", "%3E" is ">").
  EXPECT_TRUE(prometheus.WaitForQuery("fathomly_build_info", "\"version\":\"", &answer)) << answer;
  const std::string every_report = "\"" + std::to_string(ReportCount()) + "\"]";
  EXPECT_TRUE(prometheus.WaitForQuery("count(nextdns_report_up%3D%3D1)", every_report, &answer))
      << answer;
  EXPECT_TRUE(prometheus.WaitForQuery("count(nextdns_report_duration_seconds%3E%3D0)", every_report,
                                      &answer))
      << answer;
  EXPECT_TRUE(prometheus.WaitForQuery("nextdns_scrape_duration_seconds",
                                      "\"__name__\":\"nextdns_scrape_duration_seconds\"", &answer))
      << answer;
  // A counter keeps its "_total" through OpenMetrics and protocol buffers.
  EXPECT_TRUE(prometheus.WaitForQuery("process_cpu_seconds_total",
                                      "\"__name__\":\"process_cpu_seconds_total\"", &answer))
      << answer;
  const std::string resident = ProcStatReportsMemory()
                                   ? "count(process_resident_memory_bytes%3E0)"
                                   : "count(process_resident_memory_bytes%3E%3D0)";
  EXPECT_TRUE(prometheus.WaitForQuery(resident, "\"1\"]", &answer)) << answer;

  const std::string targets = HTTPGet(prometheus.URL("/api/v1/targets")).body;
  EXPECT_THAT(targets, HasSubstr("\"health\":\"up\""));
  EXPECT_THAT(targets, HasSubstr("\"lastError\":\"\""));

  // What Prometheus asked for and what the exporter served, scrape by scrape.
  const std::vector<RecordingProxy::Exchange> exchanges = proxy.Exchanges();
  ASSERT_FALSE(exchanges.empty());
  for (const RecordingProxy::Exchange& exchange : exchanges) {
    EXPECT_THAT(exchange.request_head, ::testing::StartsWith("GET /metrics HTTP/1.1\r\n"));
    EXPECT_THAT(HeaderOf(exchange.request_head, "Accept"),
                ::testing::StartsWith(GetParam().asked_first));
    EXPECT_THAT(exchange.response_head, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(HeaderOf(exchange.response_head, "Content-Type"), GetParam().served);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Negotiation, PrometheusScrapeTest,
    ::testing::Values(
        Negotiation{"OpenMetrics",
                    {},
                    "application/openmetrics-text;version=1.0.0",
                    "application/openmetrics-text; version=1.0.0; charset=utf-8"},
        // Native histograms make Prometheus ask for protocol buffers first.
        Negotiation{"Protobuf",
                    {"--enable-feature=native-histograms"},
                    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
                    "encoding=delimited",
                    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
                    "encoding=delimited"}),
    [](const auto& info) { return std::string(info.param.name); });

// The two scrape jobs of deploy/prometheus.yml as shipped, pointed at the
// test's exporter: the metrics path's job at its address, the probe job with
// two profiles as targets and its relabelling leading to the exporter. Both
// every second.
std::string DeployedJobs(int exporter_port, const std::vector<std::string>& profiles) {
  const std::string exporter = "127.0.0.1:" + std::to_string(exporter_port);
  YAML::Node root;
  root["global"]["scrape_interval"] = "1s";
  root["global"]["scrape_timeout"] = "1s";
  for (const YAML::Node& shipped :
       YAML::LoadFile(FATHOMLY_DEPLOY_DIR "/prometheus.yml")["scrape_configs"]) {
    YAML::Node job = YAML::Clone(shipped);
    job["scrape_interval"] = "1s";
    job["scrape_timeout"] = "1s";
    YAML::Node targets;
    if (job["job_name"].as<std::string>() == "fathomly_probe") {
      for (const std::string& profile : profiles) targets.push_back(profile);
      for (YAML::Node rule : job["relabel_configs"]) {
        if (rule["target_label"].as<std::string>() == "__address__") rule["replacement"] = exporter;
      }
    } else {
      targets.push_back(exporter);
    }
    job["static_configs"][0]["targets"] = targets;
    root["scrape_configs"].push_back(job);
  }
  YAML::Emitter out;
  out << root;
  return out.c_str();
}

// The panels' queries of deploy/grafana-dashboard.json, as written.
std::vector<std::string> DashboardQueries() {
  std::ifstream file(FATHOMLY_DEPLOY_DIR "/grafana-dashboard.json");
  const nlohmann::json dashboard = nlohmann::json::parse(file);
  std::vector<std::string> queries;
  for (const nlohmann::json& panel : dashboard.at("panels")) {
    for (const nlohmann::json& target : panel.value("targets", nlohmann::json::array())) {
      queries.push_back(target.at("expr").get<std::string>());
    }
  }
  return queries;
}

std::string WithVariables(std::string query, const std::string& profile,
                          const std::string& instance) {
  const std::pair<std::string, std::string> variables[] = {
      {"$profile", profile}, {"$instance", instance}, {"$__range", "1h"}};
  for (const auto& [name, value] : variables) {
    for (auto at = query.find(name); at != std::string::npos; at = query.find(name, at)) {
      query.replace(at, name.size(), value);
      at += value.size();
    }
  }
  return query;
}

// A query_result() variable of deploy/grafana-dashboard.json: its PromQL and
// the regex that picks each value from a result line.
struct DashboardVariable {
  std::string expr;
  std::regex value;
};

DashboardVariable DashboardQueryResultVariable(const std::string& name) {
  std::ifstream file(FATHOMLY_DEPLOY_DIR "/grafana-dashboard.json");
  const nlohmann::json dashboard = nlohmann::json::parse(file);
  for (const nlohmann::json& variable : dashboard.at("templating").at("list")) {
    if (variable.at("name") != name) continue;
    const std::string query = variable.at("query").at("query").get<std::string>();
    const std::string prefix = "query_result(";
    EXPECT_TRUE(query.starts_with(prefix) && query.ends_with(")")) << query;
    std::string regex = variable.at("regex").get<std::string>();
    EXPECT_TRUE(regex.size() > 2 && regex.front() == '/' && regex.back() == '/') << regex;
    return {query.substr(prefix.size(), query.size() - prefix.size() - 1),
            std::regex(regex.substr(1, regex.size() - 2))};
  }
  ADD_FAILURE() << "no variable " << name;
  return {};
}

// The values Grafana would list for a query_result() variable: each result
// line as Grafana writes it ({label="value", ...} value timestamp), put
// through the variable's regex, first capture group.
std::set<std::string> VariableValues(const DashboardVariable& variable,
                                     const nlohmann::json& result) {
  std::set<std::string> values;
  for (const nlohmann::json& series : result) {
    std::string line = "{";
    for (const auto& [label, value] : series.at("metric").items()) {
      if (line.size() > 1) line += ", ";
      line += label + "=\"" + value.get<std::string>() + "\"";
    }
    line += "} 1 0";
    std::smatch match;
    if (std::regex_search(line, match, variable.value)) values.insert(match[1].str());
  }
  return values;
}

// The value of each series of a result by its instance label.
std::map<std::string, std::string> ValueByInstance(const nlohmann::json& result) {
  std::map<std::string, std::string> values;
  for (const nlohmann::json& series : result) {
    values[series.at("metric").value("instance", "")] = series.at("value").at(1).get<std::string>();
  }
  return values;
}

// The shipped probe job, run by a real Prometheus with its multi-target
// relabelling over three profiles against the mock: two the key sees and one
// it does not. What Prometheus stores: every report family of each profile
// under the profile's instance, nextdns_up and nextdns_report_up per
// profile; and what the dashboard makes of it.
TEST(PrometheusProbeJob, StoresEachProfileUnderItsInstanceThroughTheDeployedRelabelling) {
  const std::optional<std::filesystem::path> program = FindProgram("prometheus");
  if (!program) {
    GTEST_SKIP() << "NOT RUN: no prometheus on PATH (scripts/install-deps.sh --with-tests "
                    "installs it); the probe job was not run by a real Prometheus";
  }
  MockAPI mock("test-key", {"--profiles", "abc123,xyz789"});
  ASSERT_TRUE(mock.ready());
  ExporterOptions options;
  options.env = mock.ExporterEnv();
  // nope00 may be probed, but the mock's key cannot see it: every report of
  // its probes fails, as for a profile whose reports have never succeeded.
  options.extra_yaml = "  profiles: [abc123, xyz789, nope00]\n";
  Exporter exporter(options);
  ASSERT_TRUE(exporter.WaitUntilServing()) << exporter.process().Stderr();

  PrometheusServer prometheus(*program,
                              DeployedJobs(exporter.port(), {"abc123", "xyz789", "nope00"}), {});
  ASSERT_TRUE(prometheus.WaitUntilListening()) << prometheus.process().Stderr();
  std::string answer;
  EXPECT_TRUE(prometheus.WaitForQuery(QueryEscape("count(up{job=\"fathomly_probe\"} == 1)"),
                                      "\"3\"]", &answer))
      << answer << prometheus.process().Stderr();

  // nextdns_up of each profile, stored under its own instance.
  const std::map<std::string, std::string> expected_up = {
      {"abc123", "1"}, {"xyz789", "1"}, {"nope00", "0"}};
  EXPECT_EQ(ValueByInstance(prometheus.WaitForResult(
                "nextdns_up{job=\"fathomly_probe\"}",
                [&](const nlohmann::json& r) { return ValueByInstance(r) == expected_up; })),
            expected_up);
  // Every report's nextdns_report_up, per instance: all up for the profiles
  // the key sees, all down for the other.
  const std::string reports = std::to_string(ReportCount());
  const std::map<std::string, std::string> reports_up = {
      {"abc123", reports}, {"xyz789", reports}, {"nope00", "0"}};
  const std::string count_up =
      "count by (instance) (nextdns_report_up{job=\"fathomly_probe\"} == 1)"
      " or count by (instance) (nextdns_report_up{job=\"fathomly_probe\"}) * 0";
  EXPECT_EQ(
      ValueByInstance(prometheus.WaitForResult(
          count_up, [&](const nlohmann::json& r) { return ValueByInstance(r) == reports_up; })),
      reports_up);

  // Every report family is stored for each profile the key sees, under the
  // profile's instance with the same profile label, and none for the other.
  using Stored = std::tuple<std::string, std::string, std::string>;  // name, instance, profile
  std::set<Stored> expected_families;
  for (const std::string& family : ReportFamilies()) {
    for (const std::string profile : {"abc123", "xyz789"}) {
      expected_families.insert({family, profile, profile});
    }
  }
  const auto stored_families = [](const nlohmann::json& result) {
    std::set<Stored> stored;
    for (const nlohmann::json& series : result) {
      const nlohmann::json& labels = series.at("metric");
      stored.insert({labels.value("__name__", ""), labels.value("instance", ""),
                     labels.value("profile", "")});
    }
    return stored;
  };
  EXPECT_EQ(stored_families(prometheus.WaitForResult(
                "count by (__name__, instance, profile) ({job=\"fathomly_probe\", profile!=\"\"})",
                [&](const nlohmann::json& r) { return stored_families(r) == expected_families; })),
            expected_families);
  // Each profile is a target of its own: its series carry it as the
  // instance, beside the profile label the exporter gave them.
  for (const std::string profile : {"abc123", "xyz789"}) {
    EXPECT_TRUE(
        prometheus.WaitForQuery(QueryEscape("nextdns_queries_total{job=\"fathomly_probe\"}"),
                                "\"instance\":\"" + profile +
                                    "\",\"job\":\"fathomly_probe\",\"profile\":\"" + profile + "\"",
                                &answer))
        << answer;
  }
  // The probe job stores none of the exporter's own series.
  EXPECT_TRUE(prometheus.WaitForQuery(
      QueryEscape(
          "{job=\"fathomly_probe\",__name__=~\"process_.*|fathomly_.*|promhttp_.*|go_.*\"}"),
      "\"result\":[]", &answer))
      << answer;
  const std::string metrics_path_instance = "127.0.0.1:" + std::to_string(exporter.port());
  EXPECT_TRUE(prometheus.WaitForQuery(
      QueryEscape("nextdns_queries_total{job=\"fathomly\"}"),
      "\"instance\":\"" + metrics_path_instance + "\",\"job\":\"fathomly\",\"profile\":\"abc123\"",
      &answer))
      << answer;

  // The dashboard's selectors offer every probed profile, nope00 included,
  // and for each profile the targets that serve it.
  const DashboardVariable profile_variable = DashboardQueryResultVariable("profile");
  const std::set<std::string> all_profiles = {"abc123", "xyz789", "nope00"};
  EXPECT_EQ(VariableValues(profile_variable,
                           prometheus.WaitForResult(WithVariables(profile_variable.expr, "", ""),
                                                    [&](const nlohmann::json& r) {
                                                      return VariableValues(profile_variable, r) ==
                                                             all_profiles;
                                                    })),
            all_profiles);
  const DashboardVariable instance_variable = DashboardQueryResultVariable("instance");
  const std::pair<std::string, std::set<std::string>> targets_of[] = {
      {"abc123", {"abc123", metrics_path_instance}},
      {"xyz789", {"xyz789"}},
      {"nope00", {"nope00"}}};
  for (const auto& [profile, targets] : targets_of) {
    SCOPED_TRACE(profile);
    EXPECT_EQ(VariableValues(
                  instance_variable,
                  prometheus.WaitForResult(WithVariables(instance_variable.expr, profile, ""),
                                           [&, &targets = targets](const nlohmann::json& r) {
                                             return VariableValues(instance_variable, r) == targets;
                                           })),
              targets);
  }
  // Picked, nope00 shows its failing API status and reports.
  const auto panel_query = [](const std::string& title) {
    std::ifstream file(FATHOMLY_DEPLOY_DIR "/grafana-dashboard.json");
    const nlohmann::json dashboard = nlohmann::json::parse(file);
    for (const nlohmann::json& panel : dashboard.at("panels")) {
      if (panel.value("title", "") == title) {
        return panel.at("targets").at(0).at("expr").get<std::string>();
      }
    }
    ADD_FAILURE() << "no panel " << title;
    return std::string();
  };
  const nlohmann::json api_status =
      prometheus.WaitForResult(WithVariables(panel_query("NextDNS API"), "nope00", "nope00"),
                               [](const nlohmann::json& r) { return !r.empty(); });
  ASSERT_EQ(api_status.size(), 1u) << api_status.dump();
  EXPECT_EQ(api_status[0].at("value").at(1), "0");
  const nlohmann::json reports_answered =
      prometheus.WaitForResult(WithVariables(panel_query("Reports answered"), "nope00", "nope00"),
                               [](const nlohmann::json& r) { return !r.empty(); });
  EXPECT_EQ(reports_answered.size(), ReportCount()) << reports_answered.dump();

  // Every query of the dashboard finds the chosen target's series, and only
  // them, whichever job serves the profile: the probe job's targets, and the
  // metrics path's, which serves abc123 too.
  const std::pair<std::string, std::string> selections[] = {
      {"abc123", "abc123"}, {"xyz789", "xyz789"}, {"abc123", metrics_path_instance}};
  for (const auto& [profile, instance] : selections) {
    for (const std::string& query : DashboardQueries()) {
      const std::string filled = WithVariables(query, profile, instance);
      SCOPED_TRACE(filled);
      // A probe answer holds only its target's families: the exporter's
      // own series exist for the metrics path's target alone.
      if (instance != metrics_path_instance && query.find("process_") != std::string::npos) {
        EXPECT_TRUE(prometheus.WaitForQuery(QueryEscape(filled), "\"result\":[]", &answer))
            << answer;
        continue;
      }
      ASSERT_TRUE(prometheus.WaitForQuery(QueryEscape(filled), "\"value\":[", &answer)) << answer;
      const nlohmann::json result = nlohmann::json::parse(answer).at("data").at("result");
      for (const nlohmann::json& series : result) {
        const nlohmann::json& labels = series.at("metric");
        // A series without the label (an aggregate) has nothing to mix up.
        EXPECT_EQ(labels.value("instance", instance), instance);
        EXPECT_EQ(labels.value("profile", profile), profile);
      }
    }
  }
}

// Prometheus scrapes the exporter over HTTPS with basic authentication, as
// the example scrape job in deploy/prometheus.yml sets it up: the CA file of
// the exporter's certificate and a password file; and once more presenting a
// client certificate that the exporter verifies, by its CA and by its name.
struct HTTPSScrape {
  const char* name;
  bool client_certificate;
};

void PrintTo(const HTTPSScrape& scrape, std::ostream* out) { *out << scrape.name; }

class PrometheusHTTPSScrapeTest : public ::testing::TestWithParam<HTTPSScrape> {};

TEST_P(PrometheusHTTPSScrapeTest, ScrapesOverTLSWithBasicAuth) {
  const std::optional<std::filesystem::path> program = FindProgram("prometheus");
  if (!program) {
    GTEST_SKIP() << "NOT RUN: no prometheus on PATH (scripts/install-deps.sh --with-tests "
                    "installs it); the exporter was not scraped over HTTPS by a real Prometheus";
  }
  const bool client_certificate = GetParam().client_certificate;
  const TempDir dir;
  const TLSFiles tls = WriteTLSFiles(dir.path(), "exporter");
  const std::string password = "scrape every 15 s";
  const Result<std::string> hash = webconfig::HashPassword(password, 10);
  ASSERT_TRUE(hash) << hash.error().message;
  std::string web = "tls_server_config:\n  cert_file: " + tls.server_certificate.string() +
                    "\n  key_file: " + tls.server_key.string() + "\n";
  if (client_certificate) {
    web += "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: " + tls.ca.string() +
           "\n  client_allowed_sans: [scraper.example]\n";
  }
  web += "basic_auth_users:\n  prometheus: '" + *hash + "'\n";
  const auto web_config = dir.Write("web-config.yml", web);
  const auto password_file = dir.Write("password", password + "\n");

  MockAPI mock;
  ASSERT_TRUE(mock.ready());
  ExporterOptions options;
  options.env = mock.ExporterEnv();
  options.args = {"--web.config.file=" + web_config.string()};
  options.ca_file = tls.ca.string();
  Exporter exporter(options);
  if (client_certificate) {
    ASSERT_TRUE(exporter.process().WaitForStdout("Listening and serving", std::chrono::seconds(10)))
        << exporter.process().Stderr();
    HTTPRequestOptions with_certificate;
    with_certificate.ca_file = tls.ca.string();
    with_certificate.client_certificate_file = tls.client_certificate.string();
    with_certificate.client_key_file = tls.client_key.string();
    ASSERT_TRUE(
        WaitUntilServing(exporter.URL("/healthz"), std::chrono::seconds(10), with_certificate))
        << exporter.process().Stderr();
  } else {
    ASSERT_TRUE(exporter.WaitUntilServing()) << exporter.process().Stderr();
  }

  std::string tls_config = "    tls_config:\n      ca_file: " + tls.ca.string() + "\n";
  if (client_certificate) {
    tls_config += "      cert_file: " + tls.client_certificate.string() +
                  "\n      key_file: " + tls.client_key.string() + "\n";
  }
  PrometheusServer prometheus(*program,
                              ScrapeOneTarget(exporter.port(), "    scheme: https\n" + tls_config +
                                                                   "    basic_auth:\n"
                                                                   "      username: prometheus\n"
                                                                   "      password_file: " +
                                                                   password_file.string() + "\n"),
                              {});
  ASSERT_TRUE(prometheus.WaitUntilListening()) << prometheus.process().Stderr();
  std::string answer;
  EXPECT_TRUE(prometheus.WaitForQuery("up", "\"1\"]", &answer))
      << answer << prometheus.process().Stderr();
  EXPECT_TRUE(prometheus.WaitForQuery("nextdns_up", "\"1\"]", &answer)) << answer;
  const std::string targets = HTTPGet(prometheus.URL("/api/v1/targets")).body;
  EXPECT_THAT(targets, HasSubstr("\"scrapeUrl\":\"https://127.0.0.1:"));
  EXPECT_THAT(targets, HasSubstr("\"health\":\"up\""));
  EXPECT_THAT(targets, HasSubstr("\"lastError\":\"\""));
}

INSTANTIATE_TEST_SUITE_P(Clients, PrometheusHTTPSScrapeTest,
                         ::testing::Values(HTTPSScrape{"PasswordOnly", false},
                                           HTTPSScrape{"ClientCertificateAndPassword", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fathomly::testing
