#!/usr/bin/env python3
# Usage: perf script -F tid,ip,sym | perf_stages.py [SAMPLING_HZ SCRAPES]
"""Attributes each sample of `perf script -F tid,ip,sym` to a stage of a scrape
(bench/scrape_profile.sh).

A sample belongs to the first stage in STAGES that any frame of its stack
names: the stages nest (JSON decoding runs inside the API calls, which run
inside gathering the families), so the inner ones come first. Prints each
stage's share of the samples, and with the sampling rate and the number of
scrapes its CPU time per scrape."""
import re
import sys
from collections import Counter

BUILDING = "building the families (collect, sort, check)"
STAGES = [
    ("compression (gzip)", re.compile(r"GzipCompress|libdeflate|isal_deflate")),
    ("encoding (exposition text)", re.compile(r"prom::Encode|WriteOpenMetrics|WriteText")),
    ("JSON decoding", re.compile(r"api::DecodeRows|RepairJSONStrings|api::RowDecoder|nlohmann")),
    ("process metrics (/proc)", re.compile(r"ProcessCollector")),
    ("writing the answer (HTTP/1.1 to the scraper)", re.compile(r"Session::Write|Session::SendAnswer")),
    # The collector turns each report's rows into samples as its answer comes,
    # inside the batch of API calls: these frames come before the calls'.
    (BUILDING, re.compile(r"NextDNSMetrics::CollectReport|CollectSamples|CheckDistinctLabels|"
                          r"ScrapeBuilder|ToClientMetric|NewConstMetric|Registry::Gather\(\) const::")),
    ("reading the answers (HTTP/2, TLS, sockets)",
     re.compile(r"https::|SSL_|nghttp2|ObservedHTTPClient|NextDNSClient::CollectAll|CallWorkers")),
    (BUILDING, re.compile(r"metrics::|prom::Registry::Gather|prom::")),
    ("reading the request, routing, threads", re.compile(r"http::|server::|asio::")),
]

def main():
    counts = Counter()
    frames = []
    total = 0
    def flush():
        nonlocal total
        if not frames:
            return
        total += 1
        for stage, pattern in STAGES:
            if any(pattern.search(name) for name in frames):
                counts[stage] += 1
                return
        counts["other (start-up, the loader, idle threads)"] += 1
    for line in sys.stdin:
        line = line.rstrip("\n")
        if not line.strip():
            flush()
            frames = []
        elif line.startswith("\t") or line.startswith(" "):
            parts = line.strip().split(None, 1)
            frames.append(parts[1] if len(parts) > 1 else "")
    flush()
    names = list(dict.fromkeys(stage for stage, _ in STAGES))
    hz = float(sys.argv[1]) if len(sys.argv) > 2 else 0
    scrapes = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    for stage in names + ["other (start-up, the loader, idle threads)"]:
        share = counts[stage] / total
        per_scrape = f" | {share * total / hz / scrapes * 1000:.3f} ms" if scrapes else ""
        print(f"| {stage} | {share * 100:.1f} %{per_scrape} |")
    all_ms = f", {total / hz / scrapes * 1000:.3f} ms per scrape" if scrapes else ""
    print(f"samples: {total}{all_ms}")

main()
