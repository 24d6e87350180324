# fathomly in a container: built from source on Debian 12, run as a non-root user.
#
#   docker build -t fathomly .
#   docker run -d -p 9876:9876 -e NEXTDNS_API_KEY=... -e NEXTDNS_PROFILE_ID=... fathomly
#
# or with a configuration file (readable by uid 10001):
#   docker run -d -p 9876:9876 -v $PWD/fathomly.yaml:/etc/corvane/fathomly.yaml:ro fathomly
#
# Build stage: the project's own scripts install the build dependencies and
# make the Debian package, which carries the dependency list of the binary.
FROM debian:12-slim AS build
WORKDIR /src
COPY . .
RUN scripts/install-deps.sh \
 && scripts/package.sh \
 && cp build/package-*/fathomly_*.deb /fathomly.deb

# Run stage: the package and its runtime libraries only, plus curl for the
# health check. The example configuration moves out of the search path: it
# would be found first, and its placeholder credentials would win over the
# environment; it stays in the image as documentation.
FROM debian:12-slim
COPY --from=build /fathomly.deb /tmp/fathomly.deb
RUN apt-get update \
 && apt-get install -y --no-install-recommends /tmp/fathomly.deb curl \
 && rm -rf /var/lib/apt/lists/* /tmp/fathomly.deb \
 && mv /etc/corvane/fathomly.yaml /usr/share/doc/fathomly/fathomly.yaml.example \
 && useradd --system --uid 10001 --user-group --no-create-home --home-dir /nonexistent \
      --shell /usr/sbin/nologin fathomly \
 && install -d -o fathomly -g fathomly -m 0750 /var/log/corvane

USER fathomly:fathomly
WORKDIR /
EXPOSE 9876
# A scrape can take many seconds; the health check does not call the API.
HEALTHCHECK --interval=30s --timeout=5s --start-period=10s --retries=3 \
  CMD curl -fsS -o /dev/null http://127.0.0.1:9876/healthz || exit 1
STOPSIGNAL SIGTERM
ENTRYPOINT ["/usr/bin/fathomly"]
