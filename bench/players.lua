-- wrk script: signed-in players reading their profile and the shop, with buys mixed in.
-- Each request takes a random player's token from $TAVU_BENCH_TOKENS (one per line); 45% GET
-- /api/me, 45% GET /api/shop, 10% POST /api/buy of a random item of the day ($TAVU_BENCH_ITEMS,
-- one per line). A buy of an item the player owns already, or cannot pay for, is refused (409):
-- it still runs its whole transaction.
local tokens, items = {}, {}

local function lines(path, into)
  for line in io.lines(path) do
    if #line > 0 then into[#into + 1] = line end
  end
end

function init(args)
  lines(os.getenv("TAVU_BENCH_TOKENS"), tokens)
  lines(os.getenv("TAVU_BENCH_ITEMS"), items)
  math.randomseed(os.time() + tonumber(tostring({}):sub(8), 16) % 100000)
end

function request()
  local auth = "Bearer " .. tokens[math.random(#tokens)]
  local r = math.random(100)
  if r <= 10 then
    local body = '{"item":"' .. items[math.random(#items)] .. '"}'
    return wrk.format("POST", "/api/buy",
      { ["Authorization"] = auth, ["Content-Type"] = "application/json" }, body)
  elseif r <= 55 then
    return wrk.format("GET", "/api/me", { ["Authorization"] = auth })
  end
  return wrk.format("GET", "/api/shop", { ["Authorization"] = auth })
end
