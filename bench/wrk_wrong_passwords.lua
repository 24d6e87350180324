-- Sends each request with the next Authorization value of the file named by
-- WRK_AUTH_FILE (one per line; each thread starts at its own place), so that
-- the server sees passwords it was not sent a moment ago: each one costs a
-- bcrypt check, not a remembered failure. Counts the answers that are 401
-- and those that are not.
local path = os.getenv("WRK_AUTH_FILE")
local threads = {}

function setup(thread)
  table.insert(threads, thread)
  thread:set("id", #threads)
end

function init(args)
  lines = {}
  for line in io.lines(path) do
    lines[#lines + 1] = line
  end
  next_line = ((id - 1) * 7919) % #lines + 1
  refused = 0
  other = 0
end

function request()
  local value = lines[next_line]
  next_line = next_line % #lines + 1
  return wrk.format("GET", "/healthz", { ["Authorization"] = value })
end

function response(status, headers, body)
  if status == 401 then
    refused = refused + 1
  else
    other = other + 1
  end
end

function done(summary, latency, requests)
  local refused_total, other_total = 0, 0
  for _, thread in ipairs(threads) do
    refused_total = refused_total + thread:get("refused")
    other_total = other_total + thread:get("other")
  end
  io.write(string.format("refused: %d other: %d\n", refused_total, other_total))
end
