-- wrk script for the gateway's load test. Every request carries its own message (thread and
-- sequence number), answers are counted by status, and each thread stops itself between two
-- requests once its time is up, so that no request is in flight when wrk ends.
-- Arguments after "--": the send target without the message, and the seconds to run.
local ffi = require("ffi")
ffi.cdef [[
typedef struct { long tv_sec; long tv_nsec; } trelvo_timespec;
int clock_gettime(int clock, trelvo_timespec* now);
]]

local function now()
  local t = ffi.new("trelvo_timespec")
  ffi.C.clock_gettime(1, t) -- CLOCK_MONOTONIC
  return tonumber(t.tv_sec) + tonumber(t.tv_nsec) / 1e9
end

local threads = {}

function setup(thread)
  thread:set("tid", #threads + 1)
  table.insert(threads, thread)
end

function init(args)
  base = args[1]
  seconds = tonumber(args[2])
  sequence = 0
  ok = 0
  other = 0
end

function request()
  if sequence == 0 then
    first = now()
    deadline = first + seconds
  end
  sequence = sequence + 1
  return wrk.format("GET", base .. "load-" .. tid .. "-" .. sequence)
end

function response(status, headers, body)
  if status == 200 then ok = ok + 1 else other = other + 1 end
  last = now()
  if last >= deadline then wrk.thread:stop() end
end

function done(summary, latency, requests)
  local total_ok, total_other, started, ended = 0, 0, math.huge, 0
  for _, thread in ipairs(threads) do
    total_ok = total_ok + thread:get("ok")
    total_other = total_other + thread:get("other")
    started = math.min(started, thread:get("first") or math.huge)
    ended = math.max(ended, thread:get("last") or 0)
  end
  local e = summary.errors
  io.write(string.format("LOAD status_200=%d status_other=%d\n", total_ok, total_other))
  io.write(string.format("LOAD socket_errors=%d timeouts=%d\n",
                         e.connect + e.read + e.write, e.timeout))
  io.write(string.format("LOAD seconds=%.3f per_second=%.0f\n", ended - started,
                         (total_ok + total_other) / (ended - started)))
  io.write(string.format("LOAD latency_ms p50=%.2f p90=%.2f p99=%.2f max=%.2f\n",
                         latency:percentile(50) / 1000, latency:percentile(90) / 1000,
                         latency:percentile(99) / 1000, latency.max / 1000))
end
