-- wrk script: counts the answers by HTTP status and prints them with the latency percentiles, in
-- lines that bench/run reads ("wrk-status: 200 12345", "wrk-latency-us: p50 ...").
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  counts = {}
end

function response(status, headers, body)
  counts[status] = (counts[status] or 0) + 1
end

function done(summary, latency, requests)
  local total = {}
  for _, thread in ipairs(threads) do
    for status, n in pairs(thread:get("counts")) do
      total[status] = (total[status] or 0) + n
    end
  end
  for status, n in pairs(total) do
    io.write(string.format("wrk-status: %d %d\n", status, n))
  end
  local e = summary.errors
  io.write(string.format(
    "wrk-summary: requests %d duration_us %d connect %d read %d write %d status %d timeout %d\n",
    summary.requests, summary.duration, e.connect, e.read, e.write, e.status, e.timeout))
  io.write(string.format("wrk-latency-us: p50 %d p90 %d p99 %d p999 %d max %d\n",
    latency:percentile(50), latency:percentile(90), latency:percentile(99),
    latency:percentile(99.9), latency.max))
end
