/*
 * Builds the exporter's manual as data: a summary, a date, a version string, the description
 * paragraphs and three titled sections. ExporterManual is the only entry point; it calls the
 * helpers of the unnamed namespace and puts their results into one flags::Manual, leaving layout
 * to whoever receives it. No state is kept, so every call builds the texts anew and the order of
 * the helpers has no effect on them. The prose is fixed text that repeats defaults, search paths
 * and precedence implemented elsewhere, so a change of behaviour there has to be carried over here
 * by hand.
 */
#include "config/manual.h"

#include <string>

#include "config/environment.h"
#include "utils/build_info.h"

namespace fathomly::config {
namespace {

// Each element of the vector is one paragraph, made of adjacent literals that the compiler joins.
// A comma ends a paragraph: dropping one still compiles but fuses two paragraphs, and a fragment
// without its trailing space runs two words together. The precedence paragraph mirrors Load, which
// fills in defaults, then the environment, then the file, then typed flags. For the scrape
// deadline, a header of 10 seconds less the 500ms offset leaves 9.5 seconds. Figures such as the
// nine reports appear in more than one paragraph and must change together.
std::vector<std::string> Description() {
  return {
      "fathomly is a Prometheus exporter for NextDNS profiles. It serves plain HTTP, by "
      "default on 0.0.0.0:9876, and on every scrape of its metrics path (by default /metrics) asks "
      "the NextDNS analytics API for nine reports of the configured profile (query totals, blocked "
      "domains, devices, protocols, query types, IP versions, DNSSEC, encryption and "
      "destinations) and answers with Prometheus gauges built from them. Nothing is cached: each "
      "scrape is fresh. /probe?target=PROFILE_ID answers with the same report families for any "
      "other profile the API key can see (the multi-target exporter pattern); the exporter's own "
      "metrics are served on the metrics path only. Beside the metrics it serves a JSON "
      "health check (/healthz), a small landing page (/) and a favicon.",
      "The settings come from a YAML file (see FILES): address, port, metricsPath, log (level, "
      "logpath) and nextdns (api_key, profile_id, and optionally window, how far back the "
      "reports reach, and profiles, the only profile IDs /probe serves). For each setting the "
      "later source replaces the earlier: the built-in defaults, then the environment, then the "
      "configuration file, then a flag typed on the command line (--web.listen-address over "
      "address and port, --web.telemetry-path over metricsPath, --log.level over log.level), "
      "as in Go exporters. The API key is never logged.",
      "With --use_ratelimit, every request passes one token bucket shared by all clients and "
      "paths (--rate_limit_size tokens, refilled by one per --rate_limit_interval); a request "
      "that finds none is answered with 429 rate limit exceeded.",
      "With --web.config.file, the exporter's port follows a web configuration file in "
      "Prometheus's web-config format: tls_server_config makes it speak TLS only (certificate "
      "and key are read again when their files change, so a renewal needs no restart; client "
      "certificates, TLS versions, cipher suites and curves as in Prometheus), "
      "http_server_config.headers adds security headers to every answer, and basic_auth_users "
      "(user names and bcrypt hashes) makes every path ask for a user and password (401 "
      "otherwise). A file that cannot be read or used stops start-up with status 1.",
      "--web.max-requests (40 unless given) bounds the scrapes in flight at once, of the metrics "
      "path and /probe together; 0 (or less) means no bound. A scrape past the bound is answered "
      "at once with 503 and \"Limit of concurrent requests reached (N), try again later.\", "
      "makes no API call and is counted in fathomly_scrapes_refused_total. /healthz, the landing "
      "page and the favicon never count against it.",
      "A scrape answers before its scraper gives up: when the request carries "
      "X-Prometheus-Scrape-Timeout-Seconds (Prometheus sends it with every scrape), the scrape "
      "has that long less --web.timeout-offset (500ms unless given). The nine report calls of a "
      "scrape run at once; a report still without an answer at that point counts as failed "
      "(nextdns_report_up 0, nextdns_up 0, and a log line that names it), and the answer "
      "carries every report that did arrive. Without the header, each API call's own "
      "10-second limit is the only bound.",
      "An argument @FILE stands for the lines of FILE, one argument per line; empty lines and "
      "lines that begin with # are skipped.",
  };
}

// The first three names come from the constants in environment.h, while the others are spelled
// out, so renaming one of those variables means editing this text too. "When the configuration
// file gives none" follows from the order in Load: NEXTDNS_PORT=9000 enters the record before the
// file is decoded, so a file with port 9100 ends up with 9100. A value that is not a whole number,
// such as 9000x, is dropped by ParseWholeInteger and leaves the default port in place.
flags::ManualSection EnvironmentSection() {
  return {
      .title = "ENVIRONMENT",
      .paragraphs = {},
      .entries =
          {
              {kAPIKeyVariable, "The NextDNS API key, when the configuration file gives none."},
              {kProfileIDVariable, "The profile ID, when the configuration file gives none."},
              {kConfigPathVariable,
               "The configuration file to load, when -c/--config.file names none."},
              {"NEXTDNS_PORT", "The listen port, when the configuration file gives none."},
              {"NEXTDNS_API_BASE_URL",
               "Scheme and host (optional port) of the NextDNS API; unset or empty means "
               "https://api.nextdns.io. Meant for tests and demonstrations."},
              {"CURL_CA_BUNDLE",
               "A PEM file of certificate authorities to trust for the API instead of the "
               "system's. Certificates and the server's name are always verified."},
              {"https_proxy, HTTPS_PROXY",
               "An HTTP proxy for the API (http://[user:password@]host[:port], port 1080 when "
               "none is given), reached with a CONNECT tunnel. The lower-case name wins when "
               "both are set. Only http:// proxies are supported."},
              {"http_proxy, HTTP_PROXY", "The same for a plain-HTTP API base URL."},
              {"no_proxy, NO_PROXY",
               "Hosts reached directly: comma-separated names (a name also covers its "
               "subdomains), addresses, optional :port, or * for all."},
              {"COLUMNS", "The width the help screen is wrapped to, when it holds an integer."},
          },
  };
}

// "The four below" counts paths, not entries: one in the first entry and three in the second.
// Their number and order have to match kCommonSearchList followed by kLastCandidate in
// config_file.cpp, since ChooseConfigFile takes the first that exists. The search runs only when
// neither the flag nor the variable names a file; a named file that is missing leads to the
// warning, not to the search.
flags::ManualSection Files() {
  return {
      .title = "FILES",
      .paragraphs =
          {"The configuration file is the one given with -c/--config.file, else the one named "
           "by NEXTDNS_CONFIG_PATH, else the first that exists of the four below. A file that "
           "does not exist is only a warning: the exporter starts with the defaults and the "
           "environment's credentials."},
      .entries =
          {
              {"/etc/corvane/fathomly.yaml",
               "The system-wide configuration. It holds the API key: keep it readable by root "
               "only."},
              {"./config/fathomly.yaml, ./fathomly.yaml, ./config.yaml",
               "Searched next, in this order, in the working directory. The systemd unit "
               "hands the service a private copy of /etc/corvane/fathomly.yaml there as "
               "./fathomly.yaml."},
              {"/lib/systemd/system/fathomly.service",
               "The systemd unit: runs /usr/bin/fathomly as a dynamic unprivileged user in a "
               "sandbox."},
              {"/var/log/corvane/fathomly.log",
               "The log file (log.logpath; empty means standard error). It receives the "
               "shutdown line; the other lines go to standard error. It is never rotated."},
              {"/usr/share/doc/fathomly/examples/",
               "In the Debian package: the example configuration, a Prometheus scrape "
               "configuration, alert rules, a Grafana dashboard and an example web "
               "configuration (web-config.yml)."},
          },
  };
}

// A missing configuration file alone is not a start-up failure in this sense, because
// LoadConfigFile only warns and continues. An unreadable or malformed one is, since Load then
// returns an error.
flags::ManualSection ExitStatus() {
  return {
      .title = "EXIT STATUS",
      .paragraphs = {"0 after a stop by SIGTERM or SIGINT, and after --help, --version and the "
                     "other flags that only print; 1 when the command line is malformed or "
                     "start-up or serving fails."},
      .entries = {},
  };
}

}  // namespace

// The date and version are taken from the build information at each call, so a release needs no
// edit here, and both are held as strings the manual owns. The designated initializers must follow
// the order in which flags::Manual declares its fields, or the code does not compile. A new
// section also has to be added to the sections list, whose order is the one set here.
flags::Manual ExporterManual() {
  return {
      .summary = "Prometheus exporter for a NextDNS profile",
      .date = std::string(utils::RevisionDate()),
      .source = "fathomly " + std::string(utils::Version()),
      .description = Description(),
      .sections = {EnvironmentSection(), Files(), ExitStatus()},
  };
}

}  // namespace fathomly::config
