-- Counts answers whose body lacks the text in the environment variable
-- WRK_EXPECT (every answer passes when it is unset). wrk itself only counts
-- status codes; this catches a 200 answer with the wrong content.
local expected = os.getenv("WRK_EXPECT")
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  wrong = 0
end

function response(status, headers, body)
  if expected and (body == nil or not string.find(body, expected, 1, true)) then
    wrong = wrong + 1
  end
end

function done(summary, latency, requests)
  local total = 0
  for _, thread in ipairs(threads) do
    total = total + thread:get("wrong")
  end
  io.write(string.format("answers without expected text: %d\n", total))
end
